#include "ui/window_text.h"

#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <QString>

#include "ui/resource_module.h"

namespace pendrake {

namespace {

// The C locale as a locale object, made once; uselocale switches this thread to it.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

CString::CString(std::string_view utf8)
    : text_(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String()) {}

BOOL CString::LoadString(UINT id) {
  const std::optional<std::u16string_view> text = AfxFindString(id);
  text_ = text ? std::u16string(*text) : std::u16string();
  return text ? TRUE : FALSE;
}

void CString::Format(const char* format, ...) {
  // Qt sets the user's locale for the whole process at start-up; the texts
  // the program formats must not follow it.
  const locale_t previous = uselocale(CLocale());
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::vector<char> buffer(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) {
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
  }
  va_end(args);
  uselocale(previous);
  *this =
      CString(std::string_view(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0));
}

std::string CString::ToUtf8() const {
  return QString::fromStdU16String(text_).toStdString();
}

std::ostream& operator<<(std::ostream& out, const CString& text) {
  return out << text.ToUtf8();
}

}  // namespace pendrake
