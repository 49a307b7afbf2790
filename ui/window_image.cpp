/*
 * Renders a window's Qt widget into a pixmap and saves that to disk.
 */
#include "ui/window_image.h"

#include <QPixmap>
#include <QWidget>

#include "ui/window.h"

namespace pendrake {

bool SaveWindowImage(const CWnd& window, const std::string& png_path) {
  QWidget* widget = window.GetSafeQWidget();
  if (widget == nullptr) {
    return false;
  }
  // grab() paints the widget and its children off-screen, so other windows covering it do not
  // show.
  return widget->grab().save(QString::fromStdString(png_path), "PNG");
}

}  // namespace pendrake
