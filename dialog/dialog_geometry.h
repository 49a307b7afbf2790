
namespace pendrake {

// The main dialog's one computation that depends on sizes only.
#pragma once

// Width of each of the results list's four columns for a list whose client
// area is `client_width` pixels wide: 20 pixels are left over, and the
// division truncates toward zero (negative for a list narrower than 20).
constexpr int ResultColumnWidth(int client_width) {
  return (client_width - 20) / 4;
}

}  // namespace pendrake
