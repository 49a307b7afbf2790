/*
 * Takes the program from its entry to its exit status around one registered application object.
 * AfxWinMain first judges the environment, then fetches the object that the CWinApp constructor
 * registered and hands over to its Run. Run keeps the Qt application alive from before
 * InitInstance until after ExitInstance.
 */
#include "ui/win_app.h"

#include <cstdio>

#include <QApplication>

#include "ui/display_check.h"
#include "ui/qt_widgets.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

CWinApp* g_app = nullptr;

QtMessageHandler g_previous_handler = nullptr;

// Qt ends the process when it cannot reach the display after all; say what to do first.
void AdviseOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previous_handler != nullptr) {
    // The earlier handler goes first, so Qt's own message stands above the advice. Qt aborts only
    // after this handler returns.
    g_previous_handler(type, context, message);
  }
  if (type == QtFatalMsg) {
    std::fprintf(stderr,
                 "Pendrake could not start its user interface. Run it from a desktop session, "
                 "or set QT_QPA_PLATFORM=offscreen to run it without a screen.\n");
  }
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CWinApp::CWinApp() {
  g_app = this;
}

CWinApp::~CWinApp() {
  // A later object may have taken over the registration; then it stays.
  if (g_app == this) {
    g_app = nullptr;
  }
}

BOOL CWinApp::InitInstance() {
  return TRUE;
}

int CWinApp::ExitInstance() {
  return 0;
}

int CWinApp::Run(int argc, char** argv) {
  argc_ = argc;
  if (const ResourceModule* resources = AfxGetResourceModule()) {
    QApplication::setApplicationName(ToQString(resources->application_name));
    QApplication::setApplicationVersion(ToQString(resources->version));
    QGuiApplication::setDesktopFileName(ToQString(resources->desktop_file_name));
  }
  // The advice fits only a failed start, so the handler is in place just while QApplication is
  // constructed.
  g_previous_handler = qInstallMessageHandler(AdviseOnFatal);
  qt_app_ = std::make_unique<QApplication>(argc_, argv);
  qInstallMessageHandler(g_previous_handler);
  // The dialogs' modal loops decide when the program ends, not the last window.
  qt_app_->setQuitOnLastWindowClosed(false);
  if (InitInstance()) {
    // The loop's result is dropped: the exit status comes from ExitInstance.
    QApplication::exec();
  }
  // Called before the reset, so an override can still use Qt.
  const int status = ExitInstance();
  qt_app_.reset();
  return status;
}

CWinApp* AfxGetApp() {
  return g_app;
}

int AfxWinMain(int argc, char** argv) {
  if (const auto problem = MissingDisplayMessage(CurrentDisplayEnvironment())) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  CWinApp* app = AfxGetApp();
  if (app == nullptr) {
    std::fprintf(stderr, "Pendrake: no application object.\n");
    return 1;
  }
  return app->Run(argc, argv);
}

}  // namespace pendrake
