// SERVER as a user types it: which texts name a host, which an address (and
// its link and port), and why the others are refused; checked against the C
// library's own readers of address text.
#include "base/server_text.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace pendrake {

namespace {

using testing::HasSubstr;

// Runs typed server texts through ReadServerText and checks what comes back: a ServerText, or a
// string with the reason for a refusal. Each row of the table becomes a test of its own; a row
// with a complaint expects a refusal, and the others have all four results compared, so a field
// left at its default is expected to be empty. Two further tests list no expected values, because
// inet_pton and inet_aton judge the same texts at run time.
struct ReadCase {
  const char* name;
  // Being a C string, the text ends at its first zero byte. A \x escape takes in every hex digit
  // after it: in "b\xc3\xa4r" the r ends the escape, where an a would have become part of it.
  const char* text;
  // What it names: a host name, or an address as the program writes it, its
  // zone's text and the port written with it.
  const char* host_name = "";
  // Compared with what ToText gives, so a row holds the program's own spelling and not the typed
  // one: 2001:DB8:0:0:0:0:0:1 is expected as 2001:db8::1. Left empty, it says that no address may
  // come back.
  const char* address = "";
  const char* zone = "";
  // No value means that none was typed, so the reader has to leave the port open and not fill in a
  // default.
  std::optional<std::uint16_t> port = std::nullopt;
  // Also chooses the branch of the test: a row that should be refused but has no complaint would
  // be checked as an accepted one.
  const char* complaint = "";  // words of the reason, for a text refused
};

class ServerTextTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ServerTextTest, ReadsWhatAUserTypes) {
  const ReadCase& c = GetParam();
  const auto read = ReadServerText(c.text);
  if (*c.complaint != '\0') {
    // std::get throws on an alternative the variant does not hold, so the test has to stop here
    // when the text was taken.
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << "taken, but should be refused";
    EXPECT_THAT(std::get<std::string>(read), HasSubstr(c.complaint));
    return;
  }
  // The streamed reason is evaluated only when the assertion fails, so an accepted text never asks
  // the variant for a string.
  ASSERT_TRUE(std::holds_alternative<ServerText>(read)) << std::get<std::string>(read);
  const ServerText& server = std::get<ServerText>(read);
  EXPECT_EQ(server.name, c.host_name);
  EXPECT_EQ(server.address ? server.address->ToText() : "", c.address);
  EXPECT_EQ(server.zone, c.zone);
  EXPECT_EQ(server.port, c.port);
}

// Shared by the rows whose text looks numeric but is not a plain IPv4 address. The last label
// counts: ntp.123 is refused this way, while 3com.2a and 0xcafe.example, whose last labels are not
// numbers, are names.
constexpr const char* kFourNumbers = "four decimal numbers from 0 to 255";
// Expected for 0, 65536, letters and nothing after the colon. 65536 is the first number past 16
// bits and would turn into 0 if narrowed unchecked. A leading zero is allowed: 0123 is taken as
// 123.
constexpr const char* kBadPort = "a whole number from 1 to 65535";
constexpr const char* kNotIpv6 = "not an IPv6 address";

