// The entry of the tests that need Qt widgets: one QApplication for all of
// them, and the program's resources installed.
#include <gtest/gtest.h>
#include <QApplication>

#include "res/pendrake_resources.h"
#include "ui/resource_module.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Headless always, also when the build lists the tests outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  pendrake::AfxSetResourceModule(&pendrake::PendrakeResources());
  return RUN_ALL_TESTS();
}
