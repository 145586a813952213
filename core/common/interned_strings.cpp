/*
 * Keeps one copy of each distinct text in a mutex-guarded set and returns pointers into it.
 */
#include <common/error_bytes.h>
#include <common/fork.h>
#include <common/mutex.h>

#include <set>

namespace Common
{
namespace
{

struct InternedStrings
{
  Mutex Guard;
  const ForkHandling GuardAtFork{Guard, LockRank::InternedStrings};
  std::set<std::string, std::less<>> Texts;
};

// Static errors point into the pool.
OUTLIVES_STATICS InternedStrings Pool;

} // namespace

const char* InternString(const char* text)
{
  const ScopedLock lock(Pool.Guard);
  const auto kept = Pool.Texts.find(text);
  // Set nodes stay put on later inserts and nothing here erases, so earlier pointers remain valid.
  return (kept != Pool.Texts.end() ? kept : Pool.Texts.emplace(text).first)->c_str();
}

} // namespace Common
