/*
 * Sorts typed server text into an address, an IPv6 address with its link, or a name to look up,
 * and gives a phrase when it is none of these. Checks on the whole text come first; then brackets
 * or a second colon lead to the IPv6 path, and the rest is split at its one colon into host and
 * port. A host that looks numeric must pass the strict IPv4 reader or is refused; it never falls
 * through to the name. The IPv4 reader also serves the dotted end of an IPv6 address.
 */
#include "base/server_text.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/ipv4_text.h"
#include "base/utf8_text.h"

namespace pendrake {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text fails, so an empty label, group or port is not taken for a number.
bool AllOf(std::string_view text, bool (*is)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // With no separator left, end is npos and the oversized count is cut to the rest of the text;
    // empty text gives one empty part.
    parts.push_back(text.substr(start, end - start));
    if (end == text.npos)
      return parts;
    start = end + 1;
  }
}

// A number as inet_aton reads one: decimal, octal after a 0, hexadecimal after 0x.
bool IsCNumber(std::string_view label) {
  // "0x" alone is too short for this branch and fails the digit test on its x.
  if (label.size() > 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return AllOf(label.substr(2), IsHexDigit);
  return AllOf(label, IsDigit);
}

// Whether `host` is meant as an IPv4 address: the C library would read it as
// one, every part a number; or its last label is all digits, which no host
// name's is (RFC 1123, section 2.1).
bool MeantAsIpv4(std::string_view host) {
  const std::vector<std::string_view> labels = Split(host, '.');
  // A trailing dot leaves an empty last label, so "10.0.0.1." is judged by its "1".
  const std::string_view last =
      labels.back().empty() && labels.size() > 1 ? labels[labels.size() - 2] : labels.back();
  // The first test catches "host.12", the second "127.0x1", whose last label is not all digits.
  return AllOf(last, IsDigit) || std::all_of(labels.begin(), labels.end(), IsCNumber);
}

std::string Ipv4Complaint(std::string_view host) {
  // Well formed but for leading zeros: say what the decimal reading is.
  const std::u16string wide(host.begin(), host.end());
  if (AllOf(host, [](char c) { return IsDigit(c) || c == '.'; }) &&
      ClassifyIpv4Text(wide) == Ipv4TextState::kAcceptable) {
    return "a number with a leading zero is octal to some programs (010 is 8); write " +
           IpAddress::V4(Ipv4TextToAddress(wide)).ToText() + " if that is meant";
  }
  return "an IPv4 address is four decimal numbers from 0 to 255, as in 192.0.2.1";
}

// The bytes of a run of colon-separated groups, the last perhaps an IPv4
// address where `v4_may_end` is true; none when a group is malformed.
std::optional<std::vector<std::uint8_t>> GroupBytes(std::string_view run, bool v4_may_end) {
  std::vector<std::uint8_t> bytes;
  if (run.empty())
    return bytes;
  const std::vector<std::string_view> groups = Split(run, ':');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string_view group = groups[i];
    if (v4_may_end && i + 1 == groups.size() && group.find('.') != group.npos) {
      const std::optional<IpAddress> v4 = ReadIpv4Text(group);
      if (!v4)
        return std::nullopt;
      bytes.insert(bytes.end(), v4->bytes().begin(), v4->bytes().end());
      continue;
    }
    unsigned value = 0;
    // Four hex digits at most keep the value in 16 bits, so the two bytes below hold all of it:
    // "db8" gives 0x0D and 0xB8.
    if (group.size() > 4 || !AllOf(group, IsHexDigit))
      return std::nullopt;
    std::from_chars(group.data(), group.data() + group.size(), value, 16);
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

std::optional<std::uint16_t> ReadPort(std::string_view text) {
  unsigned value = 0;
  // Five digits at most means the value cannot overflow; "00123" reads as 123, "000123" is
  // refused.
  if (!AllOf(text, IsDigit) || text.size() > 5)
    return std::nullopt;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An IPv6 address with perhaps its zone: "fe80::1%eth0".
std::variant<ServerText, std::string> ReadIpv6Host(std::string_view text,
                                                   std::optional<std::uint16_t> port) {
  const std::size_t percent = text.find('%');
  // Without a '%', percent is npos and substr takes the whole text.
  const std::optional<IpAddress> address = ReadIpv6Text(text.substr(0, percent));
  if (!address)
    return std::string("not an IPv6 address (RFC 4291), as in 2001:db8::1");
  ServerText server;
  server.address = address;
  server.port = port;
  if (percent != text.npos) {
    server.zone = text.substr(percent + 1);
    if (server.zone.empty())
      return std::string("nothing after '%': name the link, as in fe80::1%eth0");
    if (!address->IsLinkLocal())
      return std::string("only a link-local address (fe80::/10) takes a link after '%'");
  }
  return server;
}

}  // namespace

std::optional<IpAddress> ReadIpv4Text(std::string_view text) {
  if (!AllOf(text, [](char c) { return IsDigit(c) || c == '.'; }))
    return std::nullopt;
  const std::vector<std::string_view> parts = Split(text, '.');
  // The size test lets a single "0" through, as in 10.0.0.1.
  if (std::any_of(parts.begin(), parts.end(),
                  [](std::string_view part) { return part.size() > 1 && part[0] == '0'; }))
    return std::nullopt;
  const std::u16string wide(text.begin(), text.end());
  if (ClassifyIpv4Text(wide) != Ipv4TextState::kAcceptable)
    return std::nullopt;
  return IpAddress::V4(Ipv4TextToAddress(wide));
}

std::optional<IpAddress> ReadIpv6Text(std::string_view text) {
  const std::size_t gap = text.find("::");
  // Searching from gap + 1 lets the matches overlap, so ":::" counts as two and is refused.
  if (gap != text.npos && text.find("::", gap + 1) != text.npos)
    return std::nullopt;
  // The part before "::" does not end the address, so a dotted IPv4 group is allowed here only
  // when there is no "::".
  const auto head = GroupBytes(text.substr(0, gap), gap == text.npos);
  const auto tail = gap == text.npos ? std::optional(std::vector<std::uint8_t>{})
                                     : GroupBytes(text.substr(gap + 2), true);
  if (!head || !tail)
    return std::nullopt;
  // "::" stands for at least one zero group.
  const std::size_t written = head->size() + tail->size();
  if (gap == text.npos ? written != 16 : written > 14)
    return std::nullopt;
  // The array starts as zeros and is filled from both ends: 2001:db8::1 puts 4 bytes at the front
  // and 2 at the back, and the 10 between stay 0.
  std::array<std::uint8_t, 16> bytes{};
  std::copy(head->begin(), head->end(), bytes.begin());
  std::copy(tail->begin(), tail->end(), bytes.end() - static_cast<std::ptrdiff_t>(tail->size()));
  return IpAddress::V6(bytes);
}

std::variant<ServerText, std::string> ReadServerText(std::string_view text) {
  if (text.empty())
    return std::string("no server given");
  // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
  // count as blanks.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }))
    return std::string("it holds a blank or a control character");
  // No name is looked up that no resolver could hold: DNS names are ASCII,
  // and an international one is UTF-8 before its IDNA form.
  if (!IsUtf8(text))
    return std::string("it is not UTF-8 text");

  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == text.npos)
      return std::string("'[' without its ']'");
    const std::string_view after = text.substr(close + 1);
    std::optional<std::uint16_t> port;
    if (!after.empty()) {
      if (after.front() != ':')
        return std::string("only ':' and a port may follow ']'");
      if (!(port = ReadPort(after.substr(1))))
        return std::string("the port after ':' is a whole number from 1 to 65535");
    }
    return ReadIpv6Host(text.substr(1, close - 1), port);
  }
  // Two colons or more: an IPv6 address, which takes a port only in brackets.
  if (std::count(text.begin(), text.end(), ':') > 1)
    return ReadIpv6Host(text, std::nullopt);

  const std::size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  ServerText server;
  // ReadPort runs only when there is a colon, so a port not written stays unset while an empty
  // one, as in "host:", is refused.
  if (colon != text.npos && !(server.port = ReadPort(text.substr(colon + 1))))
    return std::string("the port after ':' is a whole number from 1 to 65535");
  if (host.empty())
    return std::string("no host before ':'");
  if (host.find_first_of("[]") != host.npos)
    return std::string("brackets hold an IPv6 address, as in [2001:db8::1]:123");
  if (host.find('%') != host.npos)
    return std::string("only a link-local IPv6 address takes a link after '%'");
  if (MeantAsIpv4(host)) {
    server.address = ReadIpv4Text(host);
    if (!server.address)
      return Ipv4Complaint(host);
    return server;
  }
  server.name = host;
  return server;
}

}  // namespace pendrake
