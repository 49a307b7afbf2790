// The path lab's recording (bench/path_recording.h) read back and replayed:
// a small recording of a live benchmark run gives, row for row, the estimates
// that run made, and the format reads back what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/benchmark_paths.h"
#include "bench/path_recording.h"
#include "bench/path_report.h"
#include "bench/path_simulation.h"

namespace pendrake {
namespace {

// Replays recorded sessions through the burst estimators and checks the results against what was
// recorded or can be worked out by hand. A recording holds paths, a path its sessions and a
// session its exchanges, which ToBurstRows turns into the rows that EstimateBurst takes. The first
// tests share one recorded file, loaded as text and parsed by Read; the later ones build or
// simulate their own data. A file that cannot be opened gives empty text, which Read refuses.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reports a failed read with EXPECT, since ASSERT needs a function that returns void, and then
// hands back an empty recording. The calling test goes on with no paths but has already failed.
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
      // The rule and the average are demanded of Pendrake's sessions only, so the others are left
      // out of the count too.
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
  // Without these bounds a recording with no sessions would pass, as the loop would check nothing.
  // The two strict ones also demand that the shortest legs decided at least one session and
  // another rule at least one.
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
  // The bar before the name and the opening bracket after it tie the match to a whole name, so a
  // path whose name merely starts the same does not count.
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
  // Nine tenths of 24 is 21.6, rounded up to 22.
  EXPECT_EQ(P90Of(values), 22);  // nearest rank: the 22nd of 24
  const Interval median = Bootstrap(values, MedianOf);
  EXPECT_EQ(median.value, 12.5);
  EXPECT_LT(median.low, median.value);
  EXPECT_GT(median.high, median.value);
  EXPECT_GE(median.low, 7);  // a median of 24 draws from 1..24 rarely strays further
  EXPECT_LE(median.high, 18);
  // Any draw from equal values has the same median, so both ends must be exactly 5.
  const Interval flat = Bootstrap(std::vector<double>(24, 5.0), MedianOf);
  EXPECT_EQ(flat.low, 5.0);
  EXPECT_EQ(flat.high, 5.0);
}

// A drifting server's path keeps its drift and the moment it counts from, and
// the truth moves by it: −drift × the seconds since.
TEST(PathReplayTest, ADriftingPathKnowsTheTruthAtEveryMoment) {
  LabRecording recording;
  LabPath path{.name = "LAN, server 20 ppm fast", .seed = 7, .out = {}, .back = {}};
  path.drift = 20e-6;
  // Whole seconds sit in the upper 32 bits and the fraction below; 3,990,000,000 is under 2 to the
  // 32nd, so the shift loses nothing.
  path.drift_epoch = std::uint64_t{3'990'000'000} << 32;
  recording.paths.push_back(path);
  std::ostringstream out;
  Write(out, recording);
  std::istringstream in(out.str());
  std::string error;
  const auto back = Read(in, error);
  ASSERT_TRUE(back.has_value()) << error;
  ASSERT_EQ(back->paths.size(), 1u);
  // Compared exactly, so the text has to carry enough digits to give the same double back.
  EXPECT_EQ(back->paths[0].drift, 20e-6);
  EXPECT_EQ(back->paths[0].drift_epoch, path.drift_epoch);
  const std::uint64_t ten_seconds_on = path.drift_epoch + (std::uint64_t{10} << 32);
  // Minus 20e-6 times 10 seconds is minus 200 microseconds.
  EXPECT_NEAR(TruthUs(back->paths[0], ten_seconds_on), -200.0, 1e-9);
  EXPECT_EQ(TruthUs(back->paths[0], path.drift_epoch), 0.0);
}

// Simulated sessions have the settings' rows, a drifting path's rows show
// its drift, and each fault moves the timestamps it names.
TEST(PathReplayTest, SimulatedSessionsAndFaultsAreWhatTheySay) {
  const std::vector<PathProfile> paths = BenchmarkPaths();
  const PathProfile* drift100 = nullptr;
  for (const PathProfile& p : paths)
    if (p.server_drift == 100e-6)
      drift100 = &p;
  ASSERT_NE(drift100, nullptr);
  const LabRecording lab = SimulateLab({*drift100}, LabSettings{.requests = 10}, 3, 1);
  ASSERT_EQ(lab.paths.size(), 1u);
  const LabSession& s = lab.paths[0].sessions.front();
  ASSERT_EQ(s.client, LabClient::kPendrake);
  ASSERT_EQ(s.exchanges.size(), 10u);
  const auto e = EstimateBurst(ToBurstRows(s));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->carried);
  EXPECT_NEAR(e->drift, -100e-6, 10e-6) << "the server runs fast: local minus server falls";
  // The truth moves by 100 microseconds each second on this path, so an offset can be judged only
  // at a stated moment; 60 microseconds are 0.6 seconds of that drift.
  EXPECT_NEAR(e->offset * 1e6, TruthUs(lab.paths[0], ChangeMoment(s)), 60);

  // 0.2 seconds in fixed point: 0.2 times 2 to the 32nd is 858993459.2, cut to 858993459. The
  // checks below are exact, so the fault must add this very number.
  const std::uint64_t step = static_cast<std::uint64_t>(0.2 * 4294967296.0);
  // The step moves the local stamps t1 and t4 from row 3 on; row 2 and the server's t2 stay put,
  // which makes the rows contradict each other.
  const LabSession stepped = WithFault(s, RowFault::kClockStep, 3);
  EXPECT_EQ(stepped.exchanges[2].t1, s.exchanges[2].t1);
  EXPECT_EQ(stepped.exchanges[3].t1 - s.exchanges[3].t1, step);
  EXPECT_EQ(stepped.exchanges[9].t4 - s.exchanges[9].t4, step);
  EXPECT_EQ(stepped.exchanges[3].t2, s.exchanges[3].t2);
  EXPECT_FALSE(ContradictingRows(ToBurstRows(stepped)).empty());
  const LabSession late = WithFault(s, RowFault::kLateReply, 5);
  EXPECT_GT(late.exchanges[5].t4, s.exchanges[5].t4);
  EXPECT_EQ(late.exchanges[4].t4, s.exchanges[4].t4);
  // Here the server's pair, t2 and t3, moves while the local send time stays.
  const LabSession off = WithFault(s, RowFault::kStampsOff, 0);
  EXPECT_GT(off.exchanges[0].t2, s.exchanges[0].t2);
  EXPECT_GT(off.exchanges[0].t3, s.exchanges[0].t3);
  EXPECT_EQ(off.exchanges[0].t1, s.exchanges[0].t1);

  // The setting and the rows have to shrink together, here from 10 to 4, or the recording would
  // misstate its own sessions.
  const LabRecording cut = CutTo(lab, 4);
  EXPECT_EQ(cut.settings.requests, 4);
  EXPECT_EQ(cut.paths[0].sessions.front().exchanges.size(), 4u);
}

}  // namespace
}  // namespace pendrake
