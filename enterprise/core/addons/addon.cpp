#include <addons/addon.h>

#include <common/trace.h>

namespace Core
{

void AddonImpl::SetHostContext(const AddonContext& context)
{
  AddonLoaderProviderClient::SetInstance(context.Provider);
  Common::SetTraceThreshold(static_cast<int32_t>(context.TraceLevel));
}

} // namespace Core
