// The string table.
#include "res/pendrake_resources.h"
#include "res/resource.h"

namespace pendrake {

namespace {

constexpr StringResource kStrings[] = {
    {IDS_ABOUTBOX, u"&About Pendrake..."},
    // Word for word, "Windows" included (docs/behaviour.md).
    {IDP_SOCKETS_INIT_FAILED, u"Windows sockets initialization failed."},
};

}  // namespace

std::span<const StringResource> PendrakeStringTable() {
  return kStrings;
}

}  // namespace pendrake
