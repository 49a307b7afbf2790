/*
 * Turns dotted IPv4 text into a state or an address, and an address back into text. Both readers
 * run the same one-pass parse, which stops at the first character that rules the text out, so a
 * state and an address taken from one text rest on the same parts. A part not typed yet is kept
 * apart from a typed 0: the state depends on the difference, the address does not.
 */
#include "base/ipv4_text.h"

#include <array>

namespace pendrake {

namespace {

constexpr int kParts = 4;
constexpr int kMaxDigits = 3;

struct Parts {
  std::array<int, kParts> value{};  // -1 for a blank part
  int count = 0;                    // parts present, blank ones included
  bool valid = true;
};

Parts Split(std::u16string_view text) {
  Parts parts;
  parts.value.fill(-1);
  int digits = 0;
  int index = 0;
  if (text.empty()) {
    return parts;
  }
  parts.count = 1;
  for (char16_t c : text) {
    if (c == u'.') {
      if (++index >= kParts) {
        parts.valid = false;
        return parts;
      }
      parts.count = index + 1;
      digits = 0;
    } else if (c >= u'0' && c <= u'9') {
      // Counts digits, not value, so "0001" is refused though it is only 1.
      if (++digits > kMaxDigits) {
        parts.valid = false;
        return parts;
      }
      int& part = parts.value[static_cast<std::size_t>(index)];
      // The first digit replaces the -1: "192" goes -1, 1, 19, 192.
      part = (part < 0 ? 0 : part) * 10 + (c - u'0');
      if (part > 255) {
        parts.valid = false;
        return parts;
      }
    } else {
      parts.valid = false;
      return parts;
    }
  }
  return parts;
}

}  // namespace

Ipv4TextState ClassifyIpv4Text(std::u16string_view text) {
  const Parts parts = Split(text);
  if (!parts.valid) {
    return Ipv4TextState::kInvalid;
  }
  if (parts.count < kParts) {
    return Ipv4TextState::kIntermediate;
  }
  for (int value : parts.value) {
    if (value < 0) {
      return Ipv4TextState::kIntermediate;
    }
  }
  return Ipv4TextState::kAcceptable;
}

std::uint32_t Ipv4TextToAddress(std::u16string_view text) {
  const Parts parts = Split(text);
  if (!parts.valid) {
    return 0;
  }
  std::uint32_t address = 0;
  for (int value : parts.value) {
    address = (address << 8) | static_cast<std::uint32_t>(value < 0 ? 0 : value);
  }
  return address;
}

std::u16string Ipv4AddressToText(std::uint32_t address) {
  std::u16string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 0xFF;
    if (shift != 24) {
      text += u'.';
    }
    if (octet >= 100) {
      text += static_cast<char16_t>(u'0' + octet / 100);
    }
    // Tested against the whole octet, so a zero in the middle stays: 105 gives "1", "0", "5".
    if (octet >= 10) {
      text += static_cast<char16_t>(u'0' + octet / 10 % 10);
    }
    text += static_cast<char16_t>(u'0' + octet % 10);
  }
  return text;
}

}  // namespace pendrake
