/*
 * Opens the resource module and its "resource.xml" on first use and shares the two handles through
 * atomics. GetResourceString goes through GetResourceLoader, which in turn needs
 * GetResourceModule. The module is obtained before the loader's exit handler is registered, so at
 * exit the loader is closed first.
 */
#include <common/environment.h>

#include <common/owned.h>
#include <common/source_unit.h>

#include <atomic>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/xml_resource"};

constinit std::atomic<ResourceApi::ModuleHandle*> ResourceModule = nullptr;
constinit std::atomic<ResourceApi::XmlHandle*> ResourceLoader = nullptr;

void CloseResourceModule()
{
  ResourceApi::CloseModule(ResourceModule.exchange(nullptr));
}

void CloseResourceLoader()
{
  ResourceApi::CloseXml(ResourceLoader.exchange(nullptr));
}

bool OpenResourceLoader()
{
  ResourceLoader = ResourceApi::OpenXml(GetResourceModule(), "resource.xml");
  if (!Unit.Assert(ResourceLoader != nullptr, "ResourceLoader", 25))
    return false;
  static const ScopeExit atExit(CloseResourceLoader);
  return true;
}

} // namespace

ResourceApi::ModuleHandle* GetResourceModule()
{
  if (auto* stored = ResourceModule.load())
    return stored;
  // This lets the host set its resources up, which may lead it back here.
  ResourceApi::OpenModule(nullptr);
  if (auto* stored = ResourceModule.load())
    return stored;

  Owned<ResourceApi::ModuleHandle, ResourceApi::CloseModule> opened(ResourceApi::OpenModule(GetModulePath().c_str()));
  ResourceApi::ModuleHandle* stored = nullptr;
  // If another thread stored its module first, the exchange puts that handle in stored, and opened
  // closes the duplicate. If the open failed, stored is still null.
  if (!opened || !ResourceModule.compare_exchange_strong(stored, opened.get()))
    return stored;
  static const ScopeExit atExit(CloseResourceModule);
  return opened.release();
}

ResourceApi::XmlHandle* GetResourceLoader()
{
  // A failed open is not retried: later calls return the null left in ResourceLoader.
  [[maybe_unused]] static const bool opened = OpenResourceLoader();
  return ResourceLoader;
}

const char* GetResourceString(const char* name)
{
  return ResourceApi::GetXmlString(GetResourceLoader(), name);
}

} // namespace Common
