// What both versions of the binary form are read with: numbers, counted bytes and the dictionary of names.
#pragma once

#include "binary_format.h"

#include <xml/binary.h>

#include <memory>

namespace Xml
{

/// The first failure sticks: from then on nothing is read, and every read gives 0 or nothing.
class xml_reader_core
{
public:
  /// A budget, where given, bounds the names that the sink copies into a tree.
  xml_reader_core(i_file& file, xml_reader_interface& sink, NameBudget* budget);
  virtual ~xml_reader_core() = default;

  bool Run();

protected:
  /// Returns false when there was no element, or when it failed.
  virtual bool ReadElement() = 0;

  bool Failed() const { return Malformed || File.Bad(); }
  void Fail() { Malformed = true; }

  /// Tells the sink of an element, unless something has failed or it lies too deep.
  bool BeginElement(const std::string& name);
  bool EndElement();
  /// Read `size` bytes of UTF-8 and tell the sink.
  void ReadAttribute(const std::string& name, uint32_t size);
  void ReadText(uint32_t size);
  void ReadRawText(uint32_t size);

  uint8_t ReadByte()
  {
    if (AheadStart == AheadEnd || Failed())
      return ReadByteSlowly();
    ++BytesRead;
    return static_cast<uint8_t>(Ahead[AheadStart++]);
  }
  uint32_t ReadVarint();
  /// The name of that index, which follows in the file if this is its first use, for an element or an attribute.
  const std::string& ReadName(uint32_t index, bool ofAttribute);

private:
  uint8_t ReadByteSlowly();
  /// Valid until the next read.
  const std::string& ReadBytes(uint32_t size);
  /// Takes up to `size` bytes of what has been read ahead, and returns how many.
  size_t TakeBuffered(char* bytes, size_t size);
  /// Reads ahead, and returns false at the end of the data or at a failure.
  bool Refill();
  /// Gives a file that can seek back what was read ahead of where reading stopped, at the document's end or at a
  /// failure.
  void GiveBackUnread();

  i_file& File;
  /// Where the file can seek, it is read a block at a time; elsewhere no byte beyond the document is taken from it.
  raccess_file* const Seekable;
  xml_reader_interface& Sink;
  NameBudget* const Budget;
  std::map<uint32_t, std::string> Names;
  /// The latest text, in both forms, kept so that their memory serves the next.
  std::string Narrow;
  String Wide;
  std::unique_ptr<char[]> Ahead;
  size_t AheadStart = 0;
  size_t AheadEnd = 0;
  /// What the document has given after its version.
  uint64_t BytesRead = 0;
  uint32_t Depth = 0;
  bool Malformed = false;
};

} // namespace Xml
