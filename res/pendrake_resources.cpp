#include "res/pendrake_resources.h"

#include "res/resource.h"
#include "res/version.h"

// Made by rcc from pendrake_icons.qrc. A static library's resources are only
// registered when something calls this.
int qInitResources_pendrake_icons();

namespace pendrake {

namespace {

// The icon's sizes, as pendrake_icons.qrc embeds them.
constexpr std::string_view kMainIconImages[] = {
    ":/pendrake/icons/pendrake-16.png",  ":/pendrake/icons/pendrake-24.png",
    ":/pendrake/icons/pendrake-32.png",  ":/pendrake/icons/pendrake-48.png",
    ":/pendrake/icons/pendrake-256.png",
};

constexpr IconResource kIcons[] = {
    {IDR_MAINFRAME, kMainIconImages},
};

}  // namespace

const ResourceModule& PendrakeResources() {
  static const int registered = qInitResources_pendrake_icons();
  static_cast<void>(registered);
  static const ResourceModule module{
      u"Pendrake",
      PENDRAKE_VERSION_TEXT,
      "io.github.pendrake.Pendrake",
      PendrakeDialogTemplates(),
      PendrakeStringTable(),
      kIcons,
  };
  return module;
}

}  // namespace pendrake
