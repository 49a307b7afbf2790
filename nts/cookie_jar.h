// The cookies a client holds for one NTS server: at most 8, the oldest used
// first, each used once (RFC 8915 section 6: a cookie sent twice would let an
// observer link the two requests).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "nts/nts_keys.h"

namespace pendrake {

class NtsCookieJar {
 public:
  // Keeps `cookie` when the jar has room; false, and the cookie is dropped,
  // when it holds 8 already.
  bool Put(NtsCookie cookie);
  // The oldest cookie, which leaves the jar; none when it is empty.
  std::optional<NtsCookie> Take();

  std::size_t size() const { return cookies_.size(); }
  bool empty() const { return cookies_.empty(); }

 private:
  std::deque<NtsCookie> cookies_;
};

}  // namespace pendrake
