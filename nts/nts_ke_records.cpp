/*
 * Builds the client's key exchange request and turns the server's answer into either a response or
 * the first problem found. Parsing goes in stages: a scan proves the bytes are whole, the records
 * are split out, the server's Error and Warning records are looked for, and a ResponseReader takes
 * in the rest. The reader needs its calls in order: Read for each record, then Finish, then Take.
 * Records in between are views into the caller's bytes, while the response holds copies.
 */
#include "nts/nts_ke_records.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/server_text.h"
#include "nts/big_endian.h"

namespace pendrake {

namespace {

constexpr std::size_t kRecordHeaderLength = 4;

// One record as a view: `type` has the critical bit already removed, and `body` points into the
// bytes read, so a Record must not outlive them.
struct Record {
  bool critical;
  std::uint16_t type;
  std::span<const std::uint8_t> body;
};

// The record at `at`, or none when its header or body runs past the end.
std::optional<Record> RecordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  // `at` must not be past the end, or this subtraction would wrap. Callers keep to that by
  // advancing only over records already found whole.
  if (bytes.size() - at < kRecordHeaderLength)
    return std::nullopt;
  const std::uint16_t word = ReadBigEndian16(bytes, at);
  const std::size_t length = ReadBigEndian16(bytes, at + 2);
  // The length is compared with what is left after the header, so an empty body at the very end
  // still counts as whole.
  if (bytes.size() - at - kRecordHeaderLength < length)
    return std::nullopt;
  // A first word of 0x8001 gives a critical record of type 1, and 0x0005 a non-critical one of
  // type 5.
  return Record{(word & kNtsKeCriticalBit) != 0,
                static_cast<std::uint16_t>(word & ~kNtsKeCriticalBit),
                bytes.subspan(at + kRecordHeaderLength, length)};
}

bool IsType(const Record& record, NtsKeRecordType type) {
  return record.type == static_cast<std::uint16_t>(type);
}

std::string ErrorCodeText(std::uint16_t code) {
  switch (code) {
    case 0:
      return "code 0, unrecognized critical record";
    case 1:
      return "code 1, bad request";
    case 2:
      return "code 2, internal server error";
  }
  // A code without a known meaning is still reported by its number, so the detail is never lost.
  return "code " + std::to_string(code);
}

// The 16-bit code of an Error or Warning record, in words.
std::string CodeText(const Record& record) {
  // Only a two-byte body can hold a code; for another size the size itself is reported, and
  // nothing is read past a shorter body.
  if (record.body.size() != 2)
    return "a body of " + std::to_string(record.body.size()) + " bytes";
  const std::uint16_t code = ReadBigEndian16(record.body, 0);
  return IsType(record, NtsKeRecordType::kError) ? ErrorCodeText(code)
                                                 : "code " + std::to_string(code);
}

// A host name's labels: letters, digits and inner hyphens, 1 to 63 each, 253
// at most in all, the last not all digits (that would be an address in one of
// inet_aton's old forms, 127.1).
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253)
    return false;
  std::size_t start = 0;
  bool last_all_digits = false;
  // The test is <= so that a trailing dot is caught: for "a." the second pass starts at 2, the
  // size, finds an empty label and refuses the name. Without a trailing dot the last label leaves
  // start one past the size, which ends the loop.
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), [](char c) {
          // The cast is needed because isalnum is undefined for negative values, which a byte
          // above 127 becomes where char is signed.
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        }))
      return false;
    // Overwritten for each label, so only the last one decides: "127.1" is refused, while
    // "1.example" passes.
    last_all_digits = std::all_of(label.begin(), label.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c));
    });
    start = dot + 1;
  }
  return !last_all_digits;
}

// RFC 8915 section 4.1.7: an IPv4 address in dotted decimal, an IPv6 address
// in RFC 4291's text without a zone (and without brackets or a port, which
// would override the Port record), or a fully qualified domain name.
bool IsServerText(std::span<const std::uint8_t> body) {
  // The body has no terminating zero, so the view takes its length from the record.
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // A name is also one SERVER could be: not a number the C library would
  // read as an address (0x7f.0x1).
  return ReadIpv4Text(text) || ReadIpv6Text(text) ||
         (IsHostName(text) && std::holds_alternative<ServerText>(ReadServerText(text)));
}

// Both limits are inclusive and the length must be whole words: 100 bytes pass, 102 do not.
bool IsCarriableCookie(std::span<const std::uint8_t> cookie) {
  return cookie.size() >= kNtsMinCookieLength && cookie.size() <= kNtsMaxCookieLength &&
         cookie.size() % 4 == 0;
}

NtsKeProblem Problem(NtsKeFailure failure, std::string detail = {}) {
  return NtsKeProblem{failure, std::move(detail)};
}

