// korvane-host MODULE [ARGUMENTS]: does with a module what the host service does, and runs its add-ons.
// Exits with 0 for success, 1 for a failure and 2 for wrong usage.
#include "stand_in.h"

#include <addons/addon.h>
#include <common/owned.h>

#include <cstdio>
#include <stdexcept>

#include <dlfcn.h>

namespace
{

constexpr int Failure = 1;
constexpr int WrongUsage = 2;

/// This host loads only the module that it was started with.
class NoFurtherModules final : public Core::AddonLoaderProvider
{
public:
  std::shared_ptr<Core::AddonsLoader> GetLoader() override { return nullptr; }
};

class Host final : public Core::HostController
{
public:
  void RegisterAddon(std::unique_ptr<Common::DynamicCaster> addon) override { Addons.push_back(std::move(addon)); }

  /// Runs the add-ons in turn, until one fails.
  int Run(const std::vector<std::string>& arguments)
  {
    if (Addons.empty())
      throw std::runtime_error("the module registered no add-on");
    for (const auto& object : Addons)
    {
      auto* addon = object ? Common::CastTo<Core::Addon>(*object) : nullptr;
      if (!addon)
        throw std::runtime_error("the module registered something that is no add-on");
      std::fprintf(stderr, "module loaded: %s\n", addon->GetName());
      addon->SetHostContext({&Provider, static_cast<uint32_t>(StandIn::GetTraceLevel())});
      if (const int status = addon->Run(arguments); status != 0)
        return status;
    }
    return 0;
  }

private:
  NoFurtherModules Provider;
  std::vector<std::unique_ptr<Common::DynamicCaster>> Addons;
};

int Fail(const std::string& reason)
{
  std::fprintf(stderr, "korvane-host: %s\n", reason.c_str());
  return Failure;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2 || argv[1][0] == '-')
  {
    std::fputs("usage: korvane-host MODULE [ARGUMENTS]\n", stderr);
    return WrongUsage;
  }

  // Without a slash, dlopen would search the library path instead of opening the file that was named.
  const std::string name = argv[1];
  const std::string path = name.find('/') == std::string::npos ? "./" + name : name;
  const Common::Owned<void, dlclose> module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module)
    return Fail(dlerror());
  dlerror();
  void* entry = dlsym(module.get(), "LoadAddons");
  if (!entry)
  {
    // A symbol whose value is 0 is found without an error, and is no function either.
    const char* why = dlerror();
    return Fail(why ? why : name + " has no entry point: its LoadAddons is 0");
  }

  // Add-ons and what they throw hold the module's code, so both are gone before it is unloaded.
  try
  {
    Host host;
    reinterpret_cast<decltype(&LoadAddons)>(entry)(&host);
    return host.Run({argv + 2, argv + argc});
  }
  catch (const Common::Error& error)
  {
    return Fail(StandIn::DescribeError(error));
  }
  catch (const std::exception& exception)
  {
    return Fail(exception.what());
  }
}
