// Fuzzes the one text the program reads back: the hexadecimal timestamp a
// user types. Whatever ParseNtpHex accepts must format back (FormatNtpHex) to
// a text that parses to the same timestamp; nothing may crash or hit
// undefined behaviour on any text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "ntp/text_forms.h"

namespace pendrake {

namespace {

[[noreturn]] void Fail(const char* what, const std::u16string& text) {
  std::fprintf(stderr, "ParseNtpHex: %s for a text of %zu code units:", what, text.size());
  for (char16_t c : text)
    std::fprintf(stderr, " %04x", static_cast<unsigned>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

void Check(const std::u16string& text) {
  const auto parsed = ParseNtpHex(text);
  if (text.size() < 23) {
    if (!std::holds_alternative<HexParseError>(parsed) ||
        std::get<HexParseError>(parsed) != HexParseError::kTooShort)
      Fail("a text under 23 code units was not 'too short'", text);
    return;
  }
  if (std::holds_alternative<HexParseError>(parsed)) {
    if (std::get<HexParseError>(parsed) != HexParseError::kNotParsed)
      Fail("a text of 23 code units or more was 'too short'", text);
    return;
  }
  const NtpTimestamp t = std::get<NtpTimestamp>(parsed);
  const std::string formatted = FormatNtpHex(t);
  if (formatted.size() != 23)
    Fail("the formatted form is not 23 characters", text);
  const std::u16string again(formatted.begin(), formatted.end());
  const auto reparsed = ParseNtpHex(again);
  if (!std::holds_alternative<NtpTimestamp>(reparsed) || std::get<NtpTimestamp>(reparsed) != t)
    Fail("the formatted form does not parse to the same timestamp", text);
}

}  // namespace

// The fuzzer's entry points keep C linkage; the namespace does not change their names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each byte as one code unit: the ASCII a user types, and Latin-1 beyond it.
  Check(std::u16string(data, data + size));
  // Pairs of bytes as code units (little-endian): any UTF-16 text, surrogates
  // and characters that look like digits or blanks in other scripts included.
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  Check(wide);
  return 0;
}

}  // namespace pendrake
