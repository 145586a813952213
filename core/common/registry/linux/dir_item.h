// Mapped directories, in which every entry is a top-level key.
#pragma once

#include "item.h"

#include <file/dir.h>

namespace Common::Registry
{

/// Makes their items, and creates the directories that are missing. `root` is where their paths start.
std::unique_ptr<ItemFab> CreateCommonDirItemFab(std::unique_ptr<rio_dir> root);

} // namespace Common::Registry
