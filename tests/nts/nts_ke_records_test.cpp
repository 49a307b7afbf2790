/*
 * Checks the NTS-KE message code in three stages: the request a client sends, the scan that tells
 * when a received message is whole, and the parse that yields either a usable response or a named
 * problem. Messages are assembled record by record with a small chaining builder, then cut,
 * reordered or altered to make the faulty ones. Most cases live in tables that pair such a message
 * with the expected outcome, and the parse table also pins which problem is reported when several
 * could apply. The last test holds the failure texts to a common form.
 */
#include "nts/nts_ke_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace pendrake {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A response assembled record by record, as a server would send it.
class Response {
 public:
  // Takes the raw type number, so a test can write types that have no enumerator, such as 0x1234,
  // or a malformed End of Message. Returning the object lets calls be chained in wire order.
  Response& Add(bool critical, std::uint16_t type, Bytes body = {}) {
    AppendNtsKeRecord(bytes_, critical, type, body);
    return *this;
  }
  Response& Add(bool critical, NtsKeRecordType type, Bytes body = {}) {
    return Add(critical, static_cast<std::uint16_t>(type), std::move(body));
  }
  // The default body is protocol ID 0, NTPv4. Cases pass another body, or an empty one, to spoil
  // just this record.
  Response& NextProtocol(Bytes body = {0, 0}) {
    return Add(true, NtsKeRecordType::kNextProtocol, std::move(body));
  }
  Response& Aead(Bytes body = {0, 15}) {
    return Add(true, NtsKeRecordType::kAeadAlgorithm, std::move(body));
  }
  // The fill byte tells cookies apart when a test checks which were kept and in what order.
  // Cookies go out without the critical bit.
  Response& Cookie(std::size_t length, std::uint8_t fill = 0xC0) {
    return Add(false, NtsKeRecordType::kNewCookie, Bytes(length, fill));
  }
  Response& End() { return Add(true, NtsKeRecordType::kEndOfMessage); }
  // The records every good response has: NTPv4, AES-SIV-CMAC-256, a cookie.
  Response& Basics() { return NextProtocol().Aead().Cookie(100); }
  // Returns a copy, so the result outlives the temporary builder at the end of a chained
  // expression.
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Copies the characters without a terminating zero, since a record's length field alone marks
// where its body ends.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(NtsKeRequestTest, OffersNtpV4AndAesSivCmac256AllCritical) {
  // Each record is a 16-bit word with the critical bit on top of a 15-bit type, a 16-bit body
  // length, then the body. 0x80 0x01 is therefore critical type 1, and the whole request is 6 + 6
  // + 4 = 16 bytes.
  const Bytes expected = {0x80, 0x01, 0x00, 0x02, 0x00, 0x00,  // Next Protocol: NTPv4
                          0x80, 0x04, 0x00, 0x02, 0x00, 0x0F,  // AEAD: 15
                          0x80, 0x00, 0x00, 0x00};             // End of Message
  EXPECT_EQ(BuildNtsKeRequest(), expected);
}

struct ScanCase {
  const char* name;
  Bytes received;
  NtsKeMessageScan::State state;
  std::size_t length;  // checked when complete
};

class NtsKeScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(NtsKeScanTest, TellsWhenTheMessageIsWhole) {
  const NtsKeMessageScan scan = ScanNtsKeMessage(GetParam().received);
  EXPECT_EQ(scan.state, GetParam().state);
  // The length means something only for a complete message; the other rows carry 0 there as a
  // filler.
  if (GetParam().state == NtsKeMessageScan::State::kComplete) {
    EXPECT_EQ(scan.length, GetParam().length);
  }
}

// Its size is 6 bytes for Next Protocol, 6 for AEAD, 4 + 100 for the cookie and 4 for End of
// Message: 120 in all. The cuts in the table below count on this layout.
const Bytes kWhole = Response().Basics().End().bytes();

