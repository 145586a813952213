// What both versions of the binary form are read with: numbers, counted bytes and the dictionary of names.
#pragma once

#include <xml/binary.h>

namespace Xml
{

/// The first failure sticks: from then on nothing is read, and every read gives 0 or nothing.
class xml_reader_core
{
public:
  xml_reader_core(i_file& file, xml_reader_interface& sink) : File(file), Sink(sink) {}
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

  uint8_t ReadByte();
  uint32_t ReadVarint();
  /// The name of that index, which follows in the file if this is its first use, and what its node costs the tree.
  const std::string& ReadElementName(uint32_t index) { return ReadName(index, XML_ELEMENT_COST); }
  const std::string& ReadAttributeName(uint32_t index) { return ReadName(index, XML_ATTRIBUTE_COST); }

private:
  const std::string& ReadName(uint32_t index, size_t nodeCost);
  std::string ReadBytes(uint32_t size);

  i_file& File;
  xml_reader_interface& Sink;
  std::map<uint32_t, std::string> Names;
  /// What the nodes and names that were read out take in the tree, and what the file has given.
  uint64_t TreeBytes = 0;
  uint64_t BytesRead = 0;
  uint32_t Depth = 0;
  bool Malformed = false;
};

} // namespace Xml
