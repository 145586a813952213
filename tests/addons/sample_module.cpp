// A module that shows on standard output what happens to it, and does what its argument says.
#include <addons/addon.h>
#include <addons/controller.h>
#include <common/bytes.h>
#include <common/environment.h>
#include <common/error_bytes.h>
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
    if (task == "received")
    {
      // As a trace line quotes what a peer named.
      Common::TraceText(4, 3, 9, u"named \x1B[2J\r\u009B");
      // As another process might send it.
      constexpr char sent[] = "\x01"
                              "\x01\0\0\0"
                              "\0\0\0\0\0\0\0\0"
                              "a\x1B[2J\rb\x08\x7F\xC2\x9B\0"
                              "p\n\0Ac\x1B\0"
                              "$file\0Af\r\0"
                              "\0";
      const Common::ByteView bytes = Common::AsBytes(sent, sizeof(sent) - 1);
      Common::Error error;
      Common::DeserializeError(error, bytes.data(), static_cast<uint32_t>(bytes.size()));
      throw error;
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
