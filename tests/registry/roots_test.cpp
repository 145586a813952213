#include "fixture.h"

#include <support/sandbox.h>

#include <common/text.h>
#include <file/errors.h>

#include <fstream>

namespace RegistryTesting
{
namespace
{

using std::filesystem::exists;
using testing::AllOf;
using testing::UnorderedElementsAre;

void CreateInRealRoot(uint32_t root, const std::string& path)
{
  Key key;
  ASSERT_THAT(CreateRegistry(key, root), Succeeds());
  Create(*key, path);
}

TEST(RegistryRoots, MapToTheirDirectories)
{
  RUN_IN_SANDBOX();
  setenv("HOME", "/var/run/not-used", 1);
  const std::tuple<uint32_t, const char*, const char*> cases[] = {
    {0x80000000, "A", "/etc/Korvane/ClassesRoot/A.config"},
    {0x80000001, "B", "/var/run/home/.Korvane/.hkcu_B.config"},
    {0x80000002, "Software\\Korvane\\C", "/etc/Korvane/C.config"},
    {0x80000002, "SOFTWARE\\policies\\korvane\\D\\Below", "/etc/Korvane/Policies/D.config"},
    {0x80000003, "E", "/etc/Korvane/Users/E.config"},
  };
  for (const auto& [root, path, file] : cases)
  {
    CreateInRealRoot(root, path);
    EXPECT_TRUE(exists(file)) << file;
    EXPECT_EQ(ToUtf8(KeyFilePath(root, ToUtf16(path))), file);
  }
  // Where the path ends above the files.
  for (const auto& [root, path] : std::initializer_list<std::pair<uint32_t, const char16_t*>>{
         {0x80000000, u""}, {0x80000002, u"Software\\Korvane"}, {0x80000002, u"System\\A"}, {0x80000004, u"A"}})
    EXPECT_EQ(KeyFilePath(root, path), u"") << root << ' ' << ToUtf8(path);

  Key key;
  EXPECT_THAT(CreateRegistry(key, 0x80000004), AllOf(FailsWith(REG_BAD_ROOT), RaisedAt("DoCreateRegistry", 2163)));
}

TEST(RegistryRoots, AUserWithoutAnAccountHasHomeOrElseTheMachinesDirectory)
{
  RUN_IN_SANDBOX();
  std::ofstream("/etc/passwd") << "";
  setenv("HOME", "/var/run/new/home", 1);
  CreateInRealRoot(HKEY_CURRENT_USER, "A");
  EXPECT_TRUE(exists("/var/run/new/home/.Korvane/.hkcu_A.config"));

  unsetenv("HOME");
  CreateInRealRoot(HKEY_CURRENT_USER, "B");
  EXPECT_TRUE(exists("/etc/Korvane/.hkcu_B.config"));

  setenv("HOME", "/etc/passwd/home", 1);
  Key key;
  EXPECT_THAT(CreateRegistry(key, HKEY_CURRENT_USER), FailsWith(FILE_CREATE_FAILED));
}

TEST(RegistryRoots, AMachineDirectoryThatIsAFileFailsEveryUseOfItsKeys)
{
  RUN_IN_SANDBOX();
  std::filesystem::remove_all("/etc/Korvane");
  WriteFile("/etc/Korvane", "no folder");
  const std::tuple<uint32_t, const char16_t*, const char*> cases[] = {
    {HKEY_LOCAL_MACHINE, u"Software\\Korvane", "/etc/Korvane"},
    {HKEY_LOCAL_MACHINE, u"Software\\Policies\\Korvane", "/etc/Korvane/Policies"},
    {HKEY_CLASSES_ROOT, u"", "/etc/Korvane/ClassesRoot"},
    {HKEY_USERS, u"", "/etc/Korvane/Users"},
  };
  for (const auto& [root, path, folder] : cases)
  {
    const auto refused = AllOf(FailsWith(FILE_CREATE_FAILED), HasParam("path", folder), Because(ENOTDIR));
    Key registry, key;
    if (*path)
    {
      ASSERT_THAT(CreateRegistry(registry, root), Succeeds());
      EXPECT_THAT(registry->OpenSubkey(path, key), refused) << folder;
      EXPECT_THAT(registry->CreateSubkey((String(path) + u"\\K").c_str(), key), refused) << folder;
    }
    else
      EXPECT_THAT(CreateRegistry(registry, root), refused) << folder;
    EXPECT_FALSE(key);
  }

  String text;
  EXPECT_THAT(RegistryReadValue(HKEY_LOCAL_MACHINE, u"Software\\Korvane", u"V", text), FailsWith(FILE_CREATE_FAILED));
  EXPECT_EQ(ReadFile("/etc/Korvane"), "no folder");
}

TEST(RegistryHelpers, ReadTheFileAsItIsAndPassFailuresOn)
{
  RUN_IN_SANDBOX();
  constexpr uint32_t root = HKEY_LOCAL_MACHINE;
  constexpr char16_t path[] = u"Software\\Korvane\\K";
  String text;
  for (const auto& [stored, expected] : {std::pair{"first", u"first"}, {"second", u"second"}})
  {
    WriteFile("/etc/Korvane/K.config", KeyXml("K", ValueXml("T", stored) + "<value name='N' type='Tdword'>7</value>"));
    EXPECT_THAT(RegistryReadValue(root, path, u"T", text), Succeeds());
    EXPECT_EQ(text, expected);
  }

  RegistryValueData data;
  EXPECT_THAT(ReadRegistryValueTyped(root, path, u"N", data), Succeeds());
  EXPECT_EQ(boost::get<uint32_t>(data), 7U);
  EXPECT_THAT(ReadRegistryValueTyped(root, u"Software\\None", u"N", data), FailsWith(REG_KEY_NOT_FOUND));

  const Error notText = RegistryReadValue(root, path, u"N", text);
  ASSERT_THAT(notText, AllOf(FailsWith(0xBE0083), RaisedAt("RegistryReadValue")));
  EXPECT_STREQ(notText.Head()->Location.File, "core/include/common/registry/helpers");
  EXPECT_THAT(RegistryReadValue(root, path, u"None", text), FailsWith(REG_VALUE_NOT_FOUND));
  EXPECT_THAT(RegistryReadValue(0, path, u"T", text), FailsWith(REG_BAD_ROOT));
  EXPECT_EQ(text, u"second");
}

TEST_F(Registry, PredefinedKeysCanBeListedButNotChanged)
{
  const Key machine = Root(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(NameOf(machine), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(SubkeysOf(*machine), Names{"Software"});
  EXPECT_EQ(SubkeysOf(*Open(*machine, "software")), (Names{"Korvane", "Policies"}));

  Key key;
  Value value;
  EXPECT_THAT(machine->OpenSubkey(u"System", key), FailsWith(REG_KEY_NOT_FOUND));
  EXPECT_THAT(machine->CreateSubkey(u"System", key), AllOf(FailsWith(0xBE0060), RaisedAt("CreateSubitem", 1666)));
  EXPECT_THAT(Software()->CreateValue(u"V", value), AllOf(FailsWith(0xBE0060), RaisedAt("CreateSubitem", 2021)));
}

TEST_F(Registry, EveryEntryOfAMappedDirectoryIsAKey)
{
  for (const char* file : {".hkcu_A.config", "B.config", ".hkcu_C", "Folder/file"})
    WriteFile(Base / file, "");
  EXPECT_THAT(SubkeysOf(*Root(HKEY_CURRENT_USER)), UnorderedElementsAre("A", "B.config", ".hkcu_C", "Folder"));
  EXPECT_THAT(SubkeysOf(*Software()), UnorderedElementsAre(".hkcu_A", "B", ".hkcu_C", "Folder"));
}

TEST_F(Registry, AStrayEntryHidesNoKeyFile)
{
  // Enough of them that some strays come first in any directory's order.
  for (int number = 0; number < 16; ++number)
  {
    const std::string name = "Key" + std::to_string(number);
    Set(*Create(*Software(), name), "V", "1");
    std::filesystem::create_directory(Base / (number % 2 ? name : "KEY" + std::to_string(number)));
    EXPECT_EQ(TextsOf(*Open(*Software(), name)), (Texts{{"V", "1"}})) << name;
  }
}

} // namespace
} // namespace RegistryTesting
