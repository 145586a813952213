#include <addons/addon.h>
#include <addons/controller.h>
#include <common/logging_bind.h>

#include <list>

namespace Core
{
namespace
{

class Controller final : public AddonController
{
public:
  ~Controller() override
  {
    for (auto& trigger : Triggers)
      trigger.reset();
  }

  void Register(std::unique_ptr<AddonLoadingTrigger> trigger) override { Triggers.emplace_back(std::move(trigger)); }

  void RunTriggers(HostController* host)
  {
    for (const auto& trigger : Triggers)
      RunAddonTrigger(host, std::shared_ptr(trigger));
  }

private:
  static void RunAddonTrigger(HostController* host, const std::shared_ptr<AddonLoadingTrigger>& trigger)
  {
    if (trigger)
      trigger->Load(host, trigger);
  }

  Logging::Bind Tracing;
  /// A list, so that a running trigger may register another.
  std::list<std::shared_ptr<AddonLoadingTrigger>> Triggers;
};

Controller& GetController()
{
  static Controller controller;
  return controller;
}

} // namespace

AddonController& GetAddonController()
{
  return GetController();
}

} // namespace Core

void LoadAddons(Core::HostController* host)
{
  Core::Module module;
  Core::GetController().RunTriggers(host);
  Core::CreateAddons(module, host);
}
