#include "input.h"

#include <cstring>

namespace Xml
{

void Position::MoveOver(std::string_view text)
{
  constexpr uint32_t tabWidth = 8;
  for (size_t lineEnd; (lineEnd = text.find('\n')) != text.npos; text.remove_prefix(lineEnd + 1))
  {
    ++Line;
    Column = 0;
  }
  for (const char byte : text)
    Column = (byte == '\t' ? Column | (tabWidth - 1) : Column) + 1;
}

Input::Input(i_file& file, size_t count) : File(file)
{
  *End = 0;
  for (size_t held = 0; held < count && Refill(count - held);)
    held = End - Cursor;
}

Position Input::TokenPosition() const
{
  Position position = BufferPosition;
  position.MoveOver({Buffer.get(), TokenStart});
  return position;
}

bool Input::Refill(size_t count)
{
  if (Ended)
    return false;
  MakeRoom(count);
  uint64_t done = 0;
  File.Read(End, count, done);
  End += done;
  *End = 0;
  Ended = done == 0;
  return !Ended;
}

void Input::MakeRoom(size_t count)
{
  const size_t kept = End - TokenStart;
  const size_t scanned = Cursor - TokenStart;
  BufferPosition = TokenPosition();
  if (kept + count > Capacity)
  {
    Capacity = 2 * kept + count;
    auto larger = std::make_unique_for_overwrite<char[]>(Capacity + 1);
    std::memcpy(larger.get(), TokenStart, kept);
    Buffer = std::move(larger);
  }
  else if (TokenStart != Buffer.get())
    std::memmove(Buffer.get(), TokenStart, kept);

  TokenStart = Buffer.get();
  Cursor = TokenStart + scanned;
  End = Buffer.get() + kept;
}

} // namespace Xml
