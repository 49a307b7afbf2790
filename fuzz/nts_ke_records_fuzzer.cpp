// Fuzzes the reading of an NTS-KE server's response, as the key-exchange
// session hands it over: the framing that says when the bytes received make a
// whole message, and the parse of that message. Nothing may crash; the
// framing must agree with the parse; and whatever the parse accepts must be
// what a client can use, and read the same when written out again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/server_text.h"
#include "fuzz/fuzz_support.h"
#include "nts/nts_ke_records.h"

namespace pendrake {

namespace {

// `response` written back as records, in the order a server sends them.
std::vector<std::uint8_t> Rewritten(const NtsKeResponse& response) {
  const std::uint8_t protocol[] = {0, kNtsNextProtocolNtpV4};
  const std::uint8_t aead[] = {static_cast<std::uint8_t>(response.aead >> 8),
                               static_cast<std::uint8_t>(response.aead)};
  std::vector<std::uint8_t> message;
  AppendNtsKeRecord(message, true, static_cast<std::uint16_t>(NtsKeRecordType::kNextProtocol),
                    protocol);
  AppendNtsKeRecord(message, true, static_cast<std::uint16_t>(NtsKeRecordType::kAeadAlgorithm),
                    aead);
  for (const NtsCookie& cookie : response.cookies)
    AppendNtsKeRecord(message, false, static_cast<std::uint16_t>(NtsKeRecordType::kNewCookie),
                      cookie);
  if (response.ntp_server)
    AppendNtsKeRecord(message, false, static_cast<std::uint16_t>(NtsKeRecordType::kNtpV4Server),
                      std::span(reinterpret_cast<const std::uint8_t*>(response.ntp_server->data()),
                                response.ntp_server->size()));
  if (response.ntp_port) {
    const std::uint8_t port[] = {static_cast<std::uint8_t>(*response.ntp_port >> 8),
                                 static_cast<std::uint8_t>(*response.ntp_port)};
    AppendNtsKeRecord(message, false, static_cast<std::uint16_t>(NtsKeRecordType::kNtpV4Port),
                      port);
  }
  AppendNtsKeRecord(message, true, static_cast<std::uint16_t>(NtsKeRecordType::kEndOfMessage));
  return message;
}

void CheckUsable(const NtsKeResponse& response) {
  FUZZ_CHECK(response.aead == kAeadAesSivCmac256);
  FUZZ_CHECK(!response.cookies.empty() && response.cookies.size() <= kNtsMaxCookies);
  for (const NtsCookie& cookie : response.cookies)
    FUZZ_CHECK(cookie.size() >= kNtsMinCookieLength && cookie.size() <= kNtsMaxCookieLength &&
               cookie.size() % 4 == 0);
  // RFC 8915 section 4.1.7: an address or a name, without a port, brackets
  // or a zone, which would override the Port record.
  if (response.ntp_server) {
    for (const char c : *response.ntp_server)
      FUZZ_CHECK(c > 0x20 && c < 0x7F);
    const auto read = ReadServerText(*response.ntp_server);
    const auto* text = std::get_if<ServerText>(&read);
    FUZZ_CHECK(text != nullptr && !text->port && text->zone.empty());
    FUZZ_CHECK(response.ntp_server->find_first_of("[]%") == std::string::npos);
  }
  FUZZ_CHECK(!response.ntp_port || *response.ntp_port != 0);
}

void Run(std::span<const std::uint8_t> received) {
  const NtsKeMessageScan scan = ScanNtsKeMessage(received);
  FUZZ_CHECK(scan.length <= received.size());
  const auto whole = ParseNtsKeResponse(received);
  // A response is read only when the framing finds it whole and nothing follows.
  if (std::holds_alternative<NtsKeResponse>(whole))
    FUZZ_CHECK(scan.state == NtsKeMessageScan::State::kComplete && scan.length == received.size());
  if (scan.state != NtsKeMessageScan::State::kComplete)
    return;

  const auto parsed = ParseNtsKeResponse(received.first(scan.length));
  if (const auto* response = std::get_if<NtsKeResponse>(&parsed)) {
    CheckUsable(*response);
    const auto again = ParseNtsKeResponse(Rewritten(*response));
    const auto* reread = std::get_if<NtsKeResponse>(&again);
    FUZZ_CHECK(reread != nullptr);
    FUZZ_CHECK(reread->cookies == response->cookies && reread->ntp_server == response->ntp_server &&
               reread->ntp_port == response->ntp_port && reread->aead == response->aead);
  }
}

}  // namespace

}  // namespace pendrake

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pendrake::Run(std::span(data, size));
  return 0;
}
