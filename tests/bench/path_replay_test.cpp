// The path lab's recording (bench/path_recording.h) read back and replayed:
// a small recording of a live benchmark run gives, row for row, the estimates
// that run made, and the format reads back what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/path_recording.h"
#include "bench/path_report.h"

namespace pendrake {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

LabRecording Recorded() {
  std::istringstream in(FileText(PENDRAKE_LAB_RECORDING));
  std::string error;
  const std::optional<LabRecording> r = Read(in, error);
  EXPECT_TRUE(r.has_value()) << error;
  return r.value_or(LabRecording{});
}

TEST(PathReplayTest, GivesTheEstimatesTheLiveRunMade) {
  const LabRecording recording = Recorded();
  int sessions = 0, shortest_legs = 0;
  for (const LabPath& path : recording.paths)
    for (const LabSession& s : path.sessions) {
      if (s.client != LabClient::kPendrake)
        continue;
      ++sessions;
      const std::vector<BurstRow> rows = ToBurstRows(s);
      const auto e = EstimateBurst(rows);
      ASSERT_TRUE(e.has_value()) << path.name << ", run " << s.run;
      // The same code on the same timestamps: the same double.
      EXPECT_EQ(e->offset * 1e6, s.estimate_us) << path.name << ", run " << s.run;
      ASSERT_TRUE(s.rule.has_value());
      EXPECT_EQ(e->rule, *s.rule) << path.name << ", run " << s.run;
      shortest_legs += e->rule == BurstRule::kShortestLegs ? 1 : 0;
      // The dialog sums its average in another order than the replay.
      ASSERT_TRUE(s.average_us.has_value());
      EXPECT_NEAR(EstimateBurstWith(BurstRule::kAverage, rows)->offset * 1e6, *s.average_us, 1e-6)
          << path.name << ", run " << s.run;
    }
  std::printf("%d Pendrake sessions replayed, %d of them by the shortest legs\n", sessions,
              shortest_legs);
  EXPECT_GE(recording.paths.size(), 5u);
  EXPECT_GT(shortest_legs, 0);
  EXPECT_LT(shortest_legs, sessions);
}

TEST(PathReplayTest, TheFormatReadsBackWhatItWrote) {
  const std::string text = FileText(PENDRAKE_LAB_RECORDING);
  std::istringstream in(text);
  std::string error;
  const auto recording = Read(in, error);
  ASSERT_TRUE(recording.has_value()) << error;
  std::ostringstream out;
  Write(out, *recording);
  // The file holds no comments, so the text itself comes back.
  EXPECT_EQ(out.str(), text);
}

TEST(PathReplayTest, TheReportNamesEveryPathAndEstimator) {
  const LabRecording recording = Recorded();
  const std::string report = PathLabReport(recording);
  for (const LabPath& path : recording.paths)
    EXPECT_NE(report.find("| " + path.name + " ("), std::string::npos) << path.name;
  for (const ReplayEstimator& e : ReplayEstimators())
    EXPECT_NE(report.find(e.name), std::string::npos) << e.name;
}

struct BadRecording {
  std::string name;
  std::string text;
  std::string error;  // the start of what Read says
};

class PathRecordingReadTest : public ::testing::TestWithParam<BadRecording> {};

TEST_P(PathRecordingReadTest, SaysWhichLineAndWhy) {
  std::istringstream in(GetParam().text);
  std::string error;
  EXPECT_FALSE(Read(in, error).has_value());
  EXPECT_EQ(error.substr(0, GetParam().error.size()), GetParam().error) << error;
}

constexpr const char* kStart =
    "pendrake-path-lab 1\nsettings requests=10 period=2 idle_s=1\n"
    "path seed=7 reference_us=0 out=0.02,0,0.005 back=0.02,0,0 relay=4,4,3.5,20.1,1 name=One way\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, PathRecordingReadTest,
    ::testing::Values(
        BadRecording{"Empty", "", "line 0: empty"},
        BadRecording{"NoHeader", "settings requests=10 period=2 idle_s=1\n", "line 1: not a path"},
        BadRecording{"SessionBeforePath",
                     "pendrake-path-lab 1\nsession run=1 client=probe estimate_us=3\n",
                     "line 2: a session before any path"},
        BadRecording{"UnknownClient",
                     std::string(kStart) + "session run=1 client=sntp estimate_us=3\n",
                     "line 4: a session needs"},
        BadRecording{"ShortExchange",
                     std::string(kStart) +
                         "session run=1 client=probe estimate_us=3\nx 1 eecd2c2b00000000 5 6\n",
                     "line 5: an exchange has"},
        BadRecording{"HexInADifference",
                     std::string(kStart) +
                         "session run=1 client=probe estimate_us=3\nx 1 eecd2c2b00000000 5 6 7a\n",
                     "line 5: an exchange's fields"},
        BadRecording{"UnknownLine", std::string(kStart) + "run 1\n", "line 4: unknown line"}),
    [](const auto& info) { return info.param.name; });

TEST(BootstrapTest, IntervalsHoldTheValueAndCollapseWithoutSpread) {
  std::vector<double> values;
  for (int i = 1; i <= 24; ++i)
    values.push_back(i);
  EXPECT_EQ(P90Of(values), 22);  // nearest rank: the 22nd of 24
  const Interval median = Bootstrap(values, MedianOf);
  EXPECT_EQ(median.value, 12.5);
  EXPECT_LT(median.low, median.value);
  EXPECT_GT(median.high, median.value);
  EXPECT_GE(median.low, 7);  // a median of 24 draws from 1..24 rarely strays further
  EXPECT_LE(median.high, 18);
  const Interval flat = Bootstrap(std::vector<double>(24, 5.0), MedianOf);
  EXPECT_EQ(flat.low, 5.0);
  EXPECT_EQ(flat.high, 5.0);
}

}  // namespace
}  // namespace pendrake
