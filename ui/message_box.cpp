#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/qt_widgets.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

QMessageBox::Icon IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The real box: a Qt message box over the active window. exec() runs a nested
// event loop, so timers and socket notifications keep being handled under it.
class QtMessageBoxPresenter : public MessageBoxPresenter {
 public:
  int Show(const CString& text, const CString& caption, UINT type) override {
    QMessageBox box(IconOf(type), ToQString(caption.str()), ToQString(text.str()), QMessageBox::Ok,
                    QApplication::activeModalWidget());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
  }
};

QtMessageBoxPresenter g_real_presenter;
MessageBoxPresenter* g_presenter = &g_real_presenter;

}  // namespace

MessageBoxPresenter*& MessageBoxPresenterSlot() {
  return g_presenter;
}

int AfxMessageBox(const CString& text, UINT type, UINT /*help_id*/) {
  return g_presenter->Show(text, CString(std::u16string(AfxGetAppName())), type);
}

int AfxMessageBox(UINT prompt_id, UINT type, UINT help_id) {
  CString text;
  text.LoadString(prompt_id);
  return AfxMessageBox(text, type, help_id);
}

}  // namespace pendrake
