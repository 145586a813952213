#include "bench.h"

#include <registry/linux/roots.h>
#include <support/files.h>

#include <common/owned.h>
#include <common/registry/helpers.h>
#include <common/text.h>

#include <sqlite3.h>

namespace
{

using namespace Common;

constexpr uint32_t ValueCount = 100;

std::string NameOf(uint32_t index)
{
  return "Setting" + std::to_string(index % ValueCount);
}

/// The same numbers in a key and in a table, on a real disk. Every operation opens its store and closes it again.
class Stores
{
public:
  Stores()
  {
    const auto key = OpenKey();
    const Database database = OpenDatabase();
    Execute(database, "CREATE TABLE settings (name TEXT PRIMARY KEY, value) WITHOUT ROWID");
    for (uint32_t index = 0; index < ValueCount; ++index)
    {
      Set(*key, index, index);
      Execute(database, "INSERT INTO settings VALUES ('" + NameOf(index) + "', " + std::to_string(index) + ")");
    }
  }

  uint32_t ReadOurs(uint32_t index) const
  {
    RegistryValueData data;
    Bench::Check(!ReadRegistryValueRaw(*OpenKey(), ToUtf16(NameOf(index)).c_str(), data).Failed(), "read a value");
    return boost::get<uint32_t>(data);
  }

  uint32_t ReadPeer(uint32_t index) const
  {
    return Execute(OpenDatabase(), "SELECT value FROM settings WHERE name = '" + NameOf(index) + "'");
  }

  void CommitOurs(uint32_t index, uint32_t number) const { Set(*OpenKey(), index, number); }

  void CommitPeer(uint32_t index, uint32_t number) const
  {
    const Database database = OpenDatabase();
    Execute(database, "PRAGMA synchronous = FULL");
    Execute(database,
            "UPDATE settings SET value = " + std::to_string(number) + " WHERE name = '" + NameOf(index) + "'");
  }

private:
  using Database = Owned<sqlite3, sqlite3_close>;

  std::unique_ptr<RegKey> OpenKey() const
  {
    std::unique_ptr<RegKey> machine;
    std::unique_ptr<RegKey> key;
    Bench::Check(!Registry::CreateRegistryIn(machine, HKEY_LOCAL_MACHINE, ToUtf16(Base.Path()), {}).Failed() &&
                   !machine->CreateSubkey(u"Software\\Korvane\\Settings", key).Failed(),
                 "open the key");
    return key;
  }

  static void Set(RegKey& key, uint32_t index, uint32_t number)
  {
    std::unique_ptr<RegValue> value;
    Bench::Check(!key.CreateValue(ToUtf16(NameOf(index)).c_str(), value).Failed() && !value->SetValue(number).Failed(),
                 "set a value");
  }

  Database OpenDatabase() const
  {
    sqlite3* database = nullptr;
    Bench::Check(sqlite3_open((Base / "settings.db").c_str(), &database) == SQLITE_OK, "open the database");
    return Database(database);
  }

  /// Returns the first number of the result.
  static uint32_t Execute(const Database& database, const std::string& sql)
  {
    sqlite3_stmt* prepared = nullptr;
    sqlite3_prepare_v2(database.get(), sql.c_str(), -1, &prepared, nullptr);
    const Owned<sqlite3_stmt, sqlite3_finalize> statement(prepared);
    const int status = sqlite3_step(prepared);
    Bench::Check(status == SQLITE_ROW || status == SQLITE_DONE, "run a statement");
    return status == SQLITE_ROW ? sqlite3_column_int(prepared, 0) : 0;
  }

  const Testing::TempDir Base{"/var/tmp"};
};

const Bench::Benchmark Read("registry_read", [] {
  constexpr uint32_t count = 1000;
  const Stores stores;
  const auto reading = [&](auto read) {
    return Bench::Timed([&stores, read] {
      for (uint32_t index = 0; index < count; ++index)
        Bench::Check((stores.*read)(index) == index % ValueCount, "the value came back");
    });
  };
  return Bench::Compare(Bench::Operations(count), reading(&Stores::ReadOurs), reading(&Stores::ReadPeer));
});

const Bench::Benchmark Commit("registry_commit", [] {
  constexpr uint32_t count = 50;
  const Stores stores;
  uint32_t fresh = ValueCount;
  const auto committing = [&](auto commit, auto read) {
    return [&stores, &fresh, commit, read] {
      const double seconds = Bench::Seconds([&] {
        for (uint32_t index = 0; index < count; ++index)
          (stores.*commit)(index, ++fresh);
      });
      Bench::Check((stores.*read)(count - 1) == fresh, "the change was stored");
      return seconds;
    };
  };
  return Bench::Compare(Bench::Operations(count), committing(&Stores::CommitOurs, &Stores::ReadOurs),
                        committing(&Stores::CommitPeer, &Stores::ReadPeer));
});

} // namespace