// Reads the records of a response that is known to be whole, one by one,
// into `response`; the first problem met, if any.
class ResponseReader {
 public:
  // Expects Error, Warning and End of Message records to have been taken out by the caller; here
  // they would fall into the default case and be treated as unknown.
  std::optional<NtsKeProblem> Read(const Record& record) {
    switch (static_cast<NtsKeRecordType>(record.type)) {
      case NtsKeRecordType::kNextProtocol:
        return ReadNextProtocol(record);
      case NtsKeRecordType::kAeadAlgorithm:
        return ReadAead(record);
      case NtsKeRecordType::kNewCookie:
        // A cookie of an unusable length, or one beyond the limit, is counted rather than failing
        // the exchange; Finish objects only if no cookie at all was kept.
        if (IsCarriableCookie(record.body) && response_.cookies.size() < kNtsMaxCookies)
          response_.cookies.emplace_back(record.body.begin(), record.body.end());
        else
          ++response_.cookies_ignored;
        return std::nullopt;
      case NtsKeRecordType::kNtpV4Server:
        // The text is validated before it is copied, so ntp_server never holds anything but a name
        // or address that passed IsServerText.
        if (response_.ntp_server || !IsServerText(record.body))
          return Problem(
              NtsKeFailure::kBadServerRecord,
              "a body of " + std::to_string(record.body.size()) + " bytes, or a second record");
        response_.ntp_server = std::string(record.body.begin(), record.body.end());
        return std::nullopt;
      case NtsKeRecordType::kNtpV4Port:
        // The size test comes before the read, so a body shorter than two bytes is refused without
        // being read.
        if (response_.ntp_port || record.body.size() != 2 || ReadBigEndian16(record.body, 0) == 0)
          return Problem(NtsKeFailure::kBadPortRecord, "a body of " +
                                                           std::to_string(record.body.size()) +
                                                           " bytes, port 0, or a second record");
        response_.ntp_port = ReadBigEndian16(record.body, 0);
        return std::nullopt;
      default:
        if (record.critical)
          return Problem(NtsKeFailure::kUnknownCriticalRecord,
                         "record type " + std::to_string(record.type));
        return std::nullopt;  // RFC 8915: an unknown record that is not critical is ignored
    }
  }

  // What must have come once all records are read.
  std::optional<NtsKeProblem> Finish() const {
    // Absence can be judged only after the last record, since Read accepts them in any order. The
    // order of these tests decides which problem is reported when several things are missing.
    if (!next_protocol_seen_)
      return Problem(NtsKeFailure::kMalformedResponse, "no Next Protocol Negotiation record");
    if (!aead_seen_)
      return Problem(NtsKeFailure::kNoCommonAead, "no AEAD Algorithm Negotiation record");
    // The count tells a server that sent no cookies (0 ignored) from one whose cookies were all
    // unusable.
    if (response_.cookies.empty())
      return Problem(NtsKeFailure::kNoCookies,
                     std::to_string(response_.cookies_ignored) + " cookies ignored");
    return std::nullopt;
  }

  // Moves the response out, so this must be the last call on the reader.
  NtsKeResponse Take() { return std::move(response_); }

 private:
  std::optional<NtsKeProblem> ReadNextProtocol(const Record& record) {
    // The request offers a single protocol, so the answer is either empty or one two-byte number.
    // A one-byte body fails the parity test, which keeps the 16-bit read below within the body.
    if (next_protocol_seen_ || !record.critical || record.body.size() > 2 ||
        record.body.size() % 2 != 0)
      return Problem(NtsKeFailure::kMalformedResponse,
                     "a second, non-critical or oversized Next Protocol Negotiation record");
    next_protocol_seen_ = true;
    if (record.body.empty())
      return Problem(NtsKeFailure::kNoCommonProtocol, "the server offers none");
    if (const std::uint16_t protocol = ReadBigEndian16(record.body, 0);
        protocol != kNtsNextProtocolNtpV4)
      return Problem(NtsKeFailure::kNoCommonProtocol,
                     "the server chose protocol " + std::to_string(protocol));
    return std::nullopt;
  }

  std::optional<NtsKeProblem> ReadAead(const Record& record) {
    // Unlike the Next Protocol record, this one is accepted without its critical bit.
    if (aead_seen_ || record.body.size() > 2 || record.body.size() % 2 != 0)
      return Problem(NtsKeFailure::kMalformedResponse,
                     "a second or oversized AEAD Algorithm Negotiation record");
    aead_seen_ = true;
    if (record.body.empty())
      return Problem(NtsKeFailure::kNoCommonAead, "the server offers none");
    // No other algorithm gets past this test, so response_.aead is not assigned and keeps its
    // default, which is this same value.
    if (const std::uint16_t aead = ReadBigEndian16(record.body, 0); aead != kAeadAesSivCmac256)
      return Problem(NtsKeFailure::kNoCommonAead,
                     "the server chose algorithm " + std::to_string(aead));
    return std::nullopt;
  }

