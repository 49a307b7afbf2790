/*
 * Looks up zones in the system's interface table, and ZoneNamed ends in ZoneOfInterface so both
 * routes yield the same kind of value.
 */
#include "system/interface_zone.h"

#include <net/if.h>

#include <charconv>
#include <string>

namespace pendrake {

IpZone ZoneOfInterface(std::uint32_t index) {
  if (index == 0)
    return IpZone();
  char name[IF_NAMESIZE] = {};
  return IpZone(index, ::if_indextoname(index, name) != nullptr ? name : "");
}

std::optional<IpZone> ZoneNamed(std::string_view text) {
  std::uint32_t index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  // "2" parses whole and stays an index; "2x" is looked up as a name, where 0 means unknown.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    index = ::if_nametoindex(std::string(text).c_str());
  const IpZone zone = ZoneOfInterface(index);
  // An index names an interface only while one has it.
  if (zone.index() == 0 || zone.name().empty())
    return std::nullopt;
  return zone;
}

}  // namespace pendrake
