/*
 * Keeps the main window's pointer and hands messages straight to a window's handler, with no
 * queue.
 */
#include "system/window_message.h"

namespace pendrake {

namespace {
// Not owned: reset it to null before the window is destroyed, or it dangles.
MessageWindow* g_main_window = nullptr;
}  // namespace

MessageWindow* AfxGetMainWnd() {
  return g_main_window;
}

void AfxSetMainWnd(MessageWindow* window) {
  g_main_window = window;
}

LRESULT SendMessageW(MessageWindow* window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The null test lets callers pass AfxGetMainWnd() unchecked.
  return window ? window->HandleMessage(message, wParam, lParam) : 0;
}

}  // namespace pendrake
