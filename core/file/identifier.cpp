/*
 * Holds a name and optional raw bytes as a reference-counted value in one allocation. The
 * constructor packs both behind a Block header, and copies, Clone included, only raise the count.
 * The destructor that lowers it to zero frees the block. The getters point into the block, so
 * their results must not outlive the identifiers that share it.
 */
#include <file/identifier.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string_view>

/// The header of one allocation, in which the name and then the raw bytes follow.
struct the_identifier::Block
{
  static const Block* Make(std::u16string_view name, std::string_view raw)
  {
    // Both parts get a terminator: the name "ab" with 3 raw bytes needs the header plus 6 plus 4
    // bytes.
    const size_t size = sizeof(Block) + (name.size() + 1) * sizeof(char16_t) + raw.size() + 1;
    auto* block = new (operator new(size)) Block;
    char16_t* nameEnd = std::copy(name.begin(), name.end(), reinterpret_cast<char16_t*>(block + 1));
    *nameEnd = 0;
    if (!raw.empty())
    {
      block->Raw = reinterpret_cast<char*>(nameEnd + 1);
      *std::copy(raw.begin(), raw.end(), block->Raw) = 0;
    }
    return block;
  }

  /// The block of all identifiers without name and bytes. It holds a reference on itself, and so is never freed.
  static const Block& Empty()
  {
    static constinit struct
    {
      // Name must directly follow the header, where GetName looks for the text.
      Block Header;
      char16_t Name = 0;
    } empty;
    return empty.Header;
  }

  const Block* Share() const
  {
    ++References;
    return this;
  }

  mutable std::atomic<uint64_t> References = 1;
  char* Raw = nullptr;
};

the_identifier::the_identifier(const char16_t* name, const void* raw, uint32_t rawLength)
{
  const std::u16string_view text = name ? name : u"";
  const std::string_view bytes(static_cast<const char*>(raw), raw ? rawLength : 0);
  Shared = text.empty() && bytes.empty() ? Block::Empty().Share() : Block::Make(text, bytes);
}

the_identifier::the_identifier(const the_identifier& other) noexcept : Shared(other.Shared->Share()) {}

the_identifier::~the_identifier()
{
  // The members of Block need no destructor call, so giving back the raw memory is enough.
  if (--Shared->References == 0)
    operator delete(const_cast<Block*>(Shared));
}

std::unique_ptr<file_identifier> the_identifier::Clone() const
{
  return std::unique_ptr<file_identifier>(new (std::nothrow) the_identifier(*this));
}

const char16_t* the_identifier::GetName() const
{
  return reinterpret_cast<const char16_t*>(Shared + 1);
}

const char* the_identifier::GetRawBytes() const
{
  return Shared->Raw;
}
