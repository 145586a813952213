// Triggers: code that runs when the host loads the module, before the add-on factory.
#pragma once

#include <common/types.h>
#include <host/controller.h>

#include <memory>

namespace Core
{

class AddonLoadingTrigger
{
public:
  virtual ~AddonLoadingTrigger() = default;

  /// `self` owns this trigger, for one that wants to hand itself on.
  virtual void Load(HostController* host, const std::shared_ptr<AddonLoadingTrigger>& self) = 0;
};

class AddonController : Common::NonCopyable
{
public:
  ~AddonController() override = default;

  /// Keeps the trigger until exit. Triggers run in the order of their registration. Not locked: register from a static
  /// initialiser or from another trigger.
  virtual void Register(std::unique_ptr<AddonLoadingTrigger> trigger) = 0;
};

/// The module's own controller. Its first use connects tracing to the host's logging library.
AddonController& GetAddonController();

} // namespace Core
