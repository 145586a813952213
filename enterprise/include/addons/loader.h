// The host's service for loading further modules, as add-ons reach it.
#pragma once

#include <common/error.h>
#include <common/types.h>

#include <memory>

namespace Core
{

inline constexpr uint32_t ADDON_NULL_LOADER = 0xC10001;

class AddonsLoader
{
public:
  virtual Common::Error LoadModule() = 0;
  virtual void UnloadModule() = 0;
  virtual ~AddonsLoader() = default;
};

class AddonLoaderProvider : Common::NonCopyable
{
public:
  ~AddonLoaderProvider() override = default;
  virtual std::shared_ptr<AddonsLoader> GetLoader() = 0;
};

/// Keeps the process's provider. Any thread may use it.
class AddonLoaderProviderClient
{
public:
  /// A second, different provider is a safe assertion, and replaces the first.
  static void SetInstance(AddonLoaderProvider* provider);
  /// The host's provider. Until there is one, a provider whose loaders fail with ADDON_NULL_LOADER.
  static AddonLoaderProvider& GetInstance();
};

} // namespace Core
