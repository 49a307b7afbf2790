// Draws the main dialog as it opens into a PNG file, for the documentation,
// and the About box into a second one if a second path is given.
// Usage: pendrake_screenshot DIALOG.png [ABOUT.png]   (with QT_QPA_PLATFORM=offscreen)
// The clock is a fixed one, so that the picture only changes when the dialog does.
#include <cstdio>

#include "app/pendrake_app.h"
#include "dialog/pendrake_dlg.h"
#include "ntp/ntp_anchor.h"
#include "res/pendrake_resources.h"
#include "res/resource.h"
#include "system/realtime_clock.h"
#include "ui/dialog.h"
#include "ui/resource_module.h"
#include "ui/window_image.h"

namespace pendrake {

namespace {

// 2026-06-18 09:15:42.250 UTC, two weeks after the anchor.
class FixedClock : public ClockSource {
 public:
  FILETIME Now() override {
    return MakeFileTime(NtpAnchor::kFileTime + 14ULL * 86'400 * kTicksPerSecond +
                        (2ULL * 3600 + 35 * 60 + 11) * kTicksPerSecond + 2'500'000);
  }
};

// Saves each dialog as its modal loop starts; the main dialog opens the About
// box first when there is a path for it.
class Photographer : public ModalDialogObserver {
 public:
  Photographer(const char* dialog_path, const char* about_path)
      : dialog_path_(dialog_path), about_path_(about_path) {}
  void OnModalLoopStarted(CDialogEx& dialog) override {
    if (dialog.GetTemplateId() == IDD_ABOUTBOX) {
      about_saved_ = SaveWindowImage(dialog, about_path_);
      dialog.EndDialog(IDOK);
      return;
    }
    dialog_saved_ = SaveWindowImage(dialog, dialog_path_);
    if (about_path_ != nullptr) {
      SendMessageW(&dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    }
    dialog.EndDialog(IDCANCEL);
  }
  bool saved() const { return dialog_saved_ && (about_path_ == nullptr || about_saved_); }

 private:
  const char* dialog_path_;
  const char* about_path_;
  bool dialog_saved_ = false;
  bool about_saved_ = false;
};

class ScreenshotApp : public CWinApp {
 public:
  ScreenshotApp(const char* dialog_path, const char* about_path)
      : photographer_(dialog_path, about_path) {}
  BOOL InitInstance() override {
    FixedClock clock;
    ScopedClockSource fixed(clock);
    ScopedModalDialogObserver observer(photographer_);
    CPendrakeDlg dlg;
    dlg.DoModal();
    return FALSE;
  }
  int ExitInstance() override { return photographer_.saved() ? 0 : 1; }

 private:
  Photographer photographer_;
};

}  // namespace

}  // namespace pendrake

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DIALOG.png [ABOUT.png]\n", argv[0]);
    return 2;
  }
  pendrake::AfxSetResourceModule(&pendrake::PendrakeResources());
  pendrake::ScreenshotApp app(argv[1], argc == 3 ? argv[2] : nullptr);
  return pendrake::AfxWinMain(argc, argv);
}
