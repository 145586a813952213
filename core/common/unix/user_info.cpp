#include <common/user_info.h>

#include <common/mutex.h>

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
  std::map<uint32_t, UserInfo> Users;
};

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

  static UserCache cache;
  const ScopedLock lock(cache.Guard);
  if (const auto cached = cache.Users.find(uid); cached != cache.Users.end() && !bypassCache)
    info = cached->second;
  else
  {
    LookupUserInfo(uid, info);
    cache.Users.insert_or_assign(uid, info);
  }
  return info.Uid != UserInfo::NO_ID || !info.Name.empty();
}

} // namespace Common
