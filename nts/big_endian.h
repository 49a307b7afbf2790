// The 16-bit big-endian numbers NTS-KE records and NTP extension fields are
// made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pendrake {

// The two bytes at `at`; the caller has checked they are there.
inline std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

inline void AppendBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace pendrake
