// The strict text of an IPv4 address: what may still become one while typing,
// what is one, and its dotted form.
#include "base/ipv4_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pendrake {

namespace {

struct AddressCase {
  const char* text;
  Ipv4TextState state;
  // Missing or empty fields read as 0 and keep their place: "127.0.0" gives 0x7F000000, and
  // "10..1.2" gives 0x0A000102 with its second byte zero.
  std::uint32_t address;  // read from a text that is not invalid
};

class Ipv4TextTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Ipv4TextTest, ClassifiesAndReads) {
  const AddressCase& c = GetParam();
  const std::string_view latin1(c.text);
  // Widens character by character, which is correct because the table's texts are plain ASCII.
  const std::u16string text(latin1.begin(), latin1.end());
  EXPECT_EQ(ClassifyIpv4Text(text), c.state);
  // Invalid rows carry a 0 that is never compared, so the table promises nothing about reading
  // such a text.
  if (c.state != Ipv4TextState::kInvalid) {
    EXPECT_EQ(Ipv4TextToAddress(text), c.address);
  }
}

// Leading zeros are allowed up to three digits and stay decimal, so "009" is 9 and not a bad octal
// number, while the four digits of "0127" are refused. "127.0.0." can still be finished, but a dot
// after the fourth field cannot lead to an address.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv4TextTest,
    ::testing::Values(AddressCase{"127.168.0.1", Ipv4TextState::kAcceptable, 0x7FA80001},
                      AddressCase{"0.0.0.0", Ipv4TextState::kAcceptable, 0},
                      AddressCase{"255.255.255.255", Ipv4TextState::kAcceptable, 0xFFFFFFFF},
                      AddressCase{"127.001.000.009", Ipv4TextState::kAcceptable, 0x7F010009},
                      AddressCase{"", Ipv4TextState::kIntermediate, 0},
                      AddressCase{"127.0.0", Ipv4TextState::kIntermediate, 0x7F000000},
                      AddressCase{"127.0.0.", Ipv4TextState::kIntermediate, 0x7F000000},
                      AddressCase{"10..1.2", Ipv4TextState::kIntermediate, 0x0A000102},
                      AddressCase{".", Ipv4TextState::kIntermediate, 0},
                      AddressCase{"256.0.0.127", Ipv4TextState::kInvalid, 0},
                      AddressCase{"127.2.3.4.5", Ipv4TextState::kInvalid, 0},
                      AddressCase{"127.2.3.4.", Ipv4TextState::kInvalid, 0},
                      AddressCase{"0127.2.3.4", Ipv4TextState::kInvalid, 0},
                      AddressCase{"1.2.3.a", Ipv4TextState::kInvalid, 0},
                      AddressCase{"-127.2.3.4", Ipv4TextState::kInvalid, 0},
                      AddressCase{" 127.2.3.4", Ipv4TextState::kInvalid, 0}));

// The highest byte comes first and fields are not padded: 0x7F0A6409 splits into 7F, 0A, 64 and
// 09, written 127, 10, 100 and 9.
TEST(Ipv4TextTest, WritesDottedDecimal) {
  EXPECT_EQ(Ipv4AddressToText(0x7FA80001), u"127.168.0.1");
  EXPECT_EQ(Ipv4AddressToText(0), u"0.0.0.0");
  EXPECT_EQ(Ipv4AddressToText(0x7F0A6409), u"127.10.100.9");
}

}  // namespace

}  // namespace pendrake
