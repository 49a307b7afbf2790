// The standard output of the terminal mode: every line goes out at once, and
// a line that cannot be written is remembered, since results lost on the way
// must not end as a success.
#pragma once

#include <string>

namespace pendrake {

class OutputLines {
 public:
  void Emit(const std::string& line);
  bool failed() const { return write_error_ >= 0; }
  // "cannot write the results: No space left on device"; empty while none failed.
  std::string FailureText() const;

 private:
  int write_error_ = -1;  // errno of the first failed write; -1 while none failed
};

}  // namespace pendrake
