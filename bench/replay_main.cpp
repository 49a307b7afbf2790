// pendrake_replay: the path lab's tables from recorded rows, offline. Every
// estimator in ReplayEstimators() (bench/path_report.cpp) is judged on the
// very rows a live run measured, beside the peers' live estimates, so a new
// idea is one entry there, a rebuild and a run of a second. --simulate judges
// them on sessions drawn from the lab's path profiles instead
// (bench/path_simulation.h), hundreds a path, and with one wild row put in.
//
// Usage: pendrake_replay [--rows N] FILE...   (a recording, or several; .gz
//                                              is read through gzip -dc;
//                                              --rows cuts every session
//                                              to its first N rows)
//        pendrake_replay --simulate [--rows N] [--runs N] [--seed N]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchmark_paths.h"
#include "bench/path_recording.h"
#include "bench/path_report.h"
#include "bench/path_simulation.h"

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

int Usage(const char* program) {
  std::cerr << "usage: " << program << " [--rows N] RECORDING...\n       " << program
            << " --simulate [--rows N] [--runs N] [--seed N]\n";
  return 2;
}

int main(int argc, char** argv) {
  bool simulate = false;
  int rows = 0, runs = 400;
  std::uint64_t seed = 20261218;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--simulate")
      simulate = true;
    else if (arg == "--rows" && has_value)
      rows = std::stoi(argv[++i]);
    else if (arg == "--runs" && has_value)
      runs = std::stoi(argv[++i]);
    else if (arg == "--seed" && has_value)
      seed = std::stoull(argv[++i]);
    else if (!arg.empty() && arg[0] != '-')
      files.push_back(arg);
    else
      return Usage(argv[0]);
  }
  if (simulate == !files.empty() || rows < 0 || rows > 10 || runs < 1)
    return Usage(argv[0]);
  if (simulate) {
    pendrake::LabSettings settings;
    if (rows > 0)
      settings.requests = rows;
    const pendrake::LabRecording recording =
        pendrake::SimulateLab(pendrake::BenchmarkPaths(), settings, runs, seed);
    std::cout << "Simulated: " << runs << " runs a path, seed " << seed << ".\n"
              << pendrake::PathLabReport(recording) << pendrake::FaultReport(recording, seed);
    return 0;
  }
  std::string all;
  for (const std::string& file : files) {
    const auto text = Contents(file);
    if (!text) {
      std::cerr << file << ": cannot be read\n";
      return 1;
    }
    all += *text;
  }
  std::istringstream in(all);
  std::string error;
  auto recording = pendrake::Read(in, error);
  if (!recording) {
    std::cerr << error << "\n";
    return 1;
  }
  if (rows > 0)
    recording = pendrake::CutTo(*recording, rows);
  std::cout << pendrake::PathLabReport(*recording) << pendrake::FaultReport(*recording, seed);
  return 0;
}
