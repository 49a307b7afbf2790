#include "base/socket_address.h"

#include <charconv>

namespace pendrake {

namespace {

std::string Hex(unsigned value) {
  char text[8];
  const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
  return std::string(text, end);
}

}  // namespace

std::string IpAddress::ToText() const {
  if (family_ == IpFamily::kV4) {
    return std::to_string(bytes_[0]) + "." + std::to_string(bytes_[1]) + "." +
           std::to_string(bytes_[2]) + "." + std::to_string(bytes_[3]);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i] = unsigned{bytes_[2 * i]} << 8 | bytes_[2 * i + 1];
  // The longest run of zero groups, the first of equal ones; a lone zero stays "0".
  std::size_t run_start = groups.size(), run_length = 1;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t end = i;
    while (end < groups.size() && groups[end] == 0)
      ++end;
    if (end - i > run_length) {
      run_start = i;
      run_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == run_start) {
      text += "::";
      i += run_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':')
      text += ':';
    text += Hex(groups[i]);
  }
  return text;
}

std::string SocketAddress::ToText() const {
  const std::string host = address.ToText();
  return (address.family() == IpFamily::kV6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace pendrake
