#include <file/native_name.h>

#include <common/fork.h>
#include <common/mutex.h>

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdlib>

namespace
{

constexpr char16_t EscapeBase = 0xF800;
constexpr char16_t FirstNonAscii = 0x80;

OUTLIVES_STATICS Common::Mutex ConverterLock;
OUTLIVES_STATICS const Common::ForkHandling ConverterLockAtFork(ConverterLock, Common::LockRank::Converter);

bool IsEscape(UChar32 character)
{
  return character >= EscapeBase + FirstNonAscii && character <= EscapeBase + 0xFF;
}

/// Whether the unit stands for its own low byte, in every charset that a locale can have.
bool IsPlainByte(char16_t unit)
{
  return unit < FirstNonAscii || IsEscape(unit);
}

char16_t UnitOfByte(char byte)
{
  const auto value = static_cast<uint8_t>(byte);
  return value < FirstNonAscii ? value : EscapeBase + value;
}

/// The converter stops at what it cannot convert: a substitute would name another entry.
UConverter* OpenFileNameConverter()
{
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(nullptr, &status);
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status))
    std::abort();
  return converter;
}

/// The caller holds ConverterLock. It is never closed, since exit handlers convert names too.
UConverter* Converter()
{
  static UConverter* const converter = OpenFileNameConverter();
  return converter;
}

bool AppendEncoded(std::string& native, std::u16string_view run)
{
  const Common::ScopedLock lock(ConverterLock);
  const auto units = static_cast<int32_t>(run.size());
  const int32_t room = UCNV_GET_MAX_BYTES_FOR_STRING(units, ucnv_getMaxCharSize(Converter()));
  std::string bytes(room, 0);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(Converter(), bytes.data(), room, run.data(), units, &status);
  if (U_FAILURE(status))
    return false;
  native.append(bytes, 0, length);
  return true;
}

/// Decodes the character that `native` begins with, and returns the number of its bytes.
size_t AppendDecoded(String& name, std::string_view native)
{
  const Common::ScopedLock lock(ConverterLock);
  ucnv_resetToUnicode(Converter());
  const char* next = native.data();
  UErrorCode status = U_ZERO_ERROR;
  const UChar32 character = ucnv_getNextUChar(Converter(), &next, native.data() + native.size(), &status);
  const std::string_view bytes = native.substr(0, std::max<size_t>(next - native.data(), 1));

  // A real character among the escape units would come back as one byte, so it is escaped like a bad sequence.
  if (U_FAILURE(status) || IsEscape(character))
    std::transform(bytes.begin(), bytes.end(), std::back_inserter(name), UnitOfByte);
  else if (U_IS_BMP(character))
    name.push_back(static_cast<char16_t>(character));
  else
    name.append({U16_LEAD(character), U16_TRAIL(character)});
  return bytes.size();
}

} // namespace

std::string FileNameToNative(std::u16string_view name)
{
  std::string native;
  native.reserve(name.size());
  for (auto next = name.begin(); next != name.end();)
  {
    if (IsPlainByte(*next))
    {
      native.push_back(static_cast<char>(*next++));
      continue;
    }
    const auto runEnd = std::find_if(next, name.end(), IsEscape);
    if (!AppendEncoded(native, {next, runEnd}))
      return {};
    next = runEnd;
  }
  return native;
}

String FileNameFromNative(std::string_view native)
{
  String name;
  name.reserve(native.size());
  for (size_t next = 0; next < native.size();)
  {
    if (static_cast<uint8_t>(native[next]) < FirstNonAscii)
      name.push_back(native[next++]);
    else
      next += AppendDecoded(name, native.substr(next));
  }
  return name;
}