// The cut at 20 bytes falls four bytes into the cookie's body, since the two records before it
// take 12 and its header four. Dropping the last byte leaves three of the four End header bytes.
// Both must read as incomplete, so that the caller goes on receiving. With another record after
// the End, the length is still 120: the scan stops at the End record. An End that is not critical
// or has a body is malformed, and more bytes would not mend it.
INSTANTIATE_TEST_SUITE_P(
    Table, NtsKeScanTest,
    testing::Values(ScanCase{"Nothing", {}, NtsKeMessageScan::State::kIncomplete, 0},
                    ScanCase{"HalfAHeader", {0x80, 0x01}, NtsKeMessageScan::State::kIncomplete, 0},
                    ScanCase{"BodyCut", Bytes(kWhole.begin(), kWhole.begin() + 20),
                             NtsKeMessageScan::State::kIncomplete, 0},
                    ScanCase{"EndHeaderCut", Bytes(kWhole.begin(), kWhole.end() - 1),
                             NtsKeMessageScan::State::kIncomplete, 0},
                    ScanCase{"Whole", kWhole, NtsKeMessageScan::State::kComplete, kWhole.size()},
                    ScanCase{"WholeAndMore", Response().Basics().End().Cookie(8).bytes(),
                             NtsKeMessageScan::State::kComplete, kWhole.size()},
                    ScanCase{"EndNotCritical", Response().Basics().Add(false, 0).bytes(),
                             NtsKeMessageScan::State::kMalformed, 0},
                    ScanCase{"EndWithABody", Response().Basics().Add(true, 0, {0, 0}).bytes(),
                             NtsKeMessageScan::State::kMalformed, 0}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

struct ParseCase {
  const char* name;
  Bytes message;
  std::optional<NtsKeFailure> failure;  // none: the response is good
  const char* detail = "";              // checked when not empty
};

class NtsKeParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(NtsKeParseTest, ReadsTheResponseOrNamesTheProblem) {
  const auto parsed = ParseNtsKeResponse(GetParam().message);
  if (!GetParam().failure) {
    // The streamed text is evaluated only when the assertion fails. By then the variant holds a
    // problem, so std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<NtsKeResponse>(parsed))
        << NtsKeProblemText(std::get<NtsKeProblem>(parsed));
    return;
  }
  ASSERT_TRUE(std::holds_alternative<NtsKeProblem>(parsed));
  const NtsKeProblem& problem = std::get<NtsKeProblem>(parsed);
  EXPECT_EQ(problem.failure, *GetParam().failure) << NtsKeProblemText(problem);
  if (*GetParam().detail != '\0') {
    EXPECT_EQ(problem.detail, GetParam().detail);
  }
}

using F = NtsKeFailure;
using T = NtsKeRecordType;

// An error record wins over whatever else is missing or present: alone it is not reported as a
// missing Next Protocol, and after a full set of records it still fails the response. Record type
// 0x1234 is 4660 in the detail text and protocol 0x8001 is 32769. The same unknown type is ignored
// without the critical bit and fatal with it. A missing Next Protocol record is malformed, while
// an empty one means no common protocol. Cookies of 0, 8, 101 and 260 bytes are skipped and
// counted, which leaves none to use.
INSTANTIATE_TEST_SUITE_P(
    Table, NtsKeParseTest,
    testing::Values(
        ParseCase{"Good", Response().Basics().End().bytes(), std::nullopt},
        ParseCase{"UnknownRecordNotCriticalIsIgnored",
                  Response().Basics().Add(false, 0x1234, {1, 2, 3}).End().bytes(), std::nullopt},
        ParseCase{"ErrorRecord", Response().Add(true, T::kError, {0, 1}).End().bytes(),
                  F::kErrorRecord, "code 1, bad request"},
        ParseCase{"ErrorRecordBeforeAllElse",
                  Response().Basics().Add(true, T::kError, {0, 0}).End().bytes(), F::kErrorRecord,
                  "code 0, unrecognized critical record"},
        ParseCase{"WarningRecord", Response().Basics().Add(true, T::kWarning, {0, 7}).End().bytes(),
                  F::kWarningRecord, "code 7"},
        ParseCase{"UnknownCriticalRecord", Response().Basics().Add(true, 0x1234).End().bytes(),
                  F::kUnknownCriticalRecord, "record type 4660"},
        ParseCase{"NoNextProtocol", Response().Aead().Cookie(100).End().bytes(),
                  F::kMalformedResponse},
        ParseCase{"NextProtocolEmpty", Response().NextProtocol({}).Aead().Cookie(100).End().bytes(),
                  F::kNoCommonProtocol},
        ParseCase{"NextProtocolOther",
                  Response().NextProtocol({0x80, 0x01}).Aead().Cookie(100).End().bytes(),
                  F::kNoCommonProtocol, "the server chose protocol 32769"},
        ParseCase{"NextProtocolNotCritical",
                  Response().Add(false, T::kNextProtocol, {0, 0}).Aead().Cookie(100).End().bytes(),
                  F::kMalformedResponse},
        ParseCase{"NextProtocolTwice", Response().Basics().NextProtocol().End().bytes(),
                  F::kMalformedResponse},
        ParseCase{"NoAead", Response().NextProtocol().Cookie(100).End().bytes(), F::kNoCommonAead},
        ParseCase{"AeadEmpty", Response().NextProtocol().Aead({}).Cookie(100).End().bytes(),
                  F::kNoCommonAead},
        ParseCase{"AeadOther", Response().NextProtocol().Aead({0, 30}).Cookie(100).End().bytes(),
                  F::kNoCommonAead, "the server chose algorithm 30"},
        ParseCase{"AeadOddLength", Response().NextProtocol().Aead({0, 15, 0}).Cookie(100).End().bytes(),
                  F::kMalformedResponse},
        ParseCase{"NoCookie", Response().NextProtocol().Aead().End().bytes(), F::kNoCookies},
        ParseCase{"OnlyCookiesThatCannotBeCarried",
                  Response().NextProtocol().Aead().Cookie(0).Cookie(8).Cookie(101).Cookie(260).End().bytes(),
                  F::kNoCookies, "4 cookies ignored"},
        ParseCase{"ServerEmpty", Response().Basics().Add(false, T::kNtpV4Server).End().bytes(),
                  F::kBadServerRecord},
        ParseCase{"ServerWithABlank",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("a b")).End().bytes(),
                  F::kBadServerRecord},
        // RFC 8915 section 4.1.7: an address or a name, nothing more; a port
        // or a zone would override what the Port record and the rules say.
        ParseCase{"ServerWithAPort",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("h:123")).End().bytes(),
                  F::kBadServerRecord},
        ParseCase{"ServerInBrackets",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("[::1]")).End().bytes(),
                  F::kBadServerRecord},
        ParseCase{"ServerWithAZone",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("fe80::1%eth0")).End().bytes(),
                  F::kBadServerRecord},
        ParseCase{"ServerInAnOldInetAtonForm",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("127.1")).End().bytes(),
                  F::kBadServerRecord},
        ParseCase{"ServerInHexNumbers",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("0x7f.0x1")).End().bytes(),
                  F::kBadServerRecord},
        ParseCase{"ServerIpv6", Response().Basics().Add(false, T::kNtpV4Server, Text("::1")).End().bytes(),
                  std::nullopt},
        ParseCase{"ServerIpv4",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("192.0.2.1")).End().bytes(),
                  std::nullopt},
        ParseCase{"ServerName",
                  Response().Basics().Add(false, T::kNtpV4Server, Text("ntp-1.example.org")).End().bytes(),
                  std::nullopt},
        ParseCase{"PortOfThreeBytes",
                  Response().Basics().Add(false, T::kNtpV4Port, {0, 1, 23}).End().bytes(),
                  F::kBadPortRecord},
        ParseCase{"PortZero", Response().Basics().Add(true, T::kNtpV4Port, {0, 0}).End().bytes(),
                  F::kBadPortRecord},
        ParseCase{"NoEndOfMessage", Response().Basics().bytes(), F::kMalformedResponse},
        ParseCase{"BytesAfterEndOfMessage", Response().Basics().End().Cookie(100).bytes(),
                  F::kMalformedResponse, "bytes after the End of Message record"},
        ParseCase{"OversizedRecordLength",
                  [] {
                    Bytes b = Response().Basics().End().bytes();
                    // Byte 2 is the high byte of the first record's length, so 0x0002 becomes
                    // 0xFF02, 65282, far past the end of the 120-byte message.
                    b[2] = 0xFF;  // the Next Protocol record claims 65280 more bytes
                    return b;
                  }(),
                  F::kMalformedResponse},
        ParseCase{"Empty", {}, F::kMalformedResponse}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The cookies stand on both sides of the server and port records, so the test also shows that they
