// Whether bytes are UTF-8 text (RFC 3629): what Prometheus's format demands
// of a label value, and what a server's name must be to be looked up.
#pragma once

#include <cstddef>
#include <string_view>

namespace pendrake {

// The length of the UTF-8 character at the start of `text`, 1 to 4; 0 when
// the bytes there are none (a stray continuation byte, a character cut
// short, an overlong form, a surrogate, beyond U+10FFFF) or `text` is empty.
std::size_t Utf8CharacterLength(std::string_view text);

// Whether all of `text` is UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace pendrake
