// The host's add-on controller, which it passes to LoadAddons.
#pragma once

#include <common/dynamic_caster.h>

#include <memory>

namespace Core
{

class HostController
{
public:
  virtual ~HostController() = default;

  /// Takes an add-on, and asks it for Core::Addon by type name. The host destroys it before it unloads the module.
  virtual void RegisterAddon(std::unique_ptr<Common::DynamicCaster> addon) = 0;
};

} // namespace Core
