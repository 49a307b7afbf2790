/*
 * Writes result lines to standard output and keeps the first failure's errno for FailureText.
 */
#include "query/output_lines.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace pendrake {

void OutputLines::Emit(const std::string& line) {
  // Cleared so that an errno left from earlier is not recorded as this write's.
  errno = 0;
  std::cout << line << '\n' << std::flush;
  if (!std::cout && write_error_ < 0)
    write_error_ = errno;
}

std::string OutputLines::FailureText() const {
  if (write_error_ < 0)
    return {};
  return "cannot write the results: " +
         std::string(write_error_ != 0 ? std::strerror(write_error_) : "output error");
}

}  // namespace pendrake
