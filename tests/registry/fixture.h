// A registry in a directory of the test's own, and short ways to use it. Those that are not meant to fail throw.
#pragma once

#include <support/errors.h>
#include <support/files.h>

#include <common/registry/helpers.h>

#include <map>

namespace RegistryTesting
{

using namespace Common;
using namespace Testing;

using Key = std::unique_ptr<RegKey>;
using Value = std::unique_ptr<RegValue>;
using Names = std::vector<std::string>;
using Texts = std::map<std::string, std::string>;

Key Create(RegKey& parent, const std::string& path);
Key Open(RegKey& parent, const std::string& path);
void Set(RegKey& key, const std::string& name, const std::string& text);
Value OpenValue(RegKey& key, const std::string& name);

template <typename Handle>
std::string NameOf(const std::unique_ptr<Handle>& handle);

/// In the order of the iterator.
Names SubkeysOf(RegKey& key);
/// Every value on and below the key by its path, with "/" between the names. A key is "PATH/" with an empty text.
Texts TextsOf(RegKey& key);

/// The content of a key file, and one text value for it.
std::string KeyXml(const std::string& name, const std::string& children);
std::string ValueXml(const std::string& name, const std::string& text);

class Registry : public testing::Test
{
protected:
  Key Root(uint32_t root) const;
  /// The key whose subkeys are the files in Base, in a new registry.
  Key Software() const { return Open(*Root(HKEY_LOCAL_MACHINE), "Software\\Korvane"); }

  /// The key "K" and its file.
  Key K() const { return Create(*Software(), "K"); }
  std::string File() const { return Base / "K.config"; }

  /// Sorted.
  Names FilesInBase() const;

  /// In the build folder, where the tests run, and not in the shared temporary folder: a link is followed only where
  /// every folder on its way is root's or this user's and writable by nobody else.
  const TempDir Base{std::filesystem::current_path()};
};

} // namespace RegistryTesting
