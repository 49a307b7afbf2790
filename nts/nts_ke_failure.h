// Why a key exchange (NTS-KE, RFC 8915 section 4) gave no keys and cookies:
// one value for each way it fails, from the connection through TLS and the
// certificate to the server's records, so a caller can tell the user what to
// do and a test can tell the cases apart.
#pragma once

#include <string>
#include <string_view>

namespace pendrake {

enum class NtsKeFailure {
  // Reaching the server.
  kNameNotResolved,  // the name has no address
  kPortClosed,       // every address refused the connection
  kUnreachable,      // no address could be connected to for another reason
  kTimedOut,         // no whole answer within the session's own time limit
  // TLS and the certificate.
  kNotNtsKe,                 // the handshake failed, or ended without TLS 1.3 and ALPN "ntske/1"
  kCaFileUnusable,           // the CA file given holds no certificate
  kCertificateNotTrusted,    // the chain does not lead to a trusted CA
  kCertificateNameMismatch,  // trusted, but issued for another name or address
  kCertificateNotYetValid,   // a plausible local clock reads before the chain's notBefore
  kCertificateExpired,       // a plausible local clock reads after the chain's notAfter
  kTlsFailed,                // the TLS library failed to set up or to export the keys
  kConnectionClosed,         // the connection ended before a whole response
  // The server's response.
  kResponseTooLong,        // longer than any server sends (16384 bytes)
  kMalformedResponse,      // not whole records ending in one critical, empty End of Message
  kErrorRecord,            // the server sent an Error record
  kWarningRecord,          // the server sent a Warning record
  kUnknownCriticalRecord,  // a critical record of a type this client does not know
  kNoCommonProtocol,       // no NTPv4 in the Next Protocol Negotiation record
  kNoCommonAead,           // no AEAD_AES_SIV_CMAC_256 in the AEAD Algorithm Negotiation record
  kNoCookies,              // no cookie this client can use
  kBadServerRecord,        // the NTPv4 Server Negotiation record is no name or address
  kBadPortRecord,          // the NTPv4 Port Negotiation record is no port
};

// The failure in one English line without a full stop, e.g. "the server's
// certificate is not trusted".
std::string_view NtsKeFailureText(NtsKeFailure failure);

// A failure with what more is known: the TLS library's words, a record's
// code, the errno of a connection.
struct NtsKeProblem {
  NtsKeFailure failure;
  std::string detail;  // may be empty

  friend bool operator==(const NtsKeProblem&, const NtsKeProblem&) = default;
};

// "<reason>" or "<reason> (<detail>)".
std::string NtsKeProblemText(const NtsKeProblem& problem);

}  // namespace pendrake
