// The records of NTS Key Establishment (RFC 8915 section 4), which travel
// inside the TLS session: the client's request, the framing that tells when
// the server's response is whole, and a pure reading of that response. No
// TLS, no sockets: tls/nts_ke_session.h carries the bytes.
//
// A record is a 16-bit word (the critical bit 0x8000 and a 15-bit type), a
// 16-bit body length and the body; a message is records up to one End of
// Message record. All numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "nts/nts_ke_failure.h"
#include "nts/nts_keys.h"

namespace pendrake {

inline constexpr std::uint16_t kNtsKePort = 4460;
inline constexpr char kNtsKeAlpn[] = "ntske/1";
// The TLS exporter label and the protocol number of NTPv4 in its context.
inline constexpr char kNtsKeExporterLabel[] = "EXPORTER-network-time-security";
inline constexpr std::uint16_t kNtsNextProtocolNtpV4 = 0;
// What a server sends at most; chrony's limit too.
inline constexpr std::size_t kNtsKeMaxMessageLength = 16384;
// A client keeps at most this many cookies (RFC 8915 section 6).
inline constexpr std::size_t kNtsMaxCookies = 8;
// Cookies this client can carry: whole 32-bit words, so an NTP extension
// field holds one without padding, and no bigger than any server makes them.
inline constexpr std::size_t kNtsMinCookieLength = 12;
inline constexpr std::size_t kNtsMaxCookieLength = 256;

inline constexpr std::uint16_t kNtsKeCriticalBit = 0x8000;
enum class NtsKeRecordType : std::uint16_t {
  kEndOfMessage = 0,
  kNextProtocol = 1,
  kError = 2,
  kWarning = 3,
  kAeadAlgorithm = 4,
  kNewCookie = 5,
  kNtpV4Server = 6,
  kNtpV4Port = 7,
};

// Appends one record to `message`. `body` must be shorter than 65536 bytes.
void AppendNtsKeRecord(std::vector<std::uint8_t>& message, bool critical, std::uint16_t type,
                       std::span<const std::uint8_t> body = {});

// The client's request: Next Protocol Negotiation offering NTPv4, AEAD
// Algorithm Negotiation offering AEAD_AES_SIV_CMAC_256, End of Message; all
// three critical (the first and the last must be; the server must not ignore
// the algorithm either).
std::vector<std::uint8_t> BuildNtsKeRequest();

// How far the bytes received so far make a message.
struct NtsKeMessageScan {
  enum class State {
    kIncomplete,  // no End of Message yet: read on
    kComplete,    // `length` bytes end with an End of Message record
    kMalformed,   // an End of Message record that is not critical or not empty
  };
  State state = State::kIncomplete;
  std::size_t length = 0;
};
NtsKeMessageScan ScanNtsKeMessage(std::span<const std::uint8_t> received);

// What a server's successful response says.
struct NtsKeResponse {
  std::uint16_t aead = kAeadAesSivCmac256;
  std::vector<NtsCookie> cookies;         // 1 to 8, in the order sent
  std::size_t cookies_ignored = 0;        // beyond 8, or of a length this client cannot carry
  std::optional<std::string> ntp_server;  // NTPv4 Server Negotiation: a name or address
  std::optional<std::uint16_t> ntp_port;  // NTPv4 Port Negotiation
};

// Reads one whole response (what ScanNtsKeMessage found complete, nothing
// after it). A problem when the records are malformed, the server sent an
// Error or Warning record or a critical record of an unknown type, did not
// choose NTPv4 and AEAD_AES_SIV_CMAC_256, sent a bad server or port record,
// or no cookie this client can carry. Checks in that order; the problem's
// detail says which record and what it held.
std::variant<NtsKeResponse, NtsKeProblem> ParseNtsKeResponse(std::span<const std::uint8_t> message);

}  // namespace pendrake
