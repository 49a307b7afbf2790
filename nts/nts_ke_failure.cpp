/*
 * Turns key exchange failures into text for a user. NtsKeProblemText starts from the fixed
 * sentence NtsKeFailureText gives and adds the problem's own detail when there is one. The fixed
 * sentences are string literals, so the views returned stay valid for the whole run, while the
 * combined text is a new string the caller owns.
 */
#include "nts/nts_ke_failure.h"

namespace pendrake {

std::string_view NtsKeFailureText(NtsKeFailure failure) {
  // There is no default case, so a compiler that checks switches over enumerations can point out a
  // new enumerator that has no text here.
  switch (failure) {
    case NtsKeFailure::kNameNotResolved:
      return "the server's name does not resolve to an address";
    case NtsKeFailure::kPortClosed:
      return "the server refused the connection: nothing listens on its NTS-KE port";
    case NtsKeFailure::kUnreachable:
      return "the server could not be reached";
    case NtsKeFailure::kTimedOut:
      return "the server did not complete the key exchange in time";
    case NtsKeFailure::kNotNtsKe:
      return "the server does not speak NTS-KE (TLS 1.3 with ALPN ntske/1)";
    case NtsKeFailure::kCaFileUnusable:
      return "the CA file holds no usable certificate";
    case NtsKeFailure::kCertificateNotTrusted:
      return "the server's certificate is not trusted";
    case NtsKeFailure::kCertificateNameMismatch:
      return "the server's certificate is for another name or address";
    case NtsKeFailure::kCertificateNotYetValid:
      return "the server's certificate is not valid yet by the local clock";
    case NtsKeFailure::kCertificateExpired:
      return "the server's certificate has expired by the local clock";
    case NtsKeFailure::kTlsFailed:
      return "the TLS session failed";
    case NtsKeFailure::kConnectionClosed:
      return "the server closed the connection before its whole response";
    case NtsKeFailure::kResponseTooLong:
      return "the server's response is longer than an NTS-KE message may be";
    case NtsKeFailure::kMalformedResponse:
      return "the server's response is not a well-formed NTS-KE message";
    case NtsKeFailure::kErrorRecord:
      return "the server answered with an NTS-KE error";
    case NtsKeFailure::kWarningRecord:
      return "the server answered with an NTS-KE warning";
    case NtsKeFailure::kUnknownCriticalRecord:
      return "the server's response holds a critical record this client does not know";
    case NtsKeFailure::kNoCommonProtocol:
      return "the server does not offer NTPv4 over NTS";
    case NtsKeFailure::kNoCommonAead:
      return "the server and this client have no AEAD algorithm in common";
    case NtsKeFailure::kNoCookies:
      return "the server's response holds no usable cookie";
    case NtsKeFailure::kBadServerRecord:
      return "the server named its NTP server with something that is no name or address";
    case NtsKeFailure::kBadPortRecord:
      return "the server named its NTP port with something that is no port";
  }
  // Reached only by a value that matches no enumerator, which a cast can produce; without this
  // return the function would end without a value, which is undefined behaviour.
  return "the key exchange failed";
}

std::string NtsKeProblemText(const NtsKeProblem& problem) {
  std::string text(NtsKeFailureText(problem.failure));
  // With kErrorRecord and the detail "code 1, bad request" the text becomes "the server answered
  // with an NTS-KE error (code 1, bad request)"; an empty detail leaves no bare parentheses
  // behind.
  if (!problem.detail.empty())
    text += " (" + problem.detail + ")";
  return text;
}

}  // namespace pendrake
