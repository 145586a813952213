#include <addons/addon.h>
#include <cstdio>

struct Hello : Core::AddonImpl
{
  const char* GetName() const override { return "hello"; }
  int Run(const std::vector<std::string>&) override { return std::puts("Hello from an add-on!") < 0; }
};

void Core::CreateAddons(Module&, HostController* host) { host->RegisterAddon(std::make_unique<Hello>()); }
