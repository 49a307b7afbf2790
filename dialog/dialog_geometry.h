// The two computations of the main dialog's chrome that depend on sizes only.
#pragma once

// Width of each of the results list's four columns for a list whose client
// area is `client_width` pixels wide: 20 pixels are left over, and the
// division truncates toward zero (negative for a list narrower than 20).
constexpr int ResultColumnWidth(int client_width) {
  return (client_width - 20) / 4;
}

struct IconOrigin {
  int x;
  int y;
  friend bool operator==(const IconOrigin&, const IconOrigin&) = default;
};

// Where a minimized window would draw its icon of `icon_width` x
// `icon_height` so that it sits centred in a client area of the given size.
// X11 and Wayland never ask a minimized window to paint itself (the window
// manager shows the window icon instead), so OnPaint has no minimized branch;
// the computation stays here, tested, for a platform that would ask.
constexpr IconOrigin MinimizedIconOrigin(int client_width, int client_height, int icon_width,
                                         int icon_height) {
  return IconOrigin{(client_width - icon_width + 1) / 2, (client_height - icon_height + 1) / 2};
}
