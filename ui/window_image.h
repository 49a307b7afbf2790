// A picture of a window as it is drawn now, for the documentation's screenshot.
#pragma once

#include <string>

namespace pendrake {

class CWnd;

// Writes the window's client area as a PNG file; false when it cannot.
bool SaveWindowImage(const CWnd& window, const std::string& png_path);

}  // namespace pendrake
