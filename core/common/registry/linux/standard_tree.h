// The fixed top of the registry: the predefined key paths, and the directory that each of them maps to.
#pragma once

#include <common/types.h>

#include <memory>
#include <optional>
#include <string_view>

namespace Common::Registry
{

/// A mapped directory. Its top-level key NAME is the file Prefix + NAME + Suffix.
struct StandardTreeLeaf
{
  String Directory; ///< An absolute path.
  String Prefix;
  String Suffix;
};

struct StandardTree
{
  bool IsLeaf() const { return Leaf.has_value(); }

  String Name;
  std::optional<StandardTreeLeaf> Leaf = {};
  std::vector<StandardTree> Children = {};
};

/// The name of the predefined key that a root identifier stands for, or null.
const char16_t* GetPredefinedKeyName(uint32_t root);

/// All predefined keys: those of the machine under `base`, and those of the current user in `userBase`.
std::unique_ptr<StandardTree> BuildStandardTree(const String& brand, const String& base, const String& userBase);

} // namespace Common::Registry
