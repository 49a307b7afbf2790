/*
 * Answers look-ups by id from the one installed module, which is held by pointer and neither
 * copied nor owned. Each look-up scans its table from the front, so the first of two entries with
 * the same id wins, and what it returns refers to the module's own data.
 */
#include "ui/resource_module.h"

namespace pendrake {

namespace {
const ResourceModule* g_module = nullptr;
}  // namespace

void AfxSetResourceModule(const ResourceModule* module) {
  g_module = module;
}

const ResourceModule* AfxGetResourceModule() {
  return g_module;
}

const DialogTemplate* AfxFindDialogTemplate(UINT id) {
  if (g_module == nullptr) {
    return nullptr;
  }
  for (const DialogTemplate& dialog : g_module->dialogs) {
    if (dialog.id == id) {
      return &dialog;
    }
  }
  return nullptr;
}

std::optional<std::u16string_view> AfxFindString(UINT id) {
  if (g_module == nullptr) {
    return std::nullopt;
  }
  for (const StringResource& entry : g_module->strings) {
    if (entry.id == id) {
      return entry.text;
    }
  }
  return std::nullopt;
}

HICON AfxLoadIcon(UINT id) {
  if (g_module == nullptr) {
    return nullptr;
  }
  for (const IconResource& icon : g_module->icons) {
    if (icon.id == id) {
      // The handle is the address of the table entry, so a caller has nothing to free.
      return &icon;
    }
  }
  return nullptr;
}

std::u16string_view AfxGetAppName() {
  return g_module != nullptr ? g_module->application_name : std::u16string_view(u"Pendrake");
}

}  // namespace pendrake
