// The results list's columns: their titles, in order, and their width.
#pragma once

#include <iterator>

namespace pendrake {

inline constexpr const char16_t* kResultColumns[] = {u"TxT, s", u"RxT, s", u"Delay, ms", u"dt, s"};
inline constexpr int kResultColumnCount = static_cast<int>(std::size(kResultColumns));

// Width of each column for a list whose client area is `client_width` pixels
// wide: 20 pixels are left over, and the division truncates toward zero
// (negative for a list narrower than 20).
constexpr int ResultColumnWidth(int client_width) {
  return (client_width - 20) / kResultColumnCount;
}

}  // namespace pendrake
