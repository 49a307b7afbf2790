/*
 * Ties a CWnd object to a Qt widget and turns what happens there into messages for its handlers.
 * HandleMessage searches the message maps and falls back to DefWindowProc; timers come in the same
 * way, as WM_TIMER. A widget is either owned, and deleted by DestroyWindow or the destructor, or
 * merely attached, as a control is. When Qt destroys the widget first, the stored pointer becomes
 * null, which is why the methods test it before use.
 */
#include "ui/window.h"

#include <map>

#include <QAbstractScrollArea>
#include <QIcon>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include "ui/data_exchange.h"
#include "ui/menu.h"
#include "ui/qt_widgets.h"

namespace pendrake {

namespace {

// The control object bound to a widget by DDX_Control, kept on the widget.
constexpr char kAttached[] = "pendrake_attached";

// A widget without the property gives an invalid QVariant, which reads as 0 and so as null.
CWnd* AttachedTo(const QWidget* widget) {
  return reinterpret_cast<CWnd*>(widget->property(kAttached).value<quintptr>());
}

}  // namespace

struct CWnd::State {
  QWidget* widget = nullptr;
  bool owns_widget = false;
  // Kept so that Detach can cut it: its slot writes into this State and must not fire once the
  // object has let go of the widget.
  QMetaObject::Connection widget_destroyed;
  std::unique_ptr<CMenu> window_menu;
  std::map<UINT_PTR, QTimer*> timers;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  // The message being handled now, for Default().
  struct {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  } current;
};

CWnd::CWnd() : state_(std::make_unique<State>()) {}

CWnd::~CWnd() {
  if (state_->owns_widget && state_->widget != nullptr) {
    // Gone without DestroyWindow: no handler of a derived class may run now.
    for (auto& [id, timer] : state_->timers) {
      // A timeout would call HandleMessage on an object being destroyed. The timers are children
      // of the widget and are deleted with it.
      timer->stop();
    }
    state_->timers.clear();
    QWidget* widget = state_->widget;
    Detach();
    delete widget;
  } else {
    Detach();
  }
}

const MessageMap* CWnd::GetThisMessageMap() {
  static constexpr MessageMap kMap{nullptr, {}};
  return &kMap;
}

const MessageMap* CWnd::GetMessageMap() const {
  return GetThisMessageMap();
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers can cause further messages. If a WM_COMMAND handler runs a nested event loop and
  // WM_TIMER arrives there, Default() in the outer handler must still pass on WM_COMMAND. The
  // guard below puts the outer message back on return and on an exception alike.
  const auto saved = state_->current;
  state_->current = {message, wParam, lParam};
  struct Restore {
    State& state;
    decltype(saved) previous;
    ~Restore() { state.current = previous; }
  } restore{*state_, saved};

  // The object's own map is searched before its bases, and the first match ends the search, so a
  // derived class's entry hides the same entry of a base.
  for (const MessageMap* map = GetMessageMap(); map != nullptr;
       map = map->base != nullptr ? map->base() : nullptr) {
    for (const MessageMapEntry& entry : map->entries) {
      if (entry.message != message) {
        continue;
      }
      // For WM_COMMAND the low word of wParam is the control id and the high word the notification
      // code, and both must match: Escape arrives as IDCANCEL with BN_CLICKED. Other messages
      // match by number alone, so one WM_TIMER entry receives the shots of all timer ids.
      if (message == WM_COMMAND &&
          (static_cast<WORD>(entry.id) != LOWORD(wParam) || entry.code != HIWORD(wParam))) {
        continue;
      }
      return entry.handler(*this, wParam, lParam);
    }
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) {
  return 0;
}

LRESULT CWnd::Default() {
  return DefWindowProc(state_->current.message, state_->current.wParam, state_->current.lParam);
}

bool CWnd::IsWindow() const {
  return state_->widget != nullptr;
}

QWidget* CWnd::GetSafeQWidget() const {
  return state_->widget;
}

void CWnd::SetWindowTextW(const CString& text) {
  if (state_->widget != nullptr) {
    SetWidgetText(state_->widget, ToQString(text.str()));
  }
}

CString CWnd::GetWindowTextW() const {
  if (state_->widget == nullptr) {
    return {};
  }
  return CString(WidgetText(state_->widget).toStdU16String());
}

bool CWnd::IsIconic() const {
  return state_->widget != nullptr && state_->widget->window()->isMinimized();
}

DWORD CWnd::GetStyle() const {
  return state_->widget != nullptr ? widget_info::Style(state_->widget) : 0;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT /*flags*/) {
  if (state_->widget == nullptr) {
    return FALSE;
  }
  const DWORD old_style = GetStyle();
  // Bits are removed before others are added, so a bit named in both ends up set: style 6 with
  // remove 2 and add 3 gives 7.
  const DWORD new_style = (old_style & ~remove) | add;
  if (new_style == old_style) {
    return FALSE;
  }
  state_->widget->setProperty(widget_info::kStyle, static_cast<uint>(new_style));
  if (auto* list = dynamic_cast<ListViewWidget*>(state_->widget)) {
    // ApplyStyles sets both styles at once, so the unchanged extended style is read back from the
    // widget and passed along.
    list->ApplyStyles(new_style, list->property(ListViewWidget::kListExStyle).toUInt());
  }
  return TRUE;
}

void CWnd::GetClientRect(RECT* rect) const {
  if (rect == nullptr) {
    return;
  }
  *rect = RECT{0, 0, 0, 0};
  if (state_->widget == nullptr) {
    return;
  }
  // A control's client area is what lies inside its frame.
  QSize size = state_->widget->size();
  if (!state_->widget->isWindow()) {
    if (auto* frame = qobject_cast<QFrame*>(state_->widget)) {
      // A control of 100 by 50 pixels with a frame one pixel wide gives 98 by 48.
      size = frame->contentsRect().size();
    }
  }
  rect->right = size.width();
  rect->bottom = size.height();
}

HICON CWnd::SetIcon(HICON icon, BOOL big_icon) {
  HICON& slot = big_icon ? state_->big_icon : state_->small_icon;
  HICON previous = slot;
  slot = icon;
  if (state_->widget != nullptr) {
    // A Qt widget has a single window icon, so the latest call decides what is shown, whichever
    // size it named. The two slots serve GetIcon and the returned previous icon.
    state_->widget->setWindowIcon(ToQIcon(icon));
  }
  return previous;
}

HICON CWnd::GetIcon(BOOL big_icon) const {
  return big_icon ? state_->big_icon : state_->small_icon;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms, std::nullptr_t) {
  if (state_->widget == nullptr) {
    return 0;
  }
  // A new id gets a null entry here, filled in below; a known id keeps its timer, which is
  // restarted with the new interval.
  QTimer*& timer = state_->timers[id];
  if (timer == nullptr) {
    timer = new QTimer(state_->widget);
    // The session's tick counts milliseconds: a coarse timer would let it drift.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [this, id] { HandleMessage(WM_TIMER, static_cast<WPARAM>(id), 0); });
  }
  timer->start(static_cast<int>(elapse_ms));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  const auto found = state_->timers.find(id);
  if (found == state_->timers.end()) {
    return FALSE;
  }
  QTimer* timer = found->second;
  // Out of the map first, so that a later SetTimer with this id makes a new timer and does not
  // revive the one about to be deleted.
  state_->timers.erase(found);
  timer->stop();
  // It may be the timer whose shot is being handled right now.
  timer->deleteLater();
  return TRUE;
}

BOOL CWnd::UpdateData(BOOL save_and_validate) {
  if (state_->widget == nullptr) {
    return FALSE;
  }
  CDataExchange exchange(this, save_and_validate);
  try {
    // A DataExchangeFailure ends the exchange where it is thrown; what was exchanged before it is
    // not undone.
    DoDataExchange(&exchange);
  } catch (const DataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

CMenu* CWnd::GetSystemMenu(BOOL) {
  return state_->window_menu.get();
}

void CWnd::DestroyWindow() {
  if (state_->widget == nullptr) {
    return;
  }
  // Sent while the widget, timers and bound controls are still in place, so the handler can use
  // them.
  HandleMessage(WM_DESTROY, 0, 0);
  // The handler may have brought about the end of the widget itself; then nothing is left to take
  // apart.
  if (state_->widget == nullptr) {
    return;
  }
  // KillTimer erases from this map, so the loop takes the first entry afresh each time and holds
  // no iterator.
  while (!state_->timers.empty()) {
    KillTimer(state_->timers.begin()->first);
  }
  // The control objects bound to the window's controls let go of them.
  for (QWidget* child : state_->widget->findChildren<QWidget*>()) {
    if (CWnd* bound = AttachedTo(child)) {
      bound->Detach();
    }
  }
  if (AfxGetMainWnd() == this) {
    AfxSetMainWnd(nullptr);
  }
  // Copied out because Detach clears both fields. It also cuts the destroyed connection before the
  // delete.
  QWidget* widget = state_->widget;
  const bool owned = state_->owns_widget;
  Detach();
  state_->window_menu.reset();
  if (owned) {
    widget->hide();
    delete widget;
  }
}

void CWnd::AttachControl(QWidget* widget) {
  Detach();
  state_->widget = widget;
  state_->owns_widget = false;
  // This mark lets DestroyWindow of the enclosing window find the object and detach it.
  widget->setProperty(kAttached, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
  state_->widget_destroyed = QObject::connect(widget, &QObject::destroyed,
                                              [state = state_.get()] { state->widget = nullptr; });
}

void CWnd::AttachOwnedWindow(QWidget* widget, std::unique_ptr<CMenu> window_menu) {
  Detach();
  state_->widget = widget;
  state_->owns_widget = true;
  state_->window_menu = std::move(window_menu);
  state_->widget_destroyed = QObject::connect(widget, &QObject::destroyed,
                                              [state = state_.get()] { state->widget = nullptr; });
}

void CWnd::Detach() {
  QObject::disconnect(state_->widget_destroyed);
  // If another object has attached itself to the same widget since, the mark is that object's and
  // stays.
  if (state_->widget != nullptr && AttachedTo(state_->widget) == this) {
    state_->widget->setProperty(kAttached, QVariant());
  }
  // The widget is only forgotten, even an owned one; deleting it is up to the caller, who must
  // copy the pointer first.
  state_->widget = nullptr;
  state_->owns_widget = false;
}

}  // namespace pendrake
