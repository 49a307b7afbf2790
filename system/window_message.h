// Synchronous window messages: how the UDP endpoint calls the main window;
// and the plain integer types of those calls, which the window layer shares.
// Sending runs the receiver's handler to its end before it returns, on the
// caller's (the one user-interface) thread.
#pragma once

#include <cstdint>

namespace pendrake {

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// The class library's truth value, also carried by the socket and start-up calls.
using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// First id of the program's own window messages.
inline constexpr UINT WM_USER = 0x0400;

// Anything that can be the target of SendMessageW.
class MessageWindow {
 public:
  virtual ~MessageWindow() = default;
  // Runs the handler bound to `message`; 0 when none is bound.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// The application's main window, or null before one is made (and after it is gone).
MessageWindow* AfxGetMainWnd();
void AfxSetMainWnd(MessageWindow* window);

// Calls the window's handler for `message` synchronously and returns its result;
// 0 for a null window.
LRESULT SendMessageW(MessageWindow* window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace pendrake
