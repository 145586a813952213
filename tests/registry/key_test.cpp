#include "fixture.h"

#include <support/trace_log.h>

#include <common/text.h>
#include <file/errors.h>

#include <set>

namespace RegistryTesting
{
namespace
{

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

TEST_F(Registry, NamesMatchInAnyCaseAndKeepTheirSpelling)
{
  const Key key = K();
  const std::pair<const char*, const char*> cases[] = {
    {"Foo", "fOO"}, {"Fo", "FO"}, {"Food", "food"}, {"Straße", "STRASSE"}, {"ключ", "КЛЮЧ"}, {"[", "["}, {"{", "{"}};
  for (const auto& [stored, asked] : cases)
  {
    Create(*key, stored);
    Set(*key, stored, "old");
    Set(*key, asked, "new");
    EXPECT_EQ(NameOf(Open(*key, asked)), stored);
    EXPECT_EQ(NameOf(OpenValue(*key, asked)), stored);
    EXPECT_EQ(TextsOf(*key)[stored], "new");
  }
  EXPECT_EQ(TextsOf(*key).size(), 2 * std::size(cases));
}

TEST_F(Registry, PathsCreateEveryLevelButValueNamesAreNoPaths)
{
  const Key key = K();
  EXPECT_EQ(NameOf(Create(*key, "A\\\\B\\")), "B");
  Set(*key, "A\\V", "1");
  Set(*key, "W", "2");
  for (const char16_t* name : {u"A\\V", u"W\\"})
    EXPECT_THAT(key->DeleteValue(name), FailsWith(REG_VALUE_NOT_FOUND));
  EXPECT_EQ(TextsOf(*key), (Texts{{"A/", ""}, {"A//", ""}, {"A//B/", ""}, {"A\\V", "1"}, {"W", "2"}}));

  EXPECT_EQ(NameOf(Open(*key, "a\\\\b")), "B");
  EXPECT_THAT(TakeAssertions(), ElementsAre(AllOf(HasSubstr("!name.empty()"), HasSubstr("reg_linux, line 1345"))));
}

TEST_F(Registry, WhatIsMissingIsNamedInTheError)
{
  const Key key = K();
  Key subkey = Create(*key, "A");
  Value value;
  const auto noKey = AllOf(FailsWith(0xBE0081), HasParam("Key", "a\\B\\C"));
  EXPECT_THAT(key->OpenSubkey(u"a\\B\\C", subkey), AllOf(noKey, RaisedAt("OpenSubkey", 1310)));
  EXPECT_THAT(key->DeleteSubkey(u"a\\B\\C", true), AllOf(noKey, RaisedAt("DeleteSubkey", 1326)));
  EXPECT_EQ(NameOf(subkey), "A");

  const auto noValue = AllOf(FailsWith(0xBE0082), HasParam("Value", "A"));
  EXPECT_THAT(key->OpenValue(u"A", value), AllOf(noValue, RaisedAt("OpenValue", 1246)));
  EXPECT_THAT(key->DeleteValue(u"A"), AllOf(noValue, RaisedAt("DeleteValue", 1263)));

  EXPECT_THROW(static_cast<void>(key->CreateValue(nullptr, value)), std::logic_error);
  EXPECT_THROW(static_cast<void>(key->OpenSubkey(nullptr, subkey)), std::logic_error);
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("line 1307")));
}

TEST_F(Registry, ANewTopLevelKeyIsFoundBeforeItIsWritten)
{
  const Key software = Software();
  const Key first = Create(*software, "K\\A");
  Set(*Create(*software, "k\\a"), "V", "1");
  Set(*Open(*software, "K\\A"), "W", "2");
  EXPECT_EQ(TextsOf(*first), (Texts{{"V", "1"}, {"W", "2"}}));
  EXPECT_EQ(SubkeysOf(*software), Names{"K"});
  EXPECT_THAT(FilesInBase(), IsEmpty());
}

TEST_F(Registry, DeletionInvalidatesAllBelowAndFreesTheName)
{
  for (const std::string path : {"Unwritten", "K", "K\\Inner"})
  {
    SCOPED_TRACE(path);
    K();
    const Key software = Software();
    Key below = Create(*software, path + "\\Below");
    Set(*below, "V", "old");
    Value value = OpenValue(*below, "V");
    auto values = below->CreateValueIterator();

    ASSERT_THAT(software->DeleteSubkey(ToUtf16(path).c_str()), Succeeds());
    Set(*Create(*software, path + "\\Below"), "W", "new");

    RegistryValueData data;
    EXPECT_THAT(value->GetValue(data), AllOf(FailsWith(REG_BAD_VALUE), RaisedAt("GetValue", 1163)));
    EXPECT_THAT(value->SetValue(data), AllOf(FailsWith(REG_BAD_VALUE), RaisedAt("SetValue", 1180)));
    EXPECT_THAT(below->CreateValue(u"V", value), AllOf(FailsWith(REG_KEY_DELETED), RaisedAt("TryHoldChild", 851)));
    EXPECT_EQ(NameOf(value), "V");
    EXPECT_EQ(below->CreateKeyIterator(), nullptr);
    EXPECT_FALSE(values->IsValid());
    EXPECT_EQ(values->Get(), nullptr);

    below.reset();
    value.reset();
    values.reset();
    EXPECT_EQ(TextsOf(*Open(*Software(), path)), (Texts{{"Below/", ""}, {"Below/W", "new"}}));
  }
}

