// The three forms `pendrake --query` prints in, for tests that run each of
// their cases in every one.
#pragma once

#include <string>

namespace pendrake {

enum class Form { kPlain, kJson, kCheck };

// "Plain", "Json", "Check": the end of a case's name.
inline std::string FormName(Form form) {
  return form == Form::kPlain ? "Plain" : form == Form::kJson ? "Json" : "Check";
}

}  // namespace pendrake
