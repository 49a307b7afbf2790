// The program's resources: both dialog templates, the string table, the icon
// and the version, as one module for AfxSetResourceModule.
#pragma once

#include <span>

#include "ui/resource_module.h"

namespace pendrake {

std::span<const DialogTemplate> PendrakeDialogTemplates();
std::span<const StringResource> PendrakeStringTable();
const ResourceModule& PendrakeResources();

}  // namespace pendrake
