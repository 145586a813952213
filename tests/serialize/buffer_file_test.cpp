#include <serialize/buffer_file.h>

#include <gtest/gtest.h>

namespace
{

using namespace Serialization;

std::string ReadUpTo(i_file& file, size_t size)
{
  std::string bytes(size, 0);
  uint64_t done = 99;
  file.Read(bytes.data(), size, done);
  return bytes.substr(0, done);
}

TEST(BufferFile, ReadsNothingOutsideItsBytes)
{
  buf_ifile<char> file("abcdef", 5);
  EXPECT_EQ(file.SeekEnd(-2), 3U);
  EXPECT_EQ(file.GetSize(), 5U);
  EXPECT_EQ(ReadUpTo(file, 9), "de");
  file.Skip(-6);
  EXPECT_EQ(ReadUpTo(file, 9), "");
  file.Skip(2);
  EXPECT_EQ(ReadUpTo(file, 2), "bc");
  file.Seek(6);
  EXPECT_EQ(ReadUpTo(file, 9), "");
}

TEST(BufferFile, AMemoryFileStopsAtAPendingError)
{
  xml_tag element("a");
  element.Text[0] = u"YWJj";
  const auto file = CreateMemoryFileFromBase64(element);
  file->Fail(FILE_UNEXPECTED_END, {});
  EXPECT_EQ(ReadUpTo(*file, 9), "");
  file->ClearError();
  EXPECT_EQ(ReadUpTo(*file, 9), "abc");
}

} // namespace
