// The failures of TLS, certificates and certificate stores. They are thrown as Common::Error.
#pragma once

#include <network/errors.h>

namespace Network
{

// Codes whose records carry no message from the table.
inline constexpr uint32_t CERT_NOTHING_TO_READ = 0x303E9;
inline constexpr uint32_t CERT_BIO_FAILED = 0x303EB;
inline constexpr uint32_t CERT_DECODE_FAILED = 0x303EC;
inline constexpr uint32_t CERT_NO_PRIVATE_KEY = 0x303F0;
inline constexpr uint32_t CERT_EXPORT_FAILED = 0x303F5;
inline constexpr uint32_t CERT_COPY_FAILED = 0x303F6;
inline constexpr uint32_t CERT_STORE_OPEN_FAILED = 0x303F9;
inline constexpr uint32_t CERT_STORE_CREATE_FAILED = 0x303FA;
inline constexpr uint32_t CERT_KEY_TYPE_UNKNOWN = 0x303FC;
inline constexpr uint32_t CERT_KEY_EXPORT_FAILED = 0x303FD;
/// Also for an address or a file name that is missing or cannot be used.
inline constexpr uint32_t URI_INVALID = 0x30406;
/// Only traced: the peer was accepted although OpenSSL had found fault with its certificate.
inline constexpr uint32_t SSL_VERIFY_RESULT = 0x30408;
/// An entry of OpenSSL's error queue. These come first in a chain, and the operation that failed is its last reason.
inline constexpr uint32_t SSL_LIBRARY_ERROR = 0x30411;
inline constexpr uint32_t SSL_CONNECTION_FAILED = 0x30412;

inline constexpr Common::CodedMessage CERT_INSTALL_CERTIFICATE_FAILED{0x307D1, 3270};
inline constexpr Common::CodedMessage CERT_INSTALL_KEY_FAILED{0x307D2, 3271};

inline constexpr Common::CodedMessage SSL_CERTIFICATE_NOT_FOUND{0x303F3, 3273};
inline constexpr Common::CodedMessage SSL_POLICY_NEEDS_CREDENTIALS{0x303F3, 3274};
inline constexpr Common::CodedMessage SSL_POLICY_NOT_SUPPORTED{0x303F3, 3275};

inline constexpr Common::CodedMessage SSL_CERTIFICATE_MISSING{0x3041B, 5322};
inline constexpr Common::CodedMessage SSL_USE_CERTIFICATE_FAILED{0x3041B, 5328};
inline constexpr Common::CodedMessage SSL_USE_PRIVATE_KEY_FAILED{0x3041C, 5329};
inline constexpr Common::CodedMessage SSL_PRIVATE_KEY_MISMATCH{0x3041D, 5323};

inline constexpr Common::CodedMessage SSL_CIPHER_SETUP_FAILED{SSL_CONNECTION_FAILED, 5321};
inline constexpr Common::CodedMessage SSL_CIPHER_LIST_FAILED{SSL_CONNECTION_FAILED, 5324};
inline constexpr Common::CodedMessage SSL_CONNECT_FAILED{SSL_CONNECTION_FAILED, 8926};

inline constexpr Common::CodedMessage SSL_DH_KEY_FAILED{NETWORK_ERROR, 3521};
inline constexpr Common::CodedMessage SSL_DH_PARAMETERS_FAILED{NETWORK_ERROR, 3522};
inline constexpr Common::CodedMessage SSL_BIO_FAILED{NETWORK_ERROR, 5325};
inline constexpr Common::CodedMessage SSL_NEW_FAILED{NETWORK_ERROR, 8927};
inline constexpr Common::CodedMessage SSL_SESSION_EXPORT_FAILED{NETWORK_ERROR, 8928};

} // namespace Network
