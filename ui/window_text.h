// CString: the dialogs' text type, UTF-16 like the texts of the templates and
// the string table. Converts implicitly from UTF-8 (the ASCII text forms of
// ntp/ among them), so any text the program makes can be handed to a control.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "ui/window_types.h"

namespace pendrake {

class CString {
 public:
  CString() = default;
  CString(const char16_t* text) : text_(text ? text : u"") {}
  CString(std::u16string text) : text_(std::move(text)) {}
  CString(std::u16string_view text) : text_(text) {}
  CString(const char* utf8) : CString(std::string_view(utf8 ? utf8 : "")) {}
  CString(const std::string& utf8) : CString(std::string_view(utf8)) {}
  explicit CString(std::string_view utf8);

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }

  // Replaces the text by string `id` of the installed resources; FALSE, with
  // the text emptied, when there is no such string.
  BOOL LoadString(UINT id);

  // Replaces the text by printf's output for `format`, always in the C locale:
  // "." is the decimal point whatever locale the process runs under.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::u16string& str() const { return text_; }
  std::string ToUtf8() const;

  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend bool operator==(const CString&, const CString&) = default;

 private:
  std::u16string text_;
};

std::ostream& operator<<(std::ostream& out, const CString& text);

}  // namespace pendrake