TEST_F(Registry, AValueThatIsCreatedAgainIsANewOne)
{
  const Key key = K();
  Set(*key, "V", "old");
  const Value old = OpenValue(*key, "V");
  ASSERT_THAT(key->DeleteValue(u"v"), Succeeds());
  Set(*key, "V", "new");
  EXPECT_THAT(old->SetValue(String(u"late")), FailsWith(REG_BAD_VALUE));
  EXPECT_EQ(TextsOf(*key), (Texts{{"V", "new"}}));
}

TEST_F(Registry, ARefusedDeletionChangesNothing)
{
  const Key machine = Root(HKEY_LOCAL_MACHINE);
  Key key = Create(*machine, "Software\\Korvane\\K");
  Set(*key, "Before", "1");
  EXPECT_THAT(machine->DeleteSubkey(u"Software"), AllOf(FailsWith(REG_NOT_SUPPORTED), RaisedAt("Delete", 1658)));

  std::filesystem::create_directory(File());
  EXPECT_THAT(machine->DeleteSubkey(u"Software\\Korvane\\K"),
              AllOf(FailsWith(REG_DELETE_FAILED), Because(FailsWith(FILE_REMOVE_FAILED))));
  std::filesystem::remove(File());

  Set(*key, "After", "2");
  key.reset();
  EXPECT_EQ(TextsOf(*K()), (Texts{{"After", "2"}, {"Before", "1"}}));
}

TEST_F(Registry, ATopLevelNameMustMakeAFileInItsDirectory)
{
  const Key users = Root(HKEY_USERS);
  for (const String& name : {String(u"../Outside"), String(u"a/b"), String(245, u'x'), String(1, 0xD800)})
  {
    Key key;
    EXPECT_THAT(users->CreateSubkey(name.c_str(), key), FailsWith(REG_CREATE_FAILED));
  }
  EXPECT_EQ(FilesInBase(), Names{"Users"});

  const std::string longest(244, 'x');
  Create(*users, longest + "\\a/b");
  EXPECT_EQ(SubkeysOf(*Open(*users, longest)), Names{"a/b"});
}

TEST_F(Registry, TheLongestTopLevelNameKeepsItsChangesWhenItsFileIsDamaged)
{
  const std::string name(244, 'x');
  const std::string file = Base / "Users/" + name + ".config";
  Create(*Root(HKEY_USERS), name);
  const TraceLog log;
  std::multiset<std::string> kept;
  for (const std::string round : {"1", "2"})
  {
    WriteFile(file, "damaged " + round);
    Set(*Open(*Root(HKEY_USERS), name), "V", round);
    EXPECT_EQ(TextsOf(*Open(*Root(HKEY_USERS), name)), (Texts{{"V", round}}));
  }
  for (const auto& entry : std::filesystem::directory_iterator(Base / "Users"))
  {
    if (entry.path() != file)
      kept.insert(ReadFile(entry.path()));
  }
  EXPECT_EQ(kept, (std::multiset<std::string>{"damaged 1", "damaged 2"}));
  EXPECT_THAT(log.Records(), IsEmpty());
}

TEST_F(Registry, KeysNestOnlyAsDeepAsTheirFileLoads)
{
  std::string path = "K";
  for (int depth = 2; depth <= 999; ++depth)
    path += "\\k";
  {
    const Key deepest = Create(*Software(), path);
    Set(*deepest, "V", "deep");
    Key deeper;
    EXPECT_THAT(deepest->CreateSubkey(u"k", deeper), FailsWith(REG_CREATE_FAILED));
  }
  EXPECT_EQ(TextsOf(*Open(*Software(), path)), (Texts{{"V", "deep"}}));
}

TEST_F(Registry, AnIteratorSurvivesChangesAroundIt)
{
  const Key key = K();
  Set(*key, "Value", "");
  for (const char* name : {"A", "B", "C", "D", "E", "F"})
    Create(*key, name);

  const std::map<std::string, Names> deleteAt = {{"B", {"A"}}, {"C", {"C", "D"}}, {"F", {"F"}}};
  Names visited;
  for (const auto subkeys = key->CreateKeyIterator(); subkeys->IsValid(); subkeys->Next())
  {
    const std::string current = visited.emplace_back(NameOf(subkeys->Get()));
    Create(*key, current + "2");
    for (const std::string& name : deleteAt.contains(current) ? deleteAt.at(current) : Names())
      EXPECT_THAT(key->DeleteSubkey(ToUtf16(name).c_str()), Succeeds());
    EXPECT_EQ(NameOf(subkeys->Get()), current == "C" || current == "F" ? "(null)" : current);
  }
  EXPECT_EQ(visited, (Names{"A", "B", "C", "E", "F"}));
}

TEST_F(Registry, AnIteratorOverFilesSurvivesTheirReplacementAndBringsNoneBack)
{
  const Key software = Software();
  for (const char* name : {"A", "B", "C"})
    Create(*software, name);

  int visited = 0;
  for (const auto keys = software->CreateKeyIterator(); keys->IsValid(); keys->Next(), ++visited)
  {
    Set(*keys->Get(), "V", "1");
    EXPECT_THAT(Software()->DeleteSubkey(ToUtf16(NameOf(keys->Get())).c_str()), Succeeds());
    EXPECT_EQ(keys->Get(), nullptr);
  }
  EXPECT_EQ(visited, 3);
  EXPECT_THAT(FilesInBase(), IsEmpty());
}

} // namespace
} // namespace RegistryTesting
