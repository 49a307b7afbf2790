// Addresses as values: what makes two equal, and their text for people.
#include "base/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pendrake {

namespace {

constexpr std::array<std::uint8_t, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr IpAddress kLinkLocal =
    IpAddress::V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
constexpr IpZone kEth0{2, "eth0"};

struct TextCase {
  const char* name;
  IpAddress address;
  const char* text;
};

class IpAddressTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(IpAddressTextTest, WrittenAsPeopleReadIt) {
  EXPECT_EQ(GetParam().address.ToText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IpAddressTextTest,
    testing::Values(
        // IPv4: dotted decimal from the top byte down.
        TextCase{"FirstOctetFromTheTopByte", IpAddress::V4(0x7FA80001), "127.168.0.1"},
        TextCase{"AllZero", IpAddress::V4(0), "0.0.0.0"},
        TextCase{"AllOnes", IpAddress::V4(0xFFFFFFFF), "255.255.255.255"},
        TextCase{"Loopback", IpAddress::V4(0x7F000001), "127.0.0.1"},
        TextCase{"DefaultIsAllZeroIPv4", IpAddress{}, "0.0.0.0"},
        // IPv6 in RFC 5952's form.
        TextCase{"V6Loopback", IpAddress::V6(kV6Loopback), "::1"},
        TextCase{"V6Any", IpAddress::Any(IpFamily::kV6), "::"},
        TextCase{"V6ZerosInTheMiddle",
                 IpAddress::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                 "2001:db8::1"},
        TextCase{"V6ZerosAtTheEnd",
                 IpAddress::V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
        // A lone zero group stays "0"; of two equal runs the first is shortened.
        TextCase{"V6LoneZeroKept",
                 IpAddress::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}),
                 "2001:db8:0:1:1:1:1:1"},
        TextCase{"V6FirstOfEqualRuns",
                 IpAddress::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}),
                 "2001:db8::1:0:0:1"},
        TextCase{"V6LongerRunWins",
                 IpAddress::V6({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}),
                 "2001:0:0:1::1"},
        TextCase{
            "V6LeadingZerosOfAGroupDropped",
            IpAddress::V6({0x00, 0x0a, 0x0b, 0x00, 0, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}),
            "a:b00:c::abcd"},
        // RFC 5952, section 5: a v4-mapped address ends in the IPv4 address it stands for.
        TextCase{"V4Mapped",
                 IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}),
                 "::ffff:127.0.0.1"},
        TextCase{"V4MappedZero",
                 IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}),
                 "::ffff:0.0.0.0"},
        // No other prefix is written so: ::/96 (IPv4-compatible) is deprecated
        // and would make ::2 read "::0.0.0.2".
        TextCase{"V4CompatibleInHex",
                 IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}), "::7f00:1"},
        TextCase{"AlmostMapped",
                 IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 127, 0, 0, 1}),
                 "::fffe:7f00:1"},
        // RFC 4007's zone after '%': the interface's name, else its index.
        TextCase{"ZoneByName", kLinkLocal.WithZone(kEth0), "fe80::1%eth0"},
        TextCase{"ZoneByIndex", kLinkLocal.WithZone(IpZone(7, "")), "fe80::1%7"},
        TextCase{"NoZone", kLinkLocal, "fe80::1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a zone, the text is what the C library writes (inet_ntop), but for
// the deprecated IPv4-compatible form.
TEST(IpAddressTextTest, AgreesWithInetNtop) {
  for (const char* text : {"::", "::1", "2001:db8::1", "2001:db8:0:1:1:1:1:1", "2001:db8::1:0:0:1",
                           "fe80::", "a:b00:c::abcd", "::ffff:127.0.0.1", "::ffff:0.0.0.0",
                           "1:2:3:4:5:6:7:8", "1::", "ff02::1", "::fffe:7f00:1"}) {
    std::array<std::uint8_t, 16> bytes{};
    ASSERT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    char written[INET6_ADDRSTRLEN] = {};
    ASSERT_NE(::inet_ntop(AF_INET6, bytes.data(), written, sizeof written), nullptr);
    EXPECT_EQ(IpAddress::V6(bytes).ToText(), written);
  }
}

TEST(SocketAddressTest, TextNamesThePortAndBracketsAnIPv6Address) {
  EXPECT_EQ((SocketAddress{IpAddress::V4(0x7F000001), 123}).ToText(), "127.0.0.1:123");
  EXPECT_EQ((SocketAddress{IpAddress::V6(kV6Loopback), 123}).ToText(), "[::1]:123");
  EXPECT_EQ((SocketAddress{kLinkLocal.WithZone(kEth0), 123}).ToText(), "[fe80::1%eth0]:123");
}

// The zone is part of the address: the same bytes on another link are
// another host. Links are told apart by index; the name is for people.
TEST(SocketAddressTest, AZoneIsPartOfTheAddress) {
  EXPECT_EQ(kLinkLocal.WithZone(kEth0), kLinkLocal.WithZone(IpZone(2, "")));
  EXPECT_NE(kLinkLocal.WithZone(kEth0), kLinkLocal.WithZone(IpZone(3, "eth0")));
  EXPECT_NE(kLinkLocal.WithZone(kEth0), kLinkLocal);
  EXPECT_EQ(kLinkLocal.WithZone(kEth0).zone().name(), "eth0");
  // An IPv4 address has none.
  EXPECT_EQ(IpAddress::V4(0x7F000001).WithZone(kEth0), IpAddress::V4(0x7F000001));
  // A name longer than an interface's is cut.
  EXPECT_EQ(IpZone(5, "a-very-long-interface-name").name(), "a-very-long-int");
}

TEST(SocketAddressTest, KnowsLinkLocalAndV4MappedAddresses) {
  EXPECT_TRUE(kLinkLocal.IsLinkLocal());
  EXPECT_TRUE(IpAddress::V6({0xfe, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).IsLinkLocal());
  EXPECT_FALSE(IpAddress::V6({0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).IsLinkLocal());
  EXPECT_FALSE(IpAddress::V4(0xFE800000).IsLinkLocal());
  EXPECT_EQ(IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}).MappedV4(),
            IpAddress::V4(0xC0000201));
  EXPECT_EQ(IpAddress::V6(kV6Loopback).MappedV4(), std::nullopt);
  EXPECT_EQ(IpAddress::V4(0xC0000201).MappedV4(), std::nullopt);
}

// Equal exactly when family, every byte and the port are: the same four bytes
// in IPv6 (::ffff:127.0.0.1 or ::127.0.0.1) are another address.
TEST(SocketAddressTest, ComparedAsValues) {
  const SocketAddress server{IpAddress::V4(0x7F000001), 123};
  EXPECT_EQ(server, (SocketAddress{IpAddress::V4(0x7F000001), 123}));
  EXPECT_NE(server, (SocketAddress{IpAddress::V4(0x7F000001), 124}));
  EXPECT_NE(server, (SocketAddress{IpAddress::V4(0x7F000002), 123}));
  EXPECT_NE(server.address,
            IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}));
  EXPECT_NE(server.address, IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}));
  EXPECT_NE(IpAddress::Any(IpFamily::kV4), IpAddress::Any(IpFamily::kV6));
  EXPECT_EQ(IpAddress::Any(IpFamily::kV4), IpAddress{});
}

TEST(SocketAddressTest, BytesAreTheFamilysOwnInWrittenOrder) {
  const IpAddress v4 = IpAddress::V4(0xC0A80001);
  ASSERT_EQ(v4.bytes().size(), 4u);
  EXPECT_EQ(v4.bytes()[0], 192);
  EXPECT_EQ(v4.bytes()[3], 1);
  const IpAddress v6 = IpAddress::V6(kV6Loopback);
  ASSERT_EQ(v6.bytes().size(), 16u);
  EXPECT_EQ(v6.bytes()[15], 1);
  EXPECT_EQ(v6.family(), IpFamily::kV6);
}

}  // namespace

}  // namespace pendrake
