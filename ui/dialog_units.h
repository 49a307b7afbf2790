// Dialog units, the measure of dialog templates: a quarter of the dialog
// font's average character width across, an eighth of its height down. So a
// template keeps its proportions at any font size and screen density.
#pragma once

namespace pendrake {

namespace dialog_units {

// The sample whose width gives a font's average character width.
inline constexpr char kAverageWidthSample[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct BaseUnits {
  int x;  // average character width, pixels
  int y;  // character height, pixels
  friend bool operator==(const BaseUnits&, const BaseUnits&) = default;
};

// Base units from the pixel width of kAverageWidthSample (52 letters) and the
// font's height: the width is averaged and rounded to the nearest pixel.
constexpr BaseUnits FromFontMetrics(int sample_width, int height) {
  return BaseUnits{(sample_width / 26 + 1) / 2, height};
}

// a * b / c rounded to the nearest integer, halves away from zero; c > 0.
constexpr int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : -((-product + half) / c));
}

// Pixels for a horizontal or a vertical measure in dialog units.
constexpr int ToPixelsX(int dlu, BaseUnits base) {
  return MulDiv(dlu, base.x, 4);
}
constexpr int ToPixelsY(int dlu, BaseUnits base) {
  return MulDiv(dlu, base.y, 8);
}

}  // namespace dialog_units

}  // namespace pendrake
