// The lexer's window on a file: the token being scanned, kept whole however long it grows, and the bytes read ahead.
#pragma once

#include "byte_set.h"

#include <file/file.h>

#include <memory>

namespace Xml
{

struct Position
{
  uint32_t Line = 1;
  uint32_t Column = 0;

  void MoveOver(std::string_view text);
};

class Input
{
public:
  /// Reads only the first `count` bytes, so that the file can still be handed to another reader.
  Input(i_file& file, size_t count);

  /// The byte at the cursor or behind it; NUL at the end of the input, past which nobody may look.
  char Peek(size_t ahead = 0)
  {
    if (Cursor + ahead == End) [[unlikely]]
      Refill(ReadSize);
    return Cursor[ahead];
  }

  bool AtEnd() { return Peek() == 0 && Cursor == End; }

  bool LooksAt(std::string_view text)
  {
    for (size_t i = 0; i < text.size(); ++i)
    {
      if (Peek(i) != text[i])
        return false;
    }
    return true;
  }

  /// Moves over bytes that have been peeked at.
  void Advance(size_t count = 1) { Cursor += count; }

  /// Moves over `text` if it comes next.
  bool Take(std::string_view text)
  {
    const bool found = LooksAt(text);
    if (found)
      Advance(text.size());
    return found;
  }

  /// Moves over the members of a set, which must not hold NUL.
  void TakeAll(const ByteSet& set)
  {
    do
    {
      const char* next = Cursor;
      while (set.Has(*next))
        ++next;
      Cursor = next;
    } while (Cursor == End && Refill(ReadSize));
  }

  void StartToken() { TokenStart = Cursor; }
  void ShortenTokenTo(size_t lastBytes) { TokenStart = Cursor - lastBytes; }

  /// The bytes from the token's start to the cursor. Peeking may move them.
  std::string_view Token() const { return {TokenStart, Cursor}; }
  Position TokenPosition() const;

private:
  static constexpr size_t ReadSize = 32768;
  static constexpr size_t UsualTokenRoom = 256;

  /// Reads once. Returns false at the end of the input.
  bool Refill(size_t count);
  /// Drops what lies before the token, and makes room for `count` more bytes.
  void MakeRoom(size_t count);

  i_file& File;
  bool Ended = false;
  /// Of the buffer's first byte. Lines are counted a buffer at a time, since hardly any token's position is wanted.
  Position BufferPosition;
  size_t Capacity = UsualTokenRoom + ReadSize;
  std::unique_ptr<char[]> Buffer = std::make_unique_for_overwrite<char[]>(Capacity + 1);
  const char* TokenStart = Buffer.get();
  const char* Cursor = Buffer.get();
  /// Always holds a NUL, which stops every scan without a check of bounds.
  char* End = Buffer.get();
};

} // namespace Xml
