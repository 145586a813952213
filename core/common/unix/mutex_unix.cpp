#include <common/mutex.h>

#include <common/source_unit.h>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/unix/mutex_unix"};

} // namespace

void Mutex::Unlock()
{
  Unit.Assert(pthread_mutex_unlock(&Handle) == 0, "ret == 0 && \"Probably unlock from non-owner thread!\"", 51);
}

} // namespace Common