// are gathered across other records and stay in the order received.
TEST(NtsKeParseTest, KeepsWhatAGoodResponseNegotiates) {
  const Bytes message = Response()
                            .NextProtocol()
                            .Aead()
                            .Cookie(100, 1)
                            .Add(false, T::kNtpV4Server, Text("ntp.example.org"))
                            .Add(true, T::kNtpV4Port, {0x12, 0x34})
                            .Cookie(64, 2)
                            .End()
                            .bytes();
  const auto parsed = ParseNtsKeResponse(message);
  ASSERT_TRUE(std::holds_alternative<NtsKeResponse>(parsed));
  const NtsKeResponse& response = std::get<NtsKeResponse>(parsed);
  EXPECT_EQ(response.aead, kAeadAesSivCmac256);
  EXPECT_EQ(response.cookies, (std::vector<NtsCookie>{NtsCookie(100, 1), NtsCookie(64, 2)}));
  EXPECT_EQ(response.ntp_server, "ntp.example.org");
  // The port is big-endian on the wire: the bytes 0x12 0x34 give 4660.
  EXPECT_EQ(response.ntp_port, 0x1234);
}

TEST(NtsKeParseTest, KeepsEightCookiesAndCountsTheRest) {
  Response response;
  response.NextProtocol().Aead();
  // The fill is the cookie's number, 0 to 9. The first eight are kept, so the last one kept has
  // fill 7, and 10 - 8 = 2 are counted as ignored.
  for (std::uint8_t i = 0; i < 10; ++i)
    response.Cookie(100, i);
  const auto parsed = ParseNtsKeResponse(response.End().bytes());
  ASSERT_TRUE(std::holds_alternative<NtsKeResponse>(parsed));
  const NtsKeResponse& kept = std::get<NtsKeResponse>(parsed);
  // Must be fatal, since front() and back() on an empty vector are undefined.
  ASSERT_EQ(kept.cookies.size(), kNtsMaxCookies);
  EXPECT_EQ(kept.cookies.front(), NtsCookie(100, 0));
  EXPECT_EQ(kept.cookies.back(), NtsCookie(100, 7));
  EXPECT_EQ(kept.cookies_ignored, 2u);
  // A response without these records leaves both fields unset, which keeps "not sent" distinct
  // from a value.
  EXPECT_FALSE(kept.ntp_server.has_value());
  EXPECT_FALSE(kept.ntp_port.has_value());
}

// Every failure is told in its own words, on one line, as the terminal mode
// will print it after "NTS: ".
TEST(NtsKeFailureTextTest, EachFailureHasItsOwnLine) {
  std::set<std::string_view> seen;
  // The loop casts each number from 0 to kBadPortRecord, so the enumerators must stay contiguous
  // and kBadPortRecord must stay last for the test to reach each failure.
  for (int value = 0; value <= static_cast<int>(NtsKeFailure::kBadPortRecord); ++value) {
    const std::string_view text = NtsKeFailureText(static_cast<NtsKeFailure>(value));
    SCOPED_TRACE(value);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string_view::npos);
    // No full stop at the end, because a detail in parentheses may follow the text, as in the
    // check after this loop.
    EXPECT_NE(text.back(), '.');
    // insert() reports false when the same text is already in the set, which catches two failures
    // sharing one wording.
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
  EXPECT_EQ(NtsKeProblemText({NtsKeFailure::kErrorRecord, "code 1, bad request"}),
            "the server answered with an NTS-KE error (code 1, bad request)");
}

}  // namespace

}  // namespace pendrake
