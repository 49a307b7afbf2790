/*
 * Answers --help and --version and refuses anything else before the program starts.
 * HandleCommandLine lets QCommandLineParser split the line, then either prints to one of the two
 * streams and returns an exit status, or returns nothing so that the program goes on. The same two
 * option records feed the parser and the help text, so the names accepted and the names shown
 * cannot differ.
 */
#include "system/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <ostream>
#include <string>

namespace pendrake {

namespace {

struct OptionText {
  const char* short_name;
  const char* long_name;
  const char* description;  // GNU's own words for these two
};

constexpr OptionText kHelp{"h", "help", "display this help and exit"};
constexpr OptionText kVersion{"V", "version", "output version information and exit"};

QCommandLineOption ToOption(const OptionText& text) {
  return QCommandLineOption(
      {QString::fromLatin1(text.short_name), QString::fromLatin1(text.long_name)},
      QString::fromLatin1(text.description));
}

void PrintHelp(const ProgramInfo& program, std::ostream& out) {
  out << "Usage: " << program.command << " [OPTION]\n";
  if (!program.other_usage.empty())
    out << "  or:  " << program.command << " " << program.other_usage << "\n";
  out << program.summary << "\n";
  for (const OptionText& option : {kHelp, kVersion}) {
    const std::string names = std::string("-") + option.short_name + ", --" + option.long_name;
    // Pads the names to 15 columns: "-h, --help" is 10 characters and gets 5 spaces, "-V,
    // --version" is 13 and gets 2. Names must not exceed 15 characters, since the unsigned
    // subtraction would wrap.
    out << "  " << names << std::string(15 - names.size(), ' ') << option.description << "\n";
  }
  if (!program.other_help.empty())
    out << "\n" << program.other_help;
  out << "\nHome page: <" << program.home_page << ">\n";
}

void PrintVersion(const ProgramInfo& program, std::ostream& out) {
  out << program.command << " (" << program.package << ") " << program.version << "\n"
      << program.copyright << "\n";
}

// The complaint about the first thing on the line that is not an option of
// ours, in getopt's words.
std::string Complaint(const QCommandLineParser& parser, const QStringList& arguments) {
  // Unknown options are reported before operands, wherever they stand: "file -x" complains about
  // x.
  const QStringList unknown = parser.unknownOptionNames();
  if (!unknown.isEmpty()) {
    const std::string name = unknown.front().toStdString();
    return name.size() == 1 ? "invalid option -- '" + name + "'"
                            : "unrecognized option '--" + name + "'";
  }
  if (!parser.positionalArguments().isEmpty())
    return "extra operand '" + parser.positionalArguments().front().toStdString() + "'";
  // Only a flag given a value (--help=all) is left.
  for (const QString& argument : arguments)
    if (argument.startsWith(QLatin1String("--")) && argument.contains(QLatin1Char('=')))
      return "option '" + argument.section(QLatin1Char('='), 0, 0).toStdString() +
             "' doesn't allow an argument";
  return parser.errorText().toStdString();
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program,
                                     std::ostream& out, std::ostream& err) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  const QCommandLineOption help = ToOption(kHelp);
  const QCommandLineOption version = ToOption(kVersion);
  parser.addOption(help);
  parser.addOption(version);

  // parse, unlike process, neither prints nor ends the program. It accepts positional arguments,
  // hence the second test. An error anywhere wins over a valid option: "--help extra" prints no
  // help and returns 2.
  if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
    err << program.command << ": " << Complaint(parser, arguments) << "\n"
        << "Try '" << program.command << " --help' for more information.\n";
    return 2;
  }
  // As with getopt, the first of the two on the line is the one answered.
  const QStringList given = parser.optionNames();
  if (given.isEmpty())
    return std::nullopt;
  // optionNames gives the name as it was typed, "h" or "help", so it is looked up among both.
  if (help.names().contains(given.front()))
    PrintHelp(program, out);
  else
    PrintVersion(program, out);
  return 0;
}

}  // namespace pendrake
