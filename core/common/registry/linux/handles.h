// What callers hold: each handle is one reference on a node.
#pragma once

#include "node.h"

#include <common/registry/registry.h>

namespace Common::Registry
{

std::unique_ptr<RegKey> MakeKeyHandle(std::shared_ptr<Node> node);
std::unique_ptr<RegValue> MakeValueHandle(std::shared_ptr<Node> node);

} // namespace Common::Registry
