// Which addresses may be asked for the time, and the reason given for each
// that may not.
#include "base/server_address_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace pendrake {

namespace {

IpAddress Address(const char* text) {
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text, v6.data()) == 1)
    return IpAddress::V6(v6);
  in_addr v4{};
  // An ASSERT cannot be used in a function that returns a value. After a mistyped table entry the
  // test is marked as failed and goes on with 0.0.0.0.
  EXPECT_EQ(::inet_pton(AF_INET, text, &v4), 1) << text;
  return IpAddress::V4(ntohl(v4.s_addr));
}

struct RuleCase {
  const char* name;
  const char* address;
  IpZone zone;
  const char* reason;  // nullptr: a server's address
};

class ServerAddressRulesTest : public testing::TestWithParam<RuleCase> {};

TEST_P(ServerAddressRulesTest, RefusesWhatIsNoServersAddress) {
  const RuleCase& c = GetParam();
  // The null check must come before the string is built, since constructing std::string from a
  // null pointer is undefined. The whole sentence is compared, so a change of wording in the rules
  // has to be repeated in the table.
  EXPECT_EQ(WhyNotAServer(Address(c.address).WithZone(c.zone)),
            c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
}

constexpr IpZone kNone{};
// The name matters as well as the number, because the reason for ff02::1 quotes the address with
// its zone, as ff02::1%lo.
constexpr IpZone kLo{1, "lo"};

INSTANTIATE_TEST_SUITE_P(
    Table, ServerAddressRulesTest,
    testing::Values(
        RuleCase{"Loopback", "127.0.0.1", kNone, nullptr},
        RuleCase{"V6Loopback", "::1", kNone, nullptr},
        RuleCase{"Global", "2001:db8::1", kNone, nullptr},
        RuleCase{"V4Mapped", "::ffff:192.0.2.1", kNone, nullptr},
        RuleCase{"LastBelowMulticast", "223.255.255.255", kNone, nullptr},
        // The old class E (240.0.0.0/4) is unicast to Linux.
        RuleCase{"Reserved", "240.0.0.1", kNone, nullptr},
        RuleCase{"LinkLocalOnItsLink", "fe80::1", kLo, nullptr},
        // fec0::/10 (site-local) lies just beyond link-local.
        RuleCase{"SiteLocal", "fec0::1", kNone, nullptr},
        RuleCase{"Unspecified", "0.0.0.0", kNone,
                 "0.0.0.0 is the unspecified address, which no server has"},
        RuleCase{"V6Unspecified", "::", kNone,
                 ":: is the unspecified address, which no server has"},
        RuleCase{"Broadcast", "255.255.255.255", kNone,
                 "255.255.255.255 is the broadcast address, not one server"},
        RuleCase{"FirstMulticast", "224.0.0.1", kNone,
                 "224.0.0.1 is a multicast group, not one server"},
        RuleCase{"LastMulticast", "239.255.255.255", kNone,
                 "239.255.255.255 is a multicast group, not one server"},
        RuleCase{"V6Multicast", "ff02::101", kNone,
                 "ff02::101 is a multicast group, not one server"},
        RuleCase{"V6MulticastOnALink", "ff02::1", kLo,
                 "ff02::1%lo is a multicast group, not one server"},
        RuleCase{"MappedUnspecified", "::ffff:0.0.0.0", kNone,
                 "::ffff:0.0.0.0 is 0.0.0.0, the unspecified address, which no server has"},
        RuleCase{
            "MappedBroadcast", "::ffff:255.255.255.255", kNone,
            "::ffff:255.255.255.255 is 255.255.255.255, the broadcast address, not one server"},
        RuleCase{"MappedMulticast", "::ffff:224.0.1.1", kNone,
                 "::ffff:224.0.1.1 is 224.0.1.1, a multicast group, not one server"},
        RuleCase{"LinkLocalWithoutItsLink", "fe80::1", kNone,
                 "fe80::1 is link-local: name its link too, as in fe80::1%eth0"},
        RuleCase{"TopOfLinkLocal", "febf::1", kNone,
                 "febf::1 is link-local: name its link too, as in febf::1%eth0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
