// The text of the IPv4 address field: a dotted address typed or pasted as one
// text. Only digits and dots, at most four parts, each part at most three
// digits with a value of 0..255.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pendrake {

enum class Ipv4TextState {
  kInvalid,       // cannot become an address by typing more
  kIntermediate,  // on the way to one: empty, fewer than four parts, or a part left blank
  kAcceptable,    // four parts, each 0..255
};

Ipv4TextState ClassifyIpv4Text(std::u16string_view text);

// The address of a text that is not kInvalid, first part in bits 31..24.
// A part that is blank or missing reads as 0.
std::uint32_t Ipv4TextToAddress(std::u16string_view text);

// Dotted decimal: 0xC0A80001 gives "192.168.0.1".
std::u16string Ipv4AddressToText(std::uint32_t address);

}  // namespace pendrake
