// The program's start-up: the socket start-up failure path and the run of
// the main dialog as the application's main window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/pendrake_app.h"
#include "res/resource.h"
#include "system/network_init.h"
#include "system/window_message.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PendrakeAppTest, ASocketStartUpFailureIsReportedAndNoDialogOpens) {
  // The failing result, the recorder and the empty script are set up before InitInstance because
  // the whole start-up runs inside that one call.
  ScopedSocketInitResult failing(FALSE);
  MessageBoxRecorder boxes;
  ModalScript script({});
  CPendrakeApp app;

  EXPECT_FALSE(app.InitInstance());

  EXPECT_THAT(boxes.boxes, ElementsAre(MessageBoxRecorder::Box{
                               "Windows sockets initialization failed.", "Pendrake", MB_OK}));
  EXPECT_THAT(script.started, IsEmpty());
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST(PendrakeAppTest, RunsTheMainDialogAsTheMainWindowUntilItCloses) {
  MessageBoxRecorder boxes;
  // Both pointers start as null so that a dialog that never opens is caught. Two nulls would pass
  // the equality check below, which is why the dialog is first checked to be non-null.
  MessageWindow* main_window_while_open = nullptr;
  MessageWindow* dialog = nullptr;
  ModalScript script({[&](CDialogEx& dlg) {
    main_window_while_open = AfxGetMainWnd();
    dialog = &dlg;
    Click(dlg, IDCANCEL);
  }});
  CPendrakeApp app;

  // FALSE comes back after a normal run as well as after the socket failure, so the message boxes
  // and the started dialogs tell the two apart, not the return value.
  EXPECT_FALSE(app.InitInstance());

  EXPECT_THAT(script.started, ElementsAre(IDD_PENDRAKE_DIALOG));
  EXPECT_NE(dialog, nullptr);
  EXPECT_EQ(main_window_while_open, dialog);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_THAT(boxes.boxes, IsEmpty());
  EXPECT_EQ(AfxGetApp(), &app);
}

}  // namespace

}  // namespace pendrake
