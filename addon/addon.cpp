// The module's add-on: the piece to replace with your own.
#include <addons/addon.h>
#include <common/trace.h>

namespace
{

class KorvaneAddon final : public Core::AddonImpl
{
public:
  const char* GetName() const override { return "korvane"; }

  int Run(const std::vector<std::string>& arguments) override
  {
    if (!arguments.empty())
      return 2;
    Common::TraceText(3, 0, 0, u"The add-on is loaded.");
    return 0;
  }
};

} // namespace

void Core::CreateAddons(Module&, HostController* host)
{
  host->RegisterAddon(std::make_unique<KorvaneAddon>());
}
