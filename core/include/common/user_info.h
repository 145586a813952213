// User accounts, from the passwd database.
#pragma once

#include <cstdint>
#include <string>

struct passwd;

namespace Common
{

struct UserInfo
{
  static constexpr uint32_t NO_ID = 0xFFFFFFFF;

  /// Null gives a user without ids or texts.
  explicit UserInfo(const passwd* entry = nullptr);

  uint32_t Uid = NO_ID;
  uint32_t Gid = NO_ID;
  std::string Name;
  std::string Password; ///< Always empty.
  std::string Gecos;
  std::string Home;
  std::string Shell;
};

/// Asks the database. Returns whether the user has an entry.
bool LookupUserInfo(uint32_t uid, UserInfo& info);

/// The same through a cache that never expires, and that also remembers who has no entry. `bypassCache` asks the
/// database again and refreshes the cache. Any thread may call it, also during exit.
bool GetUserInfo(uint32_t uid, UserInfo& info, bool bypassCache = false);

} // namespace Common
