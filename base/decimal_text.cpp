/*
 * Converts between doubles and decimal text with to_chars and from_chars, which ignore the locale,
 * so the point is '.' everywhere.
 */
#include "base/decimal_text.h"

#include <charconv>
#include <cmath>

namespace pendrake {

namespace {

constexpr std::size_t kLongestDouble = 400;  // any double in fixed notation, with room to spare

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// The largest double has 309 digits before the point, so with a sign and the point up to 89
// decimals fit the buffer.
std::string FormatFixedDecimal(double value, int digits) {
  char buffer[kLongestDouble];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, result.ptr);
}

std::string FormatSignificant(double value, int significant) {
  char buffer[kLongestDouble];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant);
  return std::string(buffer, result.ptr);
}

std::string FormatShortest(double value) {
  char buffer[kLongestDouble];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Checks the form by hand first, because from_chars would also accept "inf", "nan" and "1e5". ".5"
// and "5." pass, while "", "-" and "." have no digit and fail.
std::optional<double> ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-')
    ++i;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && IsDigit(text[i]); ++i)
      ++digits;
  if (digits == 0 || i != text.size())
    return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace pendrake
