// The command line, in the form GNU programs give it. The program itself takes
// no options (the dialog asks for everything), so a line without arguments
// starts it; --help and --version print their text on standard output and end
// the program with status 0; anything else is refused on standard error, with
// a pointer to --help, and status 2.
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace pendrake {

// What --help and --version say about the program.
struct ProgramInfo {
  std::string_view command;  // as typed: "pendrake"
  std::string_view package;  // "Pendrake"
  std::string_view version;  // "1.0.0.1"
  std::string_view summary;  // what it does, in lines of at most 79 characters, each ending in '\n'
  std::string_view other_usage;  // a second form of the command line, after "  or:  "; may be empty
  std::string_view other_help;   // printed after the options, in lines like the summary's
  std::string_view copyright;    // "Copyright (C) <year> <holder>"
  std::string_view home_page;
};

// The exit status when the command line ends the program before it starts;
// nothing when the program should start.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program,
                                     std::ostream& out, std::ostream& err);

}  // namespace pendrake
