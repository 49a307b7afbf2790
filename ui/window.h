// CWnd: a window of the user-interface layer (a dialog or one of its
// controls), standing on a Qt widget that no header outside ui/ shows.
//
// Messages reach a window's handlers through its static message table: each
// class that handles messages has one, chained to its base class's, and the
// first matching row wins. What no row takes goes to DefWindowProc, the
// window layer's default handling, which a handler can also call on purpose with
// Default(). Qt's events arrive here as those messages: a button's click is
// WM_COMMAND/BN_CLICKED from its id, a timer's shot WM_TIMER with its id, and
// so on; SendMessageW (system/window_message.h) delivers any message
// synchronously.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "system/window_message.h"
#include "ui/window_text.h"
#include "ui/window_types.h"

class QWidget;

namespace pendrake {

class CWnd;
class CMenu;
class CDataExchange;

// One row of a message table: a message (for WM_COMMAND also the control id
// and notification code it comes with) and the handler it runs.
struct MessageMapEntry {
  UINT message;
  int id;     // WM_COMMAND only
  WORD code;  // WM_COMMAND only
  LRESULT (*handler)(CWnd& window, WPARAM wParam, LPARAM lParam);
};

struct MessageMap {
  const MessageMap* (*base)();  // the base class's table; null for the root
  std::span<const MessageMapEntry> entries;
};

// Rows of class T's message table, one maker per kind of handler. Use them
// inside T's own GetThisMessageMap, where T's protected handlers can be named:
//   using Rows = MessageMapRows<CMyDlg>;
//   static constexpr MessageMapEntry kEntries[] = {
//       Rows::Paint<&CMyDlg::OnPaint>(),
//       Rows::Clicked<IDC_BUTTON_GO, &CMyDlg::OnGo>(),
//   };
//   static constexpr MessageMap kMap{&CDialogEx::GetThisMessageMap, kEntries};
template <class T>
struct MessageMapRows {
  // WM_SYSCOMMAND: OnSysCommand(command id, extra parameter).
  template <void (T::*F)(UINT, LPARAM)>
  static constexpr MessageMapEntry SysCommand() {
    return {WM_SYSCOMMAND, 0, 0, [](CWnd& w, WPARAM wp, LPARAM lp) -> LRESULT {
              (static_cast<T&>(w).*F)(static_cast<UINT>(wp), lp);
              return 0;
            }};
  }
  template <void (T::*F)()>
  static constexpr MessageMapEntry Paint() {
    return {WM_PAINT, 0, 0, &CallVoid<F>};
  }
  template <void (T::*F)()>
  static constexpr MessageMapEntry Destroy() {
    return {WM_DESTROY, 0, 0, &CallVoid<F>};
  }
  // WM_TIMER: OnTimer(id of the timer that fired).
  template <void (T::*F)(UINT_PTR)>
  static constexpr MessageMapEntry Timer() {
    return {WM_TIMER, 0, 0, [](CWnd& w, WPARAM wp, LPARAM) -> LRESULT {
              (static_cast<T&>(w).*F)(static_cast<UINT_PTR>(wp));
              return 0;
            }};
  }
  // WM_COMMAND with BN_CLICKED from control `Id` (also a menu command or a
  // standard button such as IDOK).
  template <int Id, void (T::*F)()>
  static constexpr MessageMapEntry Clicked() {
    return {WM_COMMAND, Id, BN_CLICKED, &CallVoid<F>};
  }
  // Any other message, the program's own among them: the handler gets both
  // parameters and gives the result.
  template <UINT Msg, LRESULT (T::*F)(WPARAM, LPARAM)>
  static constexpr MessageMapEntry Message() {
    return {Msg, 0, 0, [](CWnd& w, WPARAM wp, LPARAM lp) -> LRESULT {
              return (static_cast<T&>(w).*F)(wp, lp);
            }};
  }

 private:
  template <void (T::*F)()>
  static LRESULT CallVoid(CWnd& w, WPARAM, LPARAM) {
    (static_cast<T&>(w).*F)();
    return 0;
  }
};

class CWnd : public MessageWindow {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Runs the handler that the message table binds to `message`, or the
  // default handling; gives the handler's result.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // True while this object stands for an existing window.
  bool IsWindow() const;
  // The Qt widget behind this window, or null. For ui/ itself and tests.
  QWidget* GetSafeQWidget() const;

  // The caption of a dialog or button, the text of an edit or static.
  void SetWindowTextW(const CString& text);
  CString GetWindowTextW() const;
  // True while the window is minimized.
  bool IsIconic() const;

  DWORD GetStyle() const;
  // Clears the style bits of `remove`, then sets those of `add`; the window
  // shows the change at once (a list view changes its view). TRUE if changed.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);

  // The client area in pixels: left and top are 0. A control's client area
  // lies inside its border.
  void GetClientRect(RECT* rect) const;

  // The window's icon. There is one window icon, drawn by the window manager
  // at whatever size it needs, so the large and the small slot share it.
  HICON SetIcon(HICON icon, BOOL big_icon);
  HICON GetIcon(BOOL big_icon) const;

  // Starts (or restarts) timer `id`: WM_TIMER with `id` then arrives every
  // `elapse_ms` milliseconds on the user-interface thread, in a modal loop of
  // any depth, until KillTimer. The timer keeps its pace to the millisecond
  // and never catches up on shots it missed. Gives `id`, or 0 without a window.
  // There are no timer callbacks: the third argument must be null.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms, std::nullptr_t callback = nullptr);
  BOOL KillTimer(UINT_PTR id);

  // Runs DoDataExchange: TRUE saves the controls into the members and checks
  // them, FALSE shows the members in the controls. FALSE when a check failed
  // (its message has been shown and the rest of the exchange skipped) or when
  // there is no window.
  BOOL UpdateData(BOOL save_and_validate = TRUE);

  // The window menu, or null for a window without one. `revert` is ignored.
  CMenu* GetSystemMenu(BOOL revert);

  // Sends WM_DESTROY, stops the window's timers and closes the window.
  void DestroyWindow();

  // Makes this object stand for `widget` (a control of a dialog); it does not
  // own the widget. Used by DDX_Control.
  void AttachControl(QWidget* widget);
  void Detach();

 protected:
  static const MessageMap* GetThisMessageMap();
  virtual const MessageMap* GetMessageMap() const;
  virtual void DoDataExchange(CDataExchange* pDX);

  // The window layer's handling of a message that no table row took.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // DefWindowProc for the message being handled now.
  LRESULT Default();

  // The base handlers that derived tables' handlers hand on to.
  void OnPaint() { Default(); }
  void OnDestroy() { Default(); }
  void OnSysCommand(UINT, LPARAM) { Default(); }
  void OnTimer(UINT_PTR) { Default(); }

  // For the dialog base: a window made by ui/ that this object owns,
  // with its window menu (null for none).
  void AttachOwnedWindow(QWidget* widget, std::unique_ptr<CMenu> window_menu);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendrake
