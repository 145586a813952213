// The registry: a tree of keys with typed values, kept in XML files that any number of threads and processes share.
//
//   std::unique_ptr<Common::RegKey> machine, key;
//   std::unique_ptr<Common::RegValue> value;
//   Check(Common::CreateRegistry(machine, Common::HKEY_LOCAL_MACHINE));
//   Check(machine->CreateSubkey(u"Software\\Korvane\\Backup\\Schedule", key));
//   Check(key->CreateValue(u"Hours", value));
//   Check(value->SetValue(uint32_t{24}));
//
// A top-level key, "Backup" above, is one file. It is read when the key is opened, and written back when the last
// handle or iterator on or below it is destroyed. What others wrote meanwhile is merged in: all additions survive, a
// deletion wins over a change, and of two changes to one value the later write-back wins. A write-back that fails
// leaves the file as it was, and is traced at level 4.
//
// Names match without regard to case, and paths separate them with a backslash. A null name or path throws
// std::logic_error. An operation that fails leaves its output alone.
//
// Spell a name the same way wherever it is created. If two registries add "Port" and "port" at the same time, both are
// kept: either name then finds the first, and only an iterator reaches the other.
//
// Any thread may use a key or value, and one thread at a time an iterator. Handles may be destroyed in any order.
// One whose key or value has been deleted stays safe to use: it keeps its name, and all else fails.
#pragma once

#include <common/error.h>
#include <common/registry/errors.h>
#include <common/registry/value_data.h>

#include <memory>

namespace Common
{

/// The roots. Under HKEY_LOCAL_MACHINE, keys can be created only in Software\Korvane and Software\Policies\Korvane.
inline constexpr uint32_t HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr uint32_t HKEY_CURRENT_USER = 0x80000001;
inline constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr uint32_t HKEY_USERS = 0x80000003;

class RegValue : NonCopyable
{
public:
  ~RegValue() override = default;

  /// No `flag` of the registry has any effect.
  virtual Error GetValue(RegistryValueData& data, bool flag = false) = 0;
  /// The data may be of another type than before.
  virtual Error SetValue(const RegistryValueData& data) = 0;
  /// The name as it is stored, which may differ in case from the one that found the value.
  virtual Error GetName(String& name) = 0;
};

class RegKey : NonCopyable
{
public:
  /// Stands on its first child from the start. While children are added and deleted it visits none twice, and skips
  /// none that stays.
  class Iterator : NonCopyable
  {
  public:
    ~Iterator() override = default;

    virtual void Next() = 0;
    virtual bool IsValid() = 0;
  };

  class ValueIterator : public Iterator
  {
  public:
    /// Null when the value has been deleted meanwhile.
    virtual std::unique_ptr<RegValue> Get() = 0;
    virtual std::unique_ptr<RegValue> Get() const = 0;
  };

  class KeyIterator : public Iterator
  {
  public:
    /// Null when the key has been deleted meanwhile, or cannot be opened.
    virtual std::unique_ptr<RegKey> Get() = 0;
    virtual std::unique_ptr<RegKey> Get() const = 0;
  };

  ~RegKey() override = default;

  /// The key's own name, as it is stored.
  virtual Error GetName(String& name) = 0;

  /// Null when the key has been deleted.
  virtual std::unique_ptr<ValueIterator> CreateValueIterator() = 0;
  virtual std::unique_ptr<KeyIterator> CreateKeyIterator() = 0;

  /// Opens the value, which holds an empty text if it is new. One with a backslash in its name is found only by this
  /// operation and by iterators.
  virtual Error CreateValue(const char16_t* name, std::unique_ptr<RegValue>& value) = 0;
  virtual Error OpenValue(const char16_t* name, std::unique_ptr<RegValue>& value, bool flag = false) = 0;
  virtual Error DeleteValue(const char16_t* name) = 0;

  /// Opens the key, creating every missing level. The levels created before a failure stay.
  virtual Error CreateSubkey(const char16_t* path, std::unique_ptr<RegKey>& key) = 0;
  virtual Error OpenSubkey(const char16_t* path, std::unique_ptr<RegKey>& key) = 0;
  /// Deletes the key with all that is below it. A refusal changes nothing.
  virtual Error DeleteSubkey(const char16_t* path) = 0;
  virtual Error DeleteSubkey(const char16_t* path, bool flag) = 0;
};

/// Opens one of the four roots, in a registry of its own: it shares nothing with that of another call but the files,
/// which lie under /etc/Korvane, and for HKEY_CURRENT_USER under ~/.Korvane. Needs the host's message table.
Error CreateRegistry(std::unique_ptr<RegKey>& key, uint32_t root, bool flag = false);

/// The file that holds the key at `path` below `root`, as a person is told where a setting lives: a top-level key and
/// all below it share one. Empty where the path ends above the top-level keys, and without the host's message table.
String KeyFilePath(uint32_t root, std::u16string_view path);

} // namespace Common
