// What the machine's TLS library can speak. A hardened libssl may leave out finite-field Diffie-Hellman key exchange,
// and with it every anonymous (ADH) and DHE suite, which the default encryption uses. Tests of those suites then skip,
// and every other test goes the way that still works: encryption with certificates.
//
//   TEST(Handshake, AnonymousModeChoosesItsSuite)
//   {
//     SKIP_WITHOUT_ANONYMOUS_SUITES();
//     ...
#pragma once

#include <string>

namespace Testing
{

/// Whether the libssl that the module links offers the anonymous Diffie-Hellman suites of cipher mode 1.
bool HasAnonymousSuites();

/// Why a test of those suites does not run.
inline constexpr const char* WithoutAnonymousSuites = "this libssl has no finite-field Diffie-Hellman key exchange";

/// Where the library lacks the anonymous suites, writes the machine's settings that choose encryption with
/// certificates and trust a self-signed one, as the agent then shows. For the sandbox's /etc alone.
void StoreWorkingEncryption();

/// `road`, what an agent sees of the default encryption, as it goes with certificates where the library lacks the
/// anonymous suites: the client requires certificates and trusts a self-signed one, and TLS 1.3 is spoken.
std::string OnThisLibrary(std::string road);

} // namespace Testing

#define SKIP_WITHOUT_ANONYMOUS_SUITES()                                                                                \
  if (!Testing::HasAnonymousSuites())                                                                                  \
  GTEST_SKIP() << Testing::WithoutAnonymousSuites
