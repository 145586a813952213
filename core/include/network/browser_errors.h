// Why a connection to a computer fails. Several share a code, and their messages tell them apart.
#pragma once

#include <network/errors.h>

namespace Network
{

// The request does not fit what the computer announced.
inline constexpr Common::CodedMessage COMPUTER_WITHOUT_ADDRESS{0x30431, 8915};
inline constexpr Common::CodedMessage COMPONENT_NOT_OFFERED{0x30431, 8917};
inline constexpr Common::CodedMessage COMPONENT_VERSION_MISMATCH{0x30431, 8919};

// The way to the agent.
inline constexpr Common::CodedMessage TCP_CONNECT_FAILED{NETWORK_ERROR, 8903};
inline constexpr Common::CodedMessage NO_DELAY_FAILED{NETWORK_ERROR, 8913};
inline constexpr Common::CodedMessage BAD_CONNECT_REPLY{0x30001, 8922};
inline constexpr Common::CodedMessage CHANNEL_OPEN_FAILED{0x30003, 8910};
inline constexpr Common::CodedMessage PROTOCOL_UNAVAILABLE{0x30422, 8918};

// The two sides' encryption policies do not agree.
inline constexpr Common::CodedMessage SERVER_LACKS_CERTIFICATE_AUTHENTICATION{0x30412, 8906};
inline constexpr Common::CodedMessage ENCRYPTION_NOT_AVAILABLE{0x30412, 8907};
inline constexpr Common::CodedMessage SERVER_WITHOUT_ENCRYPTION{0x30412, 8908};
inline constexpr Common::CodedMessage SERVER_CANNOT_START_CERTIFICATE_TLS{0x30412, 8909};
inline constexpr Common::CodedMessage SERVER_REQUIRES_CERTIFICATE_AUTHENTICATION{0x30412, 8920};
inline constexpr Common::CodedMessage SERVER_REQUIRES_ENCRYPTION{0x30412, 8921};

/// The agent did not accept the request. Where other credentials might have helped, one of the next two is the reason.
inline constexpr Common::CodedMessage ACCESS_DENIED{0x40014, 8900};
inline constexpr Common::CodedMessage NO_CREDENTIALS_GIVEN{0x30436, 8900};
inline constexpr Common::CodedMessage NO_CREDENTIALS_CALLBACK{0x30437, 8900};

} // namespace Network
