#include <support/errors.h>
#include <support/trace_log.h>

#include <addons/addon.h>

namespace
{

using namespace Testing;

struct Greeter
{
  virtual ~Greeter() = default;
};

struct GreetingAddon final : Core::AddonImpl, Greeter
{
  GreetingAddon() { AddInterface<Greeter>(this); }
  const char* GetName() const override { return "greeting"; }
  int Run(const std::vector<std::string>&) override { return 0; }
};

struct Provider final : Core::AddonLoaderProvider
{
  std::shared_ptr<Core::AddonsLoader> GetLoader() override { return nullptr; }
};

TEST(Addon, IsCastToTheInterfacesInItsOwnTable)
{
  GreetingAddon addon;
  Common::DynamicCaster& object = addon;
  EXPECT_EQ(Common::CastTo<Greeter>(object), &addon);
  EXPECT_EQ(object.Cast("PN4Core5AddonE"), static_cast<Core::Addon*>(&addon));
  EXPECT_FALSE(object.Cast(nullptr) || object.Cast("") || Common::CastTo<Provider>(object));

  Common::DynamicCasterImpl other;
  EXPECT_EQ(Common::CastTo<Greeter>(other), nullptr);
}

TEST(Addon, TakesTheProviderAndTheTraceLevelFromTheHost)
{
  using Client = Core::AddonLoaderProviderClient;
  EXPECT_THAT(Client::GetInstance().GetLoader()->LoadModule(),
              testing::AllOf(FailsWith(0xC10001), RaisedAt("LoadModule", 35)));

  static Provider first;
  static Provider second;
  GreetingAddon addon;
  addon.SetHostContext({&first, 2});
  addon.SetHostContext({&first, 2});
  EXPECT_THAT(TakeAssertions(), testing::IsEmpty());
  addon.SetHostContext({&second, 4});
  EXPECT_THAT(TakeAssertions(), testing::ElementsAre(testing::EndsWith("impl/loader_provider_client, line 79")));
  EXPECT_EQ(&Client::GetInstance(), &second);

  const TraceLog log(false);
  Common::TraceText(3, 0, 0, u"dropped");
  Common::TraceText(4, 0, 0, u"kept");
  EXPECT_THAT(log.Records(), testing::ElementsAre(TraceRecord{4, 0, 0, "kept"}));
}

} // namespace
