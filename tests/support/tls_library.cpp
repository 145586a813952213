#include "tls_library.h"

#include "files.h"

#include <common/owned.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace Testing
{

bool HasAnonymousSuites()
{
  static const bool has = [] {
    const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_method()));
    if (!context)
      throw std::runtime_error("OpenSSL could not make a context");
    SSL_CTX_set_security_level(context.get(), 0);
    const bool offered = SSL_CTX_set_cipher_list(context.get(), "ADH-AES128-SHA:ADH-AES256-SHA") == 1;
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
  // Requiring certificates and trusting a self-signed one are bits 0x40 and 0x04 of the client's options.
  static const std::regex options("options ([0-9A-F])([0-9A-F])");
  std::string result;
  auto last = road.cbegin();
  for (std::sregex_iterator match(road.begin(), road.end(), options), end; match != end; ++match)
  {
    result.append(last, (*match)[0].first);
    const int high = std::stoi((*match)[1].str(), nullptr, 16) | 0x4;
    const int low = std::stoi((*match)[2].str(), nullptr, 16) | 0x4;
    result += "options ";
    result += "0123456789ABCDEF"[high];
    result += "0123456789ABCDEF"[low];
    last = (*match)[0].second;
  }
  result.append(last, road.cend());
  result = std::regex_replace(result, std::regex("query 00"), "query 01");
  return std::regex_replace(result, std::regex("TLS ADH-AES(128|256)-SHA"), "TLS TLS_AES_256_GCM_SHA384");
}

} // namespace Testing