INSTANTIATE_TEST_SUITE_P(
    Table, ServerTextTest,
    testing::Values(
        // Names, for the resolver.
        ReadCase{.name = "HostName", .text = "ntp.example.org", .host_name = "ntp.example.org"},
        ReadCase{.name = "OneLabel", .text = "localhost", .host_name = "localhost"},
        ReadCase{.name = "LabelsStartingWithDigits", .text = "3com.2a", .host_name = "3com.2a"},
        ReadCase{
            .name = "HexLookingLabel", .text = "0xcafe.example", .host_name = "0xcafe.example"},
        ReadCase{.name = "NameAndPort",
                 .text = "ntp.example.org:8123",
                 .host_name = "ntp.example.org",
                 .port = 8123},
        // IPv4: four decimal numbers.
        ReadCase{.name = "Ipv4", .text = "192.0.2.1", .address = "192.0.2.1"},
        ReadCase{
            .name = "Ipv4AndPort", .text = "192.0.2.1:123", .address = "192.0.2.1", .port = 123},
        ReadCase{.name = "Ipv4Zeros", .text = "0.0.0.0", .address = "0.0.0.0"},
        ReadCase{.name = "PortWithLeadingZero",
                 .text = "192.0.2.1:0123",
                 .address = "192.0.2.1",
                 .port = 123},
        // The C library's old forms, which no one means as a server.
        ReadCase{.name = "TwoParts", .text = "127.1", .complaint = kFourNumbers},
        ReadCase{.name = "ThreeParts", .text = "127.0.1", .complaint = kFourNumbers},
        ReadCase{.name = "OneNumber", .text = "2130706433", .complaint = kFourNumbers},
        ReadCase{.name = "HexPart", .text = "0x7f.1", .complaint = kFourNumbers},
        ReadCase{.name = "HexNumber", .text = "0x7f000001", .complaint = kFourNumbers},
        ReadCase{.name = "AllHexParts", .text = "0x7f.0x0.0x0.0x1", .complaint = kFourNumbers},
        ReadCase{.name = "PartAbove255", .text = "192.0.2.256", .complaint = kFourNumbers},
        ReadCase{.name = "FiveParts", .text = "192.0.2.1.5", .complaint = kFourNumbers},
        ReadCase{.name = "EmptyPart", .text = "192.0..1", .complaint = kFourNumbers},
        ReadCase{.name = "TrailingDot", .text = "192.0.2.1.", .complaint = kFourNumbers},
        ReadCase{.name = "AllDigitLastLabel", .text = "ntp.123", .complaint = kFourNumbers},
        // A leading zero is octal to inet_aton: the decimal reading is offered.
        ReadCase{.name = "LeadingZero", .text = "1.2.3.04", .complaint = "write 1.2.3.4 if"},
        ReadCase{.name = "OctalLooking", .text = "010.0.0.1", .complaint = "(010 is 8); write 10."},
        // IPv6, with or without brackets; a port only in brackets.
        ReadCase{.name = "Ipv6", .text = "2001:db8::1", .address = "2001:db8::1"},
        ReadCase{.name = "Ipv6UpperCase", .text = "2001:DB8:0:0:0:0:0:1", .address = "2001:db8::1"},
        ReadCase{.name = "Ipv6Unspecified", .text = "::", .address = "::"},
        ReadCase{.name = "Ipv6Bracketed", .text = "[::1]", .address = "::1"},
        ReadCase{
            .name = "Ipv6BracketedAndPort", .text = "[::1]:123", .address = "::1", .port = 123},
        ReadCase{
            .name = "Ipv6EndsInIpv4", .text = "64:ff9b::192.0.2.1", .address = "64:ff9b::c000:201"},
        ReadCase{.name = "V4Mapped", .text = "::ffff:127.0.0.1", .address = "::ffff:127.0.0.1"},
        ReadCase{.name = "V4MappedInHex", .text = "::ffff:7f00:1", .address = "::ffff:127.0.0.1"},
        ReadCase{.name = "GapForOneGroup", .text = "1:2:3:4:5:6::8", .address = "1:2:3:4:5:6:0:8"},
        // Without brackets the last group is the address's, not a port.
        ReadCase{.name = "ColonNumberIsAGroup", .text = "::1:123", .address = "::1:123"},
        ReadCase{.name = "TwoGaps", .text = "1::2::3", .complaint = kNotIpv6},
        ReadCase{.name = "NineGroups", .text = "1:2:3:4:5:6:7:8:9", .complaint = kNotIpv6},
        ReadCase{.name = "SevenGroups", .text = "1:2:3:4:5:6:7", .complaint = kNotIpv6},
        ReadCase{.name = "GapAndEightGroups", .text = "1:2:3:4::5:6:7:8", .complaint = kNotIpv6},
        ReadCase{.name = "FiveDigitGroup", .text = "12345::1", .complaint = kNotIpv6},
        ReadCase{.name = "TripleColon", .text = ":::", .complaint = kNotIpv6},
        ReadCase{.name = "LoneColonAtTheStart", .text = ":1::2", .complaint = kNotIpv6},
        ReadCase{.name = "Ipv4NotLast", .text = "::1.2.3.4:1", .complaint = kNotIpv6},
        ReadCase{.name = "ShortIpv4Inside", .text = "::ffff:127.1", .complaint = kNotIpv6},
        ReadCase{.name = "NotHex", .text = "fe80::g", .complaint = kNotIpv6},
        ReadCase{.name = "Ipv4InBrackets", .text = "[192.0.2.1]", .complaint = kNotIpv6},
        ReadCase{.name = "NameInBrackets", .text = "[localhost]:123", .complaint = kNotIpv6},
        ReadCase{.name = "BracketNotClosed", .text = "[::1", .complaint = "without its ']'"},
        ReadCase{.name = "TextAfterBracket", .text = "[::1]123", .complaint = "may follow ']'"},
        ReadCase{.name = "BracketWithoutHost", .text = "::1]", .complaint = kNotIpv6},
        ReadCase{.name = "BracketInAName", .text = "ntp]:123", .complaint = "brackets hold"},
        // The link of a link-local address, by name or index.
        ReadCase{
            .name = "LinkByName", .text = "fe80::1%eth0", .address = "fe80::1", .zone = "eth0"},
        ReadCase{.name = "LinkByIndexBracketedAndPort",
                 .text = "[fe80::1%2]:123",
                 .address = "fe80::1",
                 .zone = "2",
                 .port = 123},
        ReadCase{
            .name = "NoLinkAfterPercent", .text = "fe80::1%", .complaint = "nothing after '%'"},
        ReadCase{.name = "LinkOfAGlobalAddress",
                 .text = "2001:db8::1%eth0",
                 .complaint = "only a link-local address"},
        ReadCase{.name = "LinkOfIpv4", .text = "192.0.2.1%eth0", .complaint = "only a link-local"},
        ReadCase{.name = "LinkOfAName", .text = "ntp.example.org%eth0", .complaint = "only a link"},
        // Ports: 1 to 65535, decimal.
        ReadCase{.name = "PortZero", .text = "ntp.example.org:0", .complaint = kBadPort},
        ReadCase{.name = "PortTooHigh", .text = "192.0.2.1:65536", .complaint = kBadPort},
        ReadCase{.name = "PortInWords", .text = "192.0.2.1:ntp", .complaint = kBadPort},
        ReadCase{.name = "EmptyPort", .text = "[::1]:", .complaint = kBadPort},
        ReadCase{.name = "NoHostBeforePort", .text = ":123", .complaint = "no host before ':'"},
        // Nothing, or what no one types.
        ReadCase{.name = "Empty", .text = "", .complaint = "no server given"},
        ReadCase{.name = "TrailingBlank", .text = "127.0.0.1 ", .complaint = "a blank"},
        ReadCase{.name = "Tab", .text = "ntp\texample.org", .complaint = "a blank"},
        // Bytes no resolver could hold: refused before any lookup.
        ReadCase{.name = "Latin1Byte", .text = "ntp\xe9.example", .complaint = "not UTF-8"},
        ReadCase{.name = "Utf8CutShort", .text = "ntp.\xe2\x82", .complaint = "not UTF-8"},
        ReadCase{.name = "Utf8Name",
                 .text = "ntp.b\xc3\xa4r.example",
                 .host_name = "ntp.b\xc3\xa4r.example"}),
    [](const auto& info) { return std::string(info.param.name); });

