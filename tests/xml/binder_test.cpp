/*
 * Binds small XML documents to structs and checks the bytes or fields that result, then loads
 * files by path and checks which kinds are taken. Descriptor tables map element names to struct
 * offsets: the first test builds one per case, while the others share SettingsTable, whose Server
 * entry leads on to EndpointTable. The struct defaults differ from the values in the documents, so
 * a field left alone can be told from a bound one.
 */
#include "documents.h"

#include <support/files.h>
#include <support/process.h>

#include <common/text.h>
#include <xml/binder.h>

#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace Testing;

struct Endpoint
{
  std::string Host = "unset";
  uint32_t Port = 1;
};

struct Settings
{
  uint32_t Retries = 1;
  Endpoint Server;
};

constexpr XmlFieldDescriptor EndpointTable[] = {
  {"Host", nullptr, offsetof(Endpoint, Host), 0, XML_FIELD_STRING},
  {"Port", nullptr, offsetof(Endpoint, Port), 0, XML_FIELD_UINT32},
  {},
};

// Offsets in a nested table count from the start of the nested struct, so Port lands at the offset
// of Server plus that of Port within Endpoint.
constexpr XmlFieldDescriptor SettingsTable[] = {
  {"Retries", nullptr, offsetof(Settings, Retries), 0, XML_FIELD_UINT32},
  {"Server", EndpointTable, offsetof(Settings, Server)},
  {},
};

TEST(XmlBinder, EachTypeTouchesOnlyItsOwnBytes)
{
  const struct
  {
    uint32_t Type;
    uint64_t Size;
    std::string Value;
    // Bytes expected from offset 1 on; those not listed must keep the filler. For "300 -1 x" with
    // type 1, 300 is 0x12C and keeps its low byte 2C, -1 gives FF and x gives 00, and the rest of
    // the 8 bytes stays as it was.
    const char* Stored;
  } cases[] = {
    {0, 4, "abcdef", "'abcd'"},
    {0, 4, "ab&#0;c", "'ab' 0000"},
    {1, 3, "1 2 3 4", "010203"},
    {1, 8, "300 -1 x", "2CFF00"},
    {1, 8, "", ""},
    {2, 6, "abcdef", "6100 6200 6300"},
    {2, 6, "\xE2\x82\xAC", "AC20 0000"},
    {4, 0, "-2", "FEFFFFFF"},
    {5, 0, "4294967297", "01000000"},
    {6, 4, "1", ""},
    {7, 0, "9223372036854775808", "FFFFFFFFFFFFFF7F"},
    {8, 0, "9223372036854775808", "0000000000000080"},
    {9, 4, "1", ""},
  };
  for (const auto& c : cases)
  {
    constexpr uint8_t untouched = 0xAA;
    // The longest value takes 8 bytes, so one byte before it and three after it remain to show a
    // stray write.
    Common::Bytes record(12, untouched);
    Common::Bytes expected = record;
    const Common::Bytes stored = Hex(c.Stored);
    std::copy(stored.begin(), stored.end(), expected.begin() + 1);

    const XmlFieldDescriptor table[] = {{"f", nullptr, 1, c.Size, c.Type}, {}};
    // The value goes in unescaped, so that the loader turns &#0; into a real zero unit. The
    // temporary result owns the tree and lives until the call has returned.
    BindXmlToStruct(record.data(), table, *Load("<r><f value='" + c.Value + "'/></r>").Document);
    EXPECT_EQ(record, expected) << "type " << c.Type << ", value " << c.Value;
  }
}

TEST(XmlBinder, FillsNestedRecordsFromAFileThatLoadsWhole)
{
  const TempDir dir;
  Settings settings;
  const auto load = [&] { return LoadStructFromXml(&settings, SettingsTable, Common::ToUtf16(dir / "settings.xml")); };
  // The outer Port must not reach Server.Port. The first Retries has no value attribute and still
  // hides the second, so the default stays.
  const std::string content = "<Port value='9'/><Retries other='9'/><Retries value='9'/>"
                              "<Server><Port value='8080'/><Host value='h\xC3\xA9'/></Server>";

  EXPECT_EQ(load(), XML_STRUCT_NOT_OPENED);
  // The explicit length keeps the zero byte at the end, where a plain literal would stop short.
  for (const std::string& bad : {"<any>" + content, std::string("BXML\2\1\0", 7)})
  {
    WriteFile(dir / "settings.xml", bad);
    EXPECT_EQ(load(), XML_STRUCT_MALFORMED);
    // The first text holds a complete Port of 8080 before it breaks off, so the default here shows
    // that a partial tree is not bound.
    EXPECT_EQ(settings.Server.Port, 1U);
  }

  WriteFile(dir / "settings.xml", "<any>" + content + "</any>");
  EXPECT_EQ(load(), XML_STRUCT_LOADED);
  EXPECT_EQ(settings.Retries, 1U);
  EXPECT_EQ(settings.Server.Port, 8080U);
  EXPECT_EQ(settings.Server.Host, "h\xE9");
}

TEST(XmlBinder, OpensOnlyARegularFileAndNeverWaits)
{
  // Whoever may make entries in a folder on the way, as in a sticky one, can put anything under the name.
  const TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
  WriteFile(dir / "real.xml", "<any><Retries value='7'/></any>");
  const auto plant = [&](const std::function<bool()>& act) {
    if (geteuid() != 0)
      return act();
    return RunAs(OtherUser, act);
  };
  ASSERT_TRUE(plant([&] {
    return mkfifo((dir / "fifo").c_str(), 0666) == 0 && mkdir((dir / "folder").c_str(), 0777) == 0 &&
           symlink((dir / "fifo").c_str(), (dir / "link to fifo").c_str()) == 0 &&
           symlink("/dev/zero", (dir / "link to zero").c_str()) == 0 &&
           symlink("real.xml", (dir / "link").c_str()) == 0 && symlink("link", (dir / "link to link").c_str()) == 0 &&
           symlink("loop", (dir / "loop").c_str()) == 0;
  }));

  const struct
  {
    std::string Path;
    XmlStructResult Result;
  } cases[] = {
    {dir / "fifo", XML_STRUCT_NOT_OPENED},   {dir / "link to fifo", XML_STRUCT_NOT_OPENED},
    {dir / "folder", XML_STRUCT_NOT_OPENED}, {dir / "folder/", XML_STRUCT_NOT_OPENED},
    {"/dev/zero", XML_STRUCT_NOT_OPENED},    {dir / "link to zero", XML_STRUCT_NOT_OPENED},
    {dir / "loop", XML_STRUCT_NOT_OPENED},   {dir / "real.xml", XML_STRUCT_LOADED},
    {dir / "link", XML_STRUCT_LOADED},       {dir / "link to link", XML_STRUCT_LOADED},
  };
  for (const auto& c : cases)
  {
    // Opening a fifo for reading can block until a writer comes, so each load gets a thread of its
    // own that can be given a time limit.
    auto loading = std::async(std::launch::async, [&] {
      Settings settings;
      return LoadStructFromXml(&settings, SettingsTable, Common::ToUtf16(c.Path));
    });
    // The future from std::async waits for its thread when destroyed, so a load stuck on the fifo
    // has to be released before the loop goes on.
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
      ADD_FAILURE() << c.Path << " is still loading";
      // A writer that comes and goes lets the open go on, and the read end.
      close(open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK));
      loading.wait();
      continue;
    }
    EXPECT_EQ(loading.get(), c.Result) << c.Path;
  }
}

} // namespace
