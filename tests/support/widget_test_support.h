// Helpers for tests that run the real dialogs headless: a message-box
// recorder, a script that acts inside modal loops, and
// access to the Qt widget behind a control id.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

#include "system/realtime_clock.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/qt_widgets.h"
#include "ui/window_types.h"

namespace pendrake {

// Records every message box and dismisses it at once, as if OK was pressed.
// `while_open` runs in the box's place, as the code under a modal box would.
class MessageBoxRecorder : public MessageBoxPresenter {
 public:
  struct Box {
    std::string text;
    std::string caption;
    UINT type;
  };

  MessageBoxRecorder() : scope_(*this) {}
  int Show(const CString& text, const CString& caption, UINT type) override;

  std::vector<Box> boxes;
  std::function<void()> while_open;

 private:
  ScopedMessageBoxPresenter scope_;
};

// Acts on dialogs as their modal loops start: the first loop runs the first
// step, the next (often one a step opened) the second, and so on. A dialog
// still running after its step, or one with no step left, is ended with
// IDABORT, so no test ever waits on a modal loop.
class ModalScript : public ModalDialogObserver {
 public:
  using Step = std::function<void(CDialogEx&)>;

  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)), scope_(*this) {}
  void OnModalLoopStarted(CDialogEx& dialog) override;

  std::vector<UINT> started;  // template ids of the dialogs whose loops started

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  ScopedModalDialogObserver scope_;
};

// Runs `dialog` modally with `step` inside its loop, then the `nested` steps
// in the loops that it opens; gives DoModal's result. `script` keeps the
// script, so the test can see which loops started.
template <class Dialog>
INT_PTR RunScripted(Dialog& dialog, std::unique_ptr<ModalScript>& script,
                    std::function<void(Dialog&)> step, std::vector<ModalScript::Step> nested) {
  std::vector<ModalScript::Step> steps{[&](CDialogEx&) { step(dialog); }};
  steps.insert(steps.end(), nested.begin(), nested.end());
  script = std::make_unique<ModalScript>(std::move(steps));
  return dialog.DoModal();
}

// The widget of control `id` of `dialog`, as W, or null.
template <class W>
W* ControlOf(const CWnd& dialog, int id) {
  return qobject_cast<W*>(widget_info::FindControl(dialog.GetSafeQWidget(), id));
}

std::string TextOf(const CWnd& dialog, int id);
void SetEditText(const CWnd& dialog, int id, const QString& text);
void Click(const CWnd& dialog, int id);
// The control id of the widget that has the focus in `dialog`'s window (0 for none).
int FocusedId(const CWnd& dialog);

std::ostream& operator<<(std::ostream& out, const MessageBoxRecorder::Box& box);
bool operator==(const MessageBoxRecorder::Box& a, const MessageBoxRecorder::Box& b);

}  // namespace pendrake
