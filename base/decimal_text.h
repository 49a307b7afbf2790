// Numbers as text in the C locale's form, whatever locale the process runs
// under: "." is the decimal point and there are no group separators. Once
// Qt has set the user's locale, printf, strtod and std::to_string follow it
// (de_DE writes 0.5 as "0,5" and reads "0.5" as 0); the monitoring systems
// that read what the program prints, and the people who type thresholds,
// want the point. Built on std::to_chars and std::from_chars, which never
// consult a locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pendrake {

// printf's "%.<digits>f" in the C locale: correctly rounded, the sign kept ("-0.000").
std::string FormatFixedDecimal(double value, int digits);

// printf's "%.<significant>g" in the C locale: "0.001234", "-1.245737076e-05".
std::string FormatSignificant(double value, int significant);

// The shortest text that reads back as exactly `value`: "0.5", "1.2e-05", "1700000000".
// Finite values only; what infinities and NaN are called is each format's own business.
std::string FormatShortest(double value);

// A decimal number as people type it: an optional "-", digits, an optional
// "." with more digits ("10", "-0.5", ".25", "3."). Nothing else: no "+", no
// blanks, no exponent, no "inf" or "nan", no ",".
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace pendrake
