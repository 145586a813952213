#include <addons/loader.h>

#include <common/fork.h>
#include <common/mutex.h>

namespace Core
{
namespace
{

constexpr Common::SourceUnit Unit{"enterprise/core/addons/impl/loader_provider_client"};

class NullAddonLoader final : public AddonsLoader
{
public:
  Common::Error LoadModule() override { return {ADDON_NULL_LOADER, "Null AddonLoader is being used.", Unit.At(35)}; }
  void UnloadModule() override {}
};

class NullAddonLoaderProvider final : public AddonLoaderProvider
{
public:
  std::shared_ptr<AddonsLoader> GetLoader() override { return std::make_shared<NullAddonLoader>(); }
};

OUTLIVES_STATICS NullAddonLoaderProvider NullProvider;
constinit Common::RecursiveLock ProviderLock;
const Common::ForkHandling ProviderLockAtFork(ProviderLock, Common::LockRank::AddonProvider);
constinit AddonLoaderProvider* Provider = nullptr;

} // namespace

void AddonLoaderProviderClient::SetInstance(AddonLoaderProvider* provider)
{
  const Common::ScopedLock lock(ProviderLock);
  Unit.Assert(!Provider || Provider == provider,
              "!\"AddonLoaderProviderClient: global instance is being set more than once.\"", 79);
  Provider = provider;
}

AddonLoaderProvider& AddonLoaderProviderClient::GetInstance()
{
  const Common::ScopedLock lock(ProviderLock);
  return Provider ? *Provider : NullProvider;
}

} // namespace Core
