// Fuzzes the check of a reply to an NTS request with the real AES-SIV.
//
// Input, read front to back (fuzz_support.h's FuzzInput):
//   byte   mode: an even mode checks the rest of the input as a datagram,
//          verbatim; an odd one has a server make a reply from these parts:
//   byte   flags: 1 Unique Identifier, 2 the request's (else another),
//          4 NTS Authenticator, 8 Kiss-o'-Death NTSN header, 16 a field after all
//   byte   cookies in the ciphertext (up to 15), byte their length in words
//          beyond 3 (12 to 288 bytes; from 260 on a client cannot carry them)
//   word   a nonce length to write over the authenticator's (0xFFFF: leave it)
//   word   a ciphertext length to write over it likewise
//   then   (word offset, byte mask) pairs: bytes flipped on the way
// A reply the server made whole must pass with its cookies (the first 8 a
// client can carry); one changed on the way must not pass. The cipher is
// never asked to work with an empty nonce, which would end the process.
// The same reply also goes to a session whose requests NtsAuthenticator
// protects: it makes a row exactly when the check passes, and anything else
// leaves the request waiting.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "nts/extension_fields.h"
#include "nts/nts_association.h"
#include "nts/nts_authenticator.h"
#include "nts/nts_ke_records.h"
#include "nts/nts_reply_check.h"
#include "sntp/measurement_session.h"
#include "tests/support/nts_reply_maker.h"
#include "tls/gnutls_aead.h"

namespace pendrake {

namespace {

// The real cipher, refusing to pass on an empty nonce.
class GuardedAead final : public Aead {
 public:
  std::optional<std::vector<std::uint8_t>> Encrypt(
      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext) const override {
    FUZZ_CHECK(!nonce.empty());
    return real_.Encrypt(key, nonce, ad, plaintext);
  }
  std::optional<std::vector<std::uint8_t>> Decrypt(
      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext) const override {
    FUZZ_CHECK(!nonce.empty());
    return real_.Decrypt(key, nonce, ad, ciphertext);
  }

