/*
 * Finds out once whether OpenSSL accepts the anonymous Diffie-Hellman suites, and adapts tests to
 * a library that does not. With those suites the other two functions change nothing. Without them,
 * one writes settings for encryption with certificates and the other rewrites an expected text to
 * match.
 */
#include "tls_library.h"

#include "files.h"

#include <common/owned.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace Testing
{

bool HasAnonymousSuites()
{
  static const bool has = [] {
    const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_method()));
    if (!context)
      throw std::runtime_error("OpenSSL could not make a context");
    // Higher security levels bar suites without authentication, which would hide what the library
    // has.
    SSL_CTX_set_security_level(context.get(), 0);
    const bool offered = SSL_CTX_set_cipher_list(context.get(), "ADH-AES128-SHA:ADH-AES256-SHA") == 1;
    // A refused list leaves an entry in this thread's error queue, where a later TLS call could
    // take it for its own.
    ERR_clear_error();
    return offered;
  }();
  return has;
}

void StoreWorkingEncryption()
{
  if (HasAnonymousSuites())
    return;
  const char* inSandbox = std::getenv("KORVANE_IN_SANDBOX");
  if (!inSandbox || std::string_view(inSandbox) != "1")
    throw std::runtime_error("the machine's settings are written only in the sandbox");
  WriteFile("/etc/Korvane/Encryption.config", "<registry name='Encryption'><key name='Client'>"
                                              "<value name='CertificateAuthentication' type='TString'>\"2\"</value>"
                                              "<value name='TrustSelfSigned' type='TString'>\"1\"</value>"
                                              "</key></registry>");
}

std::string OnThisLibrary(std::string road)
{
  if (HasAnonymousSuites())
    return road;
  constexpr std::string_view digits = "0123456789ABCDEF";
  // Requiring certificates and trusting a self-signed one are bits 0x40 and 0x04 of the client's options.
  constexpr std::string_view options = "options ";
  for (size_t at = road.find(options); at != std::string::npos; at = road.find(options, at + 1))
  {
    for (size_t digit = at + options.size(); digit < std::min(at + options.size() + 2, road.size()); ++digit)
    {
      // Sets bit 4 in both hexadecimal digits, so "00" becomes "44" and "A0" becomes "E4". Any
      // other character stays as it is.
      if (const size_t value = digits.find(road[digit]); value != std::string::npos)
        road[digit] = digits[value | 4];
    }
  }
  const std::pair<std::string_view, std::string_view> replacements[] = {
    {"query 00", "query 01"},
    {"TLS ADH-AES128-SHA", "TLS TLS_AES_256_GCM_SHA384"},
    {"TLS ADH-AES256-SHA", "TLS TLS_AES_256_GCM_SHA384"},
  };
  for (const auto& [from, to] : replacements)
  {
    // Goes on behind the inserted text, whose length may differ from the old one, so that a
    // replacement is not searched again.
    for (size_t at = road.find(from); at != std::string::npos; at = road.find(from, at + to.size()))
      road.replace(at, from.size(), to);
  }
  return road;
}

} // namespace Testing
