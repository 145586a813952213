/*
 * Holds the lock shared by all engines and records, the order of computers, and the record of a
 * single computer. A record's identity and settings are fixed when it is made, while its login and
 * session groups change under the lock. Session groups are found by a digest of the credentials
 * and then by group number.
 */
#include "computer.h"

#include <common/bytes.h>
#include <common/fork.h>
#include <common/md5.h>
#include <common/text.h>

#include <cstdio>

namespace Network
{

// Being constinit, the lock is ready before any static constructor in another unit could take it.
constinit Common::RecursiveLock BrowserLock;
const Common::ForkHandling BrowserLockAtFork(BrowserLock, Common::LockRank::Browser);

int CompareComputerRecords(const ComputerKey& a, const ComputerKey& b)
{
  // This stops at the end of the shorter name, so "AB" against "ABC" finds no differing unit and
  // the lengths decide.
  const auto [left, right] = std::mismatch(a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end());
  if (left != a.Name.end() && right != b.Name.end())
    return *left < *right ? -1 : 1;
  // A reply gives the length of a name in 16 bits.
  if (a.Name.size() != b.Name.size())
    return static_cast<int>(a.Name.size()) - static_cast<int>(b.Name.size());
  // The difference of two 32-bit ids may not fit an int, so they are compared instead: 0 against
  // 0xFFFFFFFF gives -1.
  return (a.ComputerId > b.ComputerId) - (a.ComputerId < b.ComputerId);
}

// A listener whose tag is 0 is stored as null.
ComputerIdentifierPrivateData::ComputerIdentifierPrivateData(const ComputerKey& key,
                                                             const ComputerBrowserConfig& config,
                                                             std::weak_ptr<ComputerBrowserPrivateData> owner)
  : Name(key.Name), ComputerId(key.ComputerId), ServiceName(config.ServiceName),
    Encryption(config.Encryption), SessionListener{config.SessionListenerTag != 0 ? config.SessionListener : nullptr,
                                                   config.SessionListenerTag},
    Owner(std::move(owner))
{}

Credentials ComputerIdentifierPrivateData::GetCredentials() const
{
  const Common::ScopedLock lock(BrowserLock);
  return Login;
}

SessionGroupElement& ComputerIdentifierPrivateData::GetSessionGroupElement(const Credentials& credentials,
                                                                           uint16_t group)
{
  // The digest needs nothing shared, so it is made before the lock is taken.
  const String key = SessionGroupKey(credentials);
  const Common::ScopedLock lock(BrowserLock);
  // The first request for a pair creates its element. Later insertions into a std::map leave the
  // reference valid after the lock is released.
  return SessionGroups[key][group];
}

String SessionGroupKey(const Credentials& credentials)
{
  Common::ByteWriter input;
  // The separator keeps "ab" with "c" apart from "a" with "bc". Without a user name, the password
  // alone is hashed.
  if (!credentials.UserName.empty())
    input.WriteUtf16(credentials.UserName).Write<char>('\r');
  input.WriteUtf16(credentials.Password);

  Common::Md5Context context;
  Common::Md5Digest digest;
  Common::Md5Init(context);
  Common::Md5Update(context, input.View().data(), input.Size());
  Common::Md5Final(context, digest);

  String key;
  for (const uint8_t byte : digest)
  {
    char piece[sizeof "0xff"];
    // Bytes are not padded: 5 becomes "0x5", 171 "0xab" and 0 just "0". The longest piece fills
    // the buffer exactly, with its NUL.
    std::snprintf(piece, sizeof piece, "%#x", byte);
    key += Common::WidenNarrowText(piece);
  }
  return key;
}

} // namespace Network