  NtsKeResponse response_;
  bool next_protocol_seen_ = false;
  bool aead_seen_ = false;
};

}  // namespace

void AppendNtsKeRecord(std::vector<std::uint8_t>& message, bool critical, std::uint16_t type,
                       std::span<const std::uint8_t> body) {
  // The critical flag becomes the top bit of the type word: type 1 is written as 0x8001 when
  // critical and as 0x0001 otherwise.
  AppendBigEndian16(message, static_cast<std::uint16_t>(type | (critical ? kNtsKeCriticalBit : 0)));
  AppendBigEndian16(message, static_cast<std::uint16_t>(body.size()));
  message.insert(message.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> BuildNtsKeRequest() {
  // Each body is a 16-bit big-endian number written as a zero high byte and a low byte; the braces
  // reject at compile time a constant too large for one byte.
  constexpr std::uint8_t kNtpV4[] = {0, kNtsNextProtocolNtpV4};
  constexpr std::uint8_t kAesSiv[] = {0, kAeadAesSivCmac256};
  std::vector<std::uint8_t> request;
  // Two records of 4 + 2 bytes and an empty one of 4 make a request of 16 bytes.
  AppendNtsKeRecord(request, true, static_cast<std::uint16_t>(NtsKeRecordType::kNextProtocol),
                    kNtpV4);
  AppendNtsKeRecord(request, true, static_cast<std::uint16_t>(NtsKeRecordType::kAeadAlgorithm),
                    kAesSiv);
  AppendNtsKeRecord(request, true, static_cast<std::uint16_t>(NtsKeRecordType::kEndOfMessage));
  return request;
}

// Keeps no state between calls: each scan starts again at the first byte, so the caller passes
// everything received so far. When incomplete, the length covers only the whole records seen.
NtsKeMessageScan ScanNtsKeMessage(std::span<const std::uint8_t> received) {
  std::size_t at = 0;
  while (const std::optional<Record> record = RecordAt(received, at)) {
    // Advanced before the type is tested, so the length returned includes the End of Message
    // record itself.
    at += kRecordHeaderLength + record->body.size();
    if (IsType(*record, NtsKeRecordType::kEndOfMessage)) {
      if (!record->critical || !record->body.empty())
        return {NtsKeMessageScan::State::kMalformed, at};
      return {NtsKeMessageScan::State::kComplete, at};
    }
  }
  return {NtsKeMessageScan::State::kIncomplete, at};
}

std::variant<NtsKeResponse, NtsKeProblem> ParseNtsKeResponse(
    std::span<const std::uint8_t> message) {
  const NtsKeMessageScan scan = ScanNtsKeMessage(message);
  // The scan stops at the first End of Message record, so a complete message shorter than the
  // input means that bytes follow it.
  if (scan.state != NtsKeMessageScan::State::kComplete || scan.length != message.size())
    return Problem(NtsKeFailure::kMalformedResponse,
                   scan.state == NtsKeMessageScan::State::kComplete
                       ? "bytes after the End of Message record"
                       : "no critical, empty End of Message record at its end");

  // Gathered before any is interpreted, because the search below goes through them once for each
  // verdict: an Error record is reported even when a Warning came before it.
  std::vector<Record> records;
  for (std::size_t at = 0; at < message.size();) {
    // The dereference relies on the scan above, which walked these same bytes and found each
    // record whole up to the end.
    const Record record = *RecordAt(message, at);
    at += kRecordHeaderLength + record.body.size();
    // End of Message is left out because ResponseReader has no case for it and would report it as
    // an unknown critical record.
    if (!IsType(record, NtsKeRecordType::kEndOfMessage))
      records.push_back(record);
  }
  // The server's own verdicts come before anything else it may have sent.
  for (const NtsKeRecordType verdict : {NtsKeRecordType::kError, NtsKeRecordType::kWarning})
    for (const Record& record : records)
      if (IsType(record, verdict))
        return Problem(verdict == NtsKeRecordType::kError ? NtsKeFailure::kErrorRecord
                                                          : NtsKeFailure::kWarningRecord,
                       CodeText(record));

  ResponseReader reader;
  for (const Record& record : records)
    if (std::optional<NtsKeProblem> problem = reader.Read(record))
      return *std::move(problem);
  if (std::optional<NtsKeProblem> problem = reader.Finish())
    return *std::move(problem);
  return reader.Take();
}

}  // namespace pendrake
