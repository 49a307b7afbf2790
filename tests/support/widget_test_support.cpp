/*
 * Plays the user in dialog tests: it answers message boxes and modal loops in code and reaches
 * controls by their id.
 */
#include "tests/support/widget_test_support.h"

#include <ostream>

namespace pendrake {

int MessageBoxRecorder::Show(const CString& text, const CString& caption, UINT type) {
  boxes.push_back(Box{text.ToUtf8(), caption.ToUtf8(), type});
  // The box is already recorded here, so the callback finds it last in boxes.
  if (while_open) {
    while_open();
  }
  return IDOK;
}

void ModalScript::OnModalLoopStarted(CDialogEx& dialog) {
  started.push_back(dialog.GetTemplateId());
  if (next_ < steps_.size()) {
    // next_ moves on before the step runs, because a step that opens another dialog re-enters this
    // method and must get the following one.
    steps_[next_++](dialog);
  }
  // A step that ended the dialog itself keeps its own result.
  if (dialog.IsRunningModal()) {
    dialog.EndDialog(IDABORT);
  }
}

std::string TextOf(const CWnd& dialog, int id) {
  QWidget* control = widget_info::FindControl(dialog.GetSafeQWidget(), id);
  return control != nullptr ? WidgetText(control).toStdString() : std::string("<no control>");
}

void SetEditText(const CWnd& dialog, int id, const QString& text) {
  ControlOf<QLineEdit>(dialog, id)->setText(text);
}

void Click(const CWnd& dialog, int id) {
  ControlOf<QAbstractButton>(dialog, id)->click();
}

int FocusedId(const CWnd& dialog) {
  QWidget* focused = dialog.GetSafeQWidget()->focusWidget();
  return focused != nullptr ? widget_info::Id(focused) : 0;
}

std::ostream& operator<<(std::ostream& out, const MessageBoxRecorder::Box& box) {
  // std::hex would otherwise stick to the stream for later numbers.
  return out << "{\"" << box.text << "\", \"" << box.caption << "\", 0x" << std::hex << box.type
             << std::dec << "}";
}

bool operator==(const MessageBoxRecorder::Box& a, const MessageBoxRecorder::Box& b) {
  return a.text == b.text && a.caption == b.caption && a.type == b.type;
}

}  // namespace pendrake
