/*
 * Looks up the system's account record for a uid and keeps the answers in a process-wide map
 * guarded by one mutex. GetUserInfo consults the map first and otherwise runs LookupUserInfo,
 * whose result replaces the entry. Once the map's destructor has run, calls go straight to the
 * system.
 */
#include <common/user_info.h>

#include <common/fork.h>
#include <common/mutex.h>
#include <common/types.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Common
{
namespace
{

constinit std::atomic<bool> CacheDestroyed = false;

struct UserCache
{
  ~UserCache() { CacheDestroyed = true; }

  Mutex Guard;
  const ForkHandling GuardAtFork{Guard, LockRank::UserCache};
  std::map<uint32_t, UserInfo> Users;
};

// Not made on first use, so that its fork handling is there before any thread takes its lock.
OUTLIVES_STATICS UserCache Cache;

const char* OrEmpty(const char* text)
{
  return text ? text : "";
}

} // namespace

UserInfo::UserInfo(const passwd* entry)
{
  if (!entry)
    return;
  Uid = entry->pw_uid;
  Gid = entry->pw_gid;
  Name = OrEmpty(entry->pw_name);
  Gecos = OrEmpty(entry->pw_gecos);
  Home = OrEmpty(entry->pw_dir);
  Shell = OrEmpty(entry->pw_shell);
}

bool LookupUserInfo(uint32_t uid, UserInfo& info)
{
  constexpr size_t largestToDouble = 1 << 20;
  const auto suggested = static_cast<size_t>(sysconf(_SC_GETPW_R_SIZE_MAX));
  // A sysconf result of -1 becomes a huge size_t and so falls back to 16384, as 0 does. Doubling
  // from there stops at 2097152, the first size above largestToDouble.
  std::vector<char> buffer(suggested >= 1 && suggested <= largestToDouble ? suggested : 16384);

  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() <= largestToDouble)
    buffer.resize(buffer.size() * 2);
  info = UserInfo(found);
  return found != nullptr;
}

bool GetUserInfo(uint32_t uid, UserInfo& info, bool bypassCache)
{
  if (CacheDestroyed)
    return LookupUserInfo(uid, info);

  const ScopedLock lock(Cache.Guard);
  if (const auto cached = Cache.Users.find(uid); cached != Cache.Users.end() && !bypassCache)
    info = cached->second;
  else
  {
    // Misses are stored too, so an unknown uid is not looked up again until a caller sets
    // bypassCache.
    LookupUserInfo(uid, info);
    Cache.Users.insert_or_assign(uid, info);
  }
  return info.Uid != UserInfo::NO_ID || !info.Name.empty();
}

} // namespace Common
