// The program's entry: the one application object, and main handing over to it.
#include "app/pendrake_app.h"
#include "platform/clock.h"
#include "platform/resource_module.h"
#include "res/pendrake_resources.h"

CPendrakeApp theApp;

int main(int argc, char** argv) {
  AfxSetResourceModule(&PendrakeResources());
  // The shipped program, and only it, may set the system clock.
  EnableRealClockSetting();
  return AfxWinMain(argc, argv);
}
