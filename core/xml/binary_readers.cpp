// The layouts of an element in the two versions of the binary form.
#include "binary_format.h"
#include "reader_core.h"

namespace Xml
{
namespace
{

// Reads the layout that gives its counts in advance: a name, one byte for the number of
// attributes, the attributes, the number of texts, and then texts with the child elements between
// them.
class xml_reader_binary_old final : public xml_reader_core
{
public:
  using xml_reader_core::xml_reader_core;

private:
  bool ReadElement() override
  {
    if (!BeginElement(ReadName(ReadVarint(), false)))
      return false;
    for (uint8_t attributes = ReadByte(); attributes > 0 && !Failed(); --attributes)
    {
      const std::string& name = ReadName(ReadVarint(), true);
      ReadAttribute(name, ReadVarint());
    }

    uint32_t textCount = ReadVarint();
    // A count of 0 must fail here, as the decrement below would wrap it round to 4294967295.
    if (!Failed() && !BinaryUnit.Assert(textCount != 0, "textCount"))
      Fail();
    // Texts enclose the children, so a count of 3 reads text, child, text, child, text. After a
    // failure the loop ends before it counts down or reads another child.
    do
      ReadText(ReadVarint());
    while (!Failed() && --textCount > 0 && ReadElement());
    return EndElement();
  }
};

class xml_reader_binary_new final : public xml_reader_core
{
public:
  using xml_reader_core::xml_reader_core;

private:
  /// The index that ends a list of attributes or children.
  static constexpr uint32_t NoName = 0;
  /// The lowest bit of a length; the rest of it counts bytes.
  static constexpr uint32_t Raw = 1;

  bool ReadElement() override
  {
    const uint32_t index = ReadVarint();
    // False without a failure is how the end mark stops the loop over children in the caller,
    // which is this same method one level up.
    if (index == NoName || !BeginElement(ReadName(index, false)))
      return false;
    ReadAttributes();
    do
      ReadTextItem();
    while (ReadElement());
    return EndElement();
  }

  void ReadAttributes()
  {
    for (uint32_t index = ReadVarint(); index != NoName; index = ReadVarint())
    {
      const std::string& name = ReadName(index, true);
      const uint32_t textLength = ReadVarint();
      BinaryUnit.Assert(!(textLength & Raw), "(textLength & 1) == 0");
      ReadAttribute(name, textLength / 2);
    }
  }

  void ReadTextItem()
  {
    // A length of 10 means 5 bytes for ReadText, and 11 means 5 bytes for ReadRawText.
    const uint32_t textLength = ReadVarint();
    if (textLength & Raw)
      ReadRawText(textLength / 2);
    else
      ReadText(textLength / 2);
  }
};

} // namespace
} // namespace Xml

namespace
{

// The file must already stand behind the magic, as the two version bytes are read first. The minor
// version is read but not compared; an unknown major version gives false.
bool ReadBinaryXml(xml_reader_interface& sink, i_file& file, Xml::NameBudget* budget)
{
  uint8_t major = 0;
  uint8_t minor = 0;
  Read(file, &major, sizeof major);
  Read(file, &minor, sizeof minor);
  if (file.Bad())
    return false;
  if (major == Xml::CountedVersion)
    return Xml::xml_reader_binary_old(file, sink, budget).Run();
  return major == Xml::TerminatedVersion && Xml::xml_reader_binary_new(file, sink, budget).Run();
}

} // namespace

bool ReadBinaryXml(xml_reader_interface& sink, i_file& file)
{
  return ReadBinaryXml(sink, file, nullptr);
}

// Chosen by the static type of the argument: a builder passed as a plain xml_reader_interface is
// read without a budget. The budget covers one load.
bool ReadBinaryXml(binary_reader& builder, i_file& file)
{
  Xml::NameBudget budget;
  return ReadBinaryXml(builder, file, &budget);
}
