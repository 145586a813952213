// What an add-on is, and how a module hands its add-ons to the host. A whole module:
//
//   struct Hello : Core::AddonImpl
//   {
//     const char* GetName() const override { return "hello"; }
//     int Run(const std::vector<std::string>&) override { return std::puts("Hello!") < 0; }
//   };
//
//   void Core::CreateAddons(Module&, HostController* host) { host->RegisterAddon(std::make_unique<Hello>()); }
//
// Build it with the CMake function korvane_add_module.
#pragma once

#include <addons/loader.h>
#include <common/dynamic_caster.h>
#include <host/controller.h>

#include <string>
#include <vector>

namespace Core
{

/// What the host tells each add-on before it runs it.
struct AddonContext
{
  AddonLoaderProvider* Provider; ///< The host's, and the same for the whole process.
  uint32_t TraceLevel;
};

class Addon : public virtual Common::DynamicCaster
{
public:
  ~Addon() override = default;
  void* Cast(const char* typeName) override = 0;

  virtual const char* GetName() const = 0;
  /// Does the add-on's work and returns its exit status. It may throw Common::Error.
  virtual int Run(const std::vector<std::string>& arguments) = 0;

  virtual void SetHostContext(const AddonContext& context) = 0;
};

/// The base of add-ons. It answers Cast for Core::Addon; offer further interfaces with AddInterface.
class AddonImpl : public Addon, public Common::DynamicCasterImpl
{
public:
  AddonImpl() { AddInterface<Addon>(this); }

  void* Cast(const char* typeName) override { return DynamicCasterImpl::Cast(typeName); }
  /// Stores the provider for the process, and makes the host's level the trace threshold.
  void SetHostContext(const AddonContext& context) override;
};

/// Stands for the module while it is being loaded.
class Module : Common::NonCopyable
{
public:
  ~Module() override = default;
};

/// The module's add-on factory, which you define: it registers each add-on with `host`. Tracing already works.
void CreateAddons(Module& module, HostController* host);

} // namespace Core

/// The module's only export, which the host calls once. Connects tracing, runs the loading triggers and then the
/// factory; what these throw reaches the host.
extern "C" [[gnu::visibility("default")]] void LoadAddons(Core::HostController* host);