// The strict readers take exactly what the C library's inet_pton takes, and
// read it to the same bytes.
TEST(AddressTextTest, ReadsAsInetPtonReads) {
  // Every text goes to both readers, so an IPv4 text also checks that the IPv6 reader refuses it,
  // and the other way round.
  for (const char* text : {"192.0.2.1",
                           "0.0.0.0",
                           "255.255.255.255",
                           "1.2.3.04",
                           "127.1",
                           "256.0.0.1",
                           "1.2.3.4.",
                           "1..2.3",
                           "",
                           "a.b.c.d",
                           "::",
                           "::1",
                           "1::",
                           "2001:db8::1",
                           "2001:DB8::A",
                           "1:2:3:4:5:6:7:8",
                           "1:2:3:4:5:6:7::",
                           "::2:3:4:5:6:7:8",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4::5:6:7:8",
                           "1::2::3",
                           ":::",
                           ":1::",
                           "1::2:",
                           "12345::",
                           "::ffff:1.2.3.4",
                           "::1.2.3.4",
                           "::ffff:1.2.3",
                           "1.2.3.4::",
                           "::ffff:1.2.3.04",
                           "fe80::1%eth0",
                           "::g",
                           "0:0:0:0:0:0:0:0"}) {
    SCOPED_TRACE(text);
    std::array<std::uint8_t, 16> v6{};
    // inet_pton returns 0 for text it cannot read and -1 for an unsupported family, so only 1
    // counts as read.
    const bool pton6 = ::inet_pton(AF_INET6, text, v6.data()) == 1;
    const std::optional<IpAddress> read6 = ReadIpv6Text(text);
    EXPECT_EQ(read6.has_value(), pton6);
    // The bytes can be compared only when both sides read the text; a disagreement was already
    // reported above.
    if (read6 && pton6) {
      EXPECT_EQ(*read6, IpAddress::V6(v6));
    }
    in_addr v4{};
    const bool pton4 = ::inet_pton(AF_INET, text, &v4) == 1;
    const std::optional<IpAddress> read4 = ReadIpv4Text(text);
    EXPECT_EQ(read4.has_value(), pton4);
    if (read4 && pton4) {
      EXPECT_EQ(*read4, IpAddress::V4(ntohl(v4.s_addr)));
    }
  }
}

// What the resolver would read as an IPv4 address (inet_aton's forms, which
// getaddrinfo takes for a numeric host) never goes to it as a name: it is
// refused, or read as the same address.
TEST(AddressTextTest, NothingInetAtonReadsIsLookedUp) {
  for (const char* text :
       {"127.1", "127.0.1", "2130706433", "0x7f000001", "0x7f.1", "0X7F.0.0.1", "0177.0.0.1",
        "010.010.010.010", "1.2.3.04", "0", "00", "0x0", "4294967295", "192.0.2.1"}) {
    SCOPED_TRACE(text);
    in_addr aton{};
    // Guards the list itself: a text that inet_aton refuses would make the checks below prove
    // nothing.
    ASSERT_EQ(::inet_aton(text, &aton), 1) << "not one of inet_aton's forms";
    const auto read = ReadServerText(text);
    if (const auto* server = std::get_if<ServerText>(&read)) {
      EXPECT_EQ(server->name, "");
      EXPECT_EQ(server->address, IpAddress::V4(ntohl(aton.s_addr)));
    }
  }
}

}  // namespace

}  // namespace pendrake