 private:
  GnutlsAesSivAead real_;
};

NtsUniqueId IdOf(std::uint8_t fill) {
  NtsUniqueId id;
  id.fill(fill);
  return id;
}

void CheckPassed(const NtsReplyCheck& check) {
  if (!check.passed())
    return;
  FUZZ_CHECK(!check.cookies.empty() && check.cookies.size() <= kNtsMaxCookies);
  for (const NtsCookie& cookie : check.cookies)
    FUZZ_CHECK(cookie.size() >= kNtsMinCookieLength && cookie.size() <= kNtsMaxCookieLength);
}

constexpr std::uint64_t kOrigin = 0x0123'4567'89AB'CDEFull;

// The network of a session that sends one request and is handed the reply.
class OneRequest final : public SessionTransport {
 public:
  std::optional<NtpTimestamp> NewRequestOrigin() override {
    return NtpTimestamp::FromValue(kOrigin);
  }
  bool Send(std::span<const std::uint8_t>, const SocketAddress&) override { return true; }
  std::optional<FILETIME> LastSendTime() override { return std::nullopt; }
};

// `reply` through a session with an NTS authenticator whose request carried
// the identifier `ours`: a row exactly when `check` passed, and the wait
// open otherwise.
void CheckThroughTheSession(std::span<const std::uint8_t> reply, const NtsKey& key,
                            const Aead& aead, const NtsReplyCheck& check) {
  NtsAssociation association(aead, NtsKeys{kAeadAesSivCmac256, {}, key}, {TestCookie(1)});
  NtsAuthenticator authenticator(association, [](std::span<std::uint8_t> bytes) {
    for (std::uint8_t& b : bytes)
      b = 0x11;  // the Unique Identifier the replies are made for
    return true;
  });
  OneRequest transport;
  MeasurementSession session(transport);
  session.SetAuthenticator(&authenticator);
  const SessionSettings settings{SocketAddress{IpAddress::V4(0x7F000001), 123}, 1, 2};
  const FILETIME now = MakeFileTime(134'250'288'310'000'000ull);
  session.Start(now);
  FUZZ_CHECK(session.Tick(now, settings).result == MeasurementSession::TickResult::kSent);
  const MeasurementSession::ReplyOutcome outcome = session.Receive(
      ReceivedDatagram{settings.server, reply, PacketTime{now, StampSource::kClockRead}}, settings);
  if (outcome.dropped == DropReason::kTooShort || outcome.dropped == DropReason::kWrongOrigin)
    return;
  FUZZ_CHECK(outcome.dropped.has_value() != check.passed());
  FUZZ_CHECK((outcome.dropped == DropReason::kNak) == (check.failure == NtsReplyFailure::kNtsNak));
  FUZZ_CHECK(outcome.authenticated == check.passed());
  if (outcome.dropped)
    FUZZ_CHECK(session.running() && session.state() == MeasurementSession::State::kAwaitReply);
}

void Run(const std::uint8_t* data, std::size_t size) {
  const GuardedAead aead;
  NtsKey key;
  key.fill(0x5C);
  const NtsUniqueId ours = IdOf(0x11);
  FuzzInput in(data, size);
  if (size == 0 || (in.Byte() & 1) == 0) {
    CheckPassed(CheckNtsReply(std::span(data, size).subspan(size > 0 ? 1 : 0), ours, key, aead));
    return;
  }

  const std::uint8_t flags = in.Byte();
  NtsReplyParts parts;
  if (flags & 1)
    parts.unique_id = (flags & 2) ? ours : IdOf(0x12);
  parts.authenticator = (flags & 4) != 0;
  if (flags & 8) {
    parts.header[1] = 0;
    parts.header[12] = 'N';
    parts.header[13] = 'T';
    parts.header[14] = 'S';
    parts.header[15] = 'N';
  }
  const std::size_t count = in.Byte() % 16;
  const std::size_t length = 4u * (3u + in.Byte() % 70u);
  for (std::size_t i = 0; i < count; ++i)
    parts.cookies.push_back(NtsCookie(length, static_cast<std::uint8_t>(i + 1)));
  parts.nonce.fill(0x33);
  for (std::size_t i = 0; i < 8; ++i)  // the session's request's origin bits, echoed
    parts.header[24 + i] = static_cast<std::uint8_t>(kOrigin >> (56 - 8 * i));
  std::vector<std::uint8_t> reply = MakeNtsReply(parts, key, aead);
  if (flags & 16)
    AppendExtensionField(reply, 0x7777, std::vector<std::uint8_t>(12, 0));
  const std::vector<std::uint8_t> made = reply;

  const bool authenticated = parts.unique_id && parts.authenticator;
  for (const std::size_t at : {kReplyNonceLength, kReplyCiphertextLength}) {
    const std::uint16_t length_override = in.Word();
    if (length_override != 0xFFFF && authenticated && at + 1 < reply.size()) {
      reply[at] = static_cast<std::uint8_t>(length_override >> 8);
      reply[at + 1] = static_cast<std::uint8_t>(length_override);
    }
  }
  while (!in.empty() && !reply.empty()) {
    const std::size_t at = in.Word() % reply.size();
    reply[at] ^= in.Byte();
  }

  const NtsReplyCheck check = CheckNtsReply(reply, ours, key, aead);
  CheckPassed(check);
  CheckThroughTheSession(reply, key, aead, check);
  if (reply != made) {
    FUZZ_CHECK(!check.passed());
    return;
  }
  // What the server made whole passes exactly when it is a proper reply.
  const bool carriable = length <= kNtsMaxCookieLength;
  const bool proper = authenticated && (flags & 2) && !(flags & 16) && count > 0 && carriable;
  FUZZ_CHECK(check.passed() == proper);
  if (proper) {
    const std::size_t kept = count < kNtsMaxCookies ? count : kNtsMaxCookies;
    FUZZ_CHECK(check.cookies ==
               std::vector<NtsCookie>(parts.cookies.begin(), parts.cookies.begin() + kept));
  }
  if ((flags & 3) == 3 && !parts.authenticator && !(flags & 16))
    FUZZ_CHECK(check.failure ==
               ((flags & 8) ? NtsReplyFailure::kNtsNak : NtsReplyFailure::kMissingAuthenticator));
}

}  // namespace

}  // namespace pendrake

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pendrake::Run(data, size);
  return 0;
}
