// The program's resources (dialog templates, string table, icons, version),
// found by id the way a Windows program finds the resources linked into it.
// res/ describes them; the program's entry installs them once, and tests
// install them or their own in their fixtures.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ui/dialog_template.h"
#include "ui/window_types.h"

namespace pendrake {

struct StringResource {
  UINT id;
  std::u16string_view text;
};

// One icon in several sizes: Qt resource paths of square PNG images.
struct IconResource {
  UINT id;
  std::span<const std::string_view> images;
};

struct ResourceModule {
  std::u16string_view application_name;  // the caption of every message box
  std::string_view version;              // "1.0.0.1"
  std::string_view desktop_file_name;    // the .desktop entry, without its suffix
  std::span<const DialogTemplate> dialogs;
  std::span<const StringResource> strings;
  std::span<const IconResource> icons;
};

// Installs `module` (null to remove it); it must outlive its use.
void AfxSetResourceModule(const ResourceModule* module);
const ResourceModule* AfxGetResourceModule();

// Look-ups in the installed module; nothing when there is no module or no such id.
const DialogTemplate* AfxFindDialogTemplate(UINT id);
std::optional<std::u16string_view> AfxFindString(UINT id);
HICON AfxLoadIcon(UINT id);

// The application's name: the installed module's, or "Pendrake" without one.
std::u16string_view AfxGetAppName();

}  // namespace pendrake
