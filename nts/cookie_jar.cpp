/*
 * A first-in, first-out queue: Put appends until kNtsMaxCookies are held, Take removes from the
 * front.
 */
#include "nts/cookie_jar.h"

#include <utility>

#include "nts/nts_ke_records.h"

namespace pendrake {

bool NtsCookieJar::Put(NtsCookie cookie) {
  if (cookies_.size() >= kNtsMaxCookies)
    return false;
  cookies_.push_back(std::move(cookie));
  return true;
}

std::optional<NtsCookie> NtsCookieJar::Take() {
  if (cookies_.empty())
    return std::nullopt;
  // Moved out first, since pop_front destroys the element.
  NtsCookie oldest = std::move(cookies_.front());
  cookies_.pop_front();
  return oldest;
}

}  // namespace pendrake
