// A module that shows on standard output what happens to it, and does what its argument says.
#include <addons/addon.h>
#include <addons/controller.h>
#include <common/environment.h>
#include <common/text.h>
#include <common/trace.h>

#include <cerrno>
#include <cstdio>

namespace
{

constexpr Common::SourceUnit Unit{"sample"};

class Trigger final : public Core::AddonLoadingTrigger
{
public:
  explicit Trigger(const char* name) : Name(name) {}
  ~Trigger() override { std::printf("%s destroyed\n", Name); }

  void Load(Core::HostController* host, const std::shared_ptr<AddonLoadingTrigger>& self) override
  {
    std::printf("%s %s\n", Name, host && self.get() == this ? "loaded" : "got wrong arguments");
  }

private:
  const char* const Name;
};

[[gnu::constructor]] void RegisterTriggers()
{
  Core::GetAddonController().Register(std::make_unique<Trigger>("first"));
  Core::GetAddonController().Register(nullptr);
  Core::GetAddonController().Register(std::make_unique<Trigger>("second"));
}

class Sample final : public Core::AddonImpl
{
public:
  const char* GetName() const override { return "sample"; }

  int Run(const std::vector<std::string>& arguments) override
  {
    const std::string& task = arguments.at(0);
    if (task == "throw")
      throw Common::Error(Common::CodedMessage(0x40011, 7343), Unit.At(12)).AddPosixError(ENOENT);
    if (task == "trace")
    {
      Common::TraceNarrowText(1, 0x10003, 0x20009, "\xE9");
      Common::TraceText(0, 0, 0, u"too low");
      Common::TraceError(4, Common::Error(0x30002, "refused", Unit.At(34)));
      Unit.Assert(false, "sane", 56);
    }
    if (task == "whereabouts")
      std::printf("%s %s\n", Common::ToUtf8(Common::GetModulePath()).c_str(), Common::GetResourceString("ProductName"));
    return 0;
  }
};

} // namespace

void Core::CreateAddons(Module&, HostController* host)
{
  std::puts("factory");
  host->RegisterAddon(std::make_unique<Sample>());
}
