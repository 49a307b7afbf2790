// pendrake_replay: the path lab's tables from recorded rows, offline. Every
// estimator in ReplayEstimators() (bench/path_report.cpp) is judged on the
// very rows a live run measured, beside the peers' live estimates, so a new
// idea is one entry there, a rebuild and a run of a second.
//
// Usage: pendrake_replay FILE...   (a recording, or several; .gz is read
//                                   through gzip -dc)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/path_recording.h"
#include "bench/path_report.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file's text, uncompressed; none when it cannot be read.
std::optional<std::string> Contents(const std::string& path) {
  std::string text;
  if (!EndsWith(path, ".gz")) {
    std::ifstream in(path);
    if (!in)
      return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string quoted = "'";
  for (const char c : path)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  FILE* pipe = ::popen(("gzip -dc -- " + quoted).c_str(), "r");
  if (pipe == nullptr)
    return std::nullopt;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  if (::pclose(pipe) != 0)
    return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " RECORDING...\n";
    return 2;
  }
  std::string all;
  for (int i = 1; i < argc; ++i) {
    const auto text = Contents(argv[i]);
    if (!text) {
      std::cerr << argv[i] << ": cannot be read\n";
      return 1;
    }
    all += *text;
  }
  std::istringstream in(all);
  std::string error;
  const auto recording = pendrake::Read(in, error);
  if (!recording) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << pendrake::PathLabReport(*recording);
  return 0;
}
