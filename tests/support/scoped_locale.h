// The C library's locale switched for one scope, as QCoreApplication switches
// it to the user's at start-up; the previous one comes back at the end. For
// table rows that run "C" and "de_DE.UTF-8" (made by scripts/setup.sh test),
// the second proving its point only if printf there writes a decimal comma.
#pragma once

#include <clocale>
#include <cstdio>
#include <string>

namespace pendrake {

class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
      error_ = name + " is not installed (scripts/setup.sh test makes de_DE.UTF-8)";
    } else if (name != "C") {
      char probe[16];
      std::snprintf(probe, sizeof probe, "%.1f", 0.5);
      if (std::string(probe) != "0,5")
        error_ = name + " writes 0.5 as " + probe + ", not with a decimal comma";
    }
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // Empty when the locale is in force as a row expects it.
  const std::string& error() const { return error_; }

 private:
  std::string previous_;
  std::string error_;
};

// In a test body: switches to `name` for the rest of the scope, or fails.
#define PENDRAKE_SWITCH_LOCALE(name)     \
  ScopedLocale pendrake_locale_((name)); \
  ASSERT_EQ(pendrake_locale_.error(), "")

}  // namespace pendrake
