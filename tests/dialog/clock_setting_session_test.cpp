// Sync Time through the real dialog, the clock changed the way the real clock
// source changes it (system/realtime_clock_change.h): stepped by the process itself
// when it may, through the time service (a fake on a private bus) otherwise.
// The step goes to a recorder, never to the machine's clock. The session is
// over before the answer comes, the user interface goes on while it waits,
// and the message comes with the answer, saying why when the clock was not set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/timex.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "ntp/text_forms.h"
#include "sntp/clock_setting.h"
#include "system/realtime_clock_change.h"
#include "system/time_service.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_time_service.h"
#include "tests/support/routed_clock.h"
#include "tests/support/session_harness.h"
#include "tests/support/test_ntp_server.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using std::chrono::seconds;

class ClockSettingSessionTest : public SessionHarness {
 protected:
  bool AwaitBox() {
    return PumpEventsUntil([&] { return !boxes.boxes.empty(); }, seconds(20));
  }

  FakeTimeService service;
};

// What the time service is, for a case: a fake with its answer, a bus
// without it, or no bus at all.
enum class Service { kAnswers, kBusOnly, kNoBus };

// Who asks: a process that may set the clock steps it itself; any other
// asks the time service.
enum class Process { kMaySetTheClock, kOrdinary };

struct SyncCase {
  const char* name;
  Process process;
  double server_offset;  // server minus local
  FakeTimeServiceAnswer answer;
  const char* message;
  const char* reason = "";  // a refusal's second line
  Service service = Service::kAnswers;
  std::chrono::milliseconds timeout = kTimeServiceTimeout;
};

class SyncRouteTest : public ClockSettingSessionTest,
                      public testing::WithParamInterface<SyncCase> {};

// The clock is moved by the negated average dt: stepped by the process, or
// asked of the service; the message shows the target time, says whether the
// clock was set, and if not, why, in a second line.
TEST_P(SyncRouteTest, MovesTheClockByTheAverageOrSaysWhyNot) {
  const SyncCase& c = GetParam();
  TimeServiceBus bus{"unix:path=/nonexistent/pendrake-test-bus"};
  if (c.service == Service::kAnswers)
    PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, c.answer);
  if (c.service == Service::kBusOnly)
    PENDRAKE_START_TIME_SERVICE_BUS_OR_SKIP(service);
  if (c.service != Service::kNoBus)
    bus = service.bus();
  const bool itself = c.process == Process::kMaySetTheClock;
  RoutedClock setter(clock, ClockChangeRoute{itself, bus, nullptr, c.timeout});
  server.default_answer = NtpAnswer{.clock_offset = c.server_offset};
  std::uint64_t end_reading = 0;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    end_reading = clock.now();
    ASSERT_TRUE(AwaitBox()) << "no message after the answer";
  });

  const bool set = std::string(c.message).starts_with("Set");
  if (itself) {
    EXPECT_TRUE(service.Calls().empty()) << "a process that may set the clock asked the service";
    ASSERT_EQ(StepRecorder::steps.size(), set ? 1u : 0u);
    if (set) {
      EXPECT_NEAR(static_cast<double>(StepRecorder::steps[0]), c.server_offset * 1e9, 1.0);
    }
  } else {
    EXPECT_TRUE(StepRecorder::steps.empty()) << "stepped without the right";
    if (c.service == Service::kAnswers) {
      const std::vector<TimeServiceCall> calls = service.Calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_NEAR(static_cast<double>(calls[0].usec), c.server_offset * 1e6, 1.0);
      EXPECT_TRUE(calls[0].relative);
    }
  }

  ASSERT_EQ(setter.targets.size(), 1u);
  ExpectClockSetReport(setter.targets[0], end_reading, c.server_offset, c.message, c.reason);
}

constexpr const char* kAutomaticSyncText =
    "Automatic time synchronisation is on; turn it off with \"timedatectl set-ntp false\".";
constexpr const char* kNotAuthorisedText =
    "Authorisation to set the clock was refused or cancelled.";
constexpr const char* kNoServiceText =
    "No time service (systemd-timedated) was found on the system bus; only root can set the "
    "clock without one.";

INSTANTIATE_TEST_SUITE_P(
    Table, SyncRouteTest,
    testing::Values(
        SyncCase{"AheadIsSetBack", Process::kOrdinary, -1.5, {}, "Set new time (dt=1.500) is "},
        SyncCase{
            "BehindIsSetForward", Process::kOrdinary, 0.25, {}, "Set new time (dt=-0.250) is "},
        SyncCase{"AutomaticSyncOn",
                 Process::kOrdinary,
                 0.25,
                 {.automatic_sync = true},
                 "Can not new time (dt=-0.250) is ",
                 kAutomaticSyncText},
        SyncCase{"AuthorisationRefused",
                 Process::kOrdinary,
                 -1.5,
                 {.polkit = "deny"},
                 "Can not new time (dt=1.500) is ",
                 kNotAuthorisedText},
        SyncCase{"PromptCancelled",
                 Process::kOrdinary,
                 -1.5,
                 {.polkit = "cancel"},
                 "Can not new time (dt=1.500) is ",
                 kNotAuthorisedText},
        SyncCase{"NoAgentToAsk",
                 Process::kOrdinary,
                 -1.5,
                 {.polkit = "challenge"},
                 "Can not new time (dt=1.500) is ",
                 kNotAuthorisedText},
        SyncCase{"PromptNotAnsweredInPolkitsTime",
                 Process::kOrdinary,
                 -1.5,
                 {.polkit = "noreply"},
                 "Can not new time (dt=1.500) is ",
                 "The request for authorisation to set the clock was not answered in time."},
        SyncCase{"OtherError",
                 Process::kOrdinary,
                 -1.5,
                 {.polkit = "fail"},
                 "Can not new time (dt=1.500) is ",
                 "The time service could not set the clock."},
        SyncCase{"NoAnswerInTime",
                 Process::kOrdinary,
                 0.25,
                 {.delay_seconds = 5},
                 "Can not new time (dt=-0.250) is ",
                 "The time service did not answer within two minutes.",
                 Service::kAnswers,
                 std::chrono::milliseconds(300)},
        SyncCase{"NoServiceOnTheBus",
                 Process::kOrdinary,
                 0.25,
                 {},
                 "Can not new time (dt=-0.250) is ",
                 kNoServiceText,
                 Service::kBusOnly},
        SyncCase{"NoBus",
                 Process::kOrdinary,
                 0.25,
                 {},
                 "Can not new time (dt=-0.250) is ",
                 kNoServiceText,
                 Service::kNoBus},
        // A process that may set the clock judges as the service would ...
        SyncCase{
            "ItselfSetsBack", Process::kMaySetTheClock, -1.5, {}, "Set new time (dt=1.500) is "},
        SyncCase{"ItselfSetsForward",
                 Process::kMaySetTheClock,
                 0.25,
                 {},
                 "Set new time (dt=-0.250) is "},
        SyncCase{"ItselfWithAutomaticSyncOn",
                 Process::kMaySetTheClock,
                 0.25,
                 {.automatic_sync = true},
                 "Can not new time (dt=-0.250) is ",
                 kAutomaticSyncText},
        // ... and where no time service answers, sets the clock all the same.
        SyncCase{"ItselfWithoutAService",
                 Process::kMaySetTheClock,
                 0.25,
                 {},
                 "Set new time (dt=-0.250) is ",
                 "",
                 Service::kBusOnly},
        SyncCase{"ItselfWithoutABus",
                 Process::kMaySetTheClock,
                 -1.5,
                 {},
                 "Set new time (dt=1.500) is ",
                 "",
                 Service::kNoBus}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the local clock stands when Sync Time is pressed, and the time the
// server's offsets count from: the local clock's own, or, for a clock that
// never knew the time (a board without a battery that boots in 1970, a clock
// held before the anchor), a server at the right time of day.
struct StartingClock {
  const char* name;
  std::uint64_t local;        // FILETIME ticks
  std::uint64_t server_base;  // FILETIME ticks
};

// Half a millisecond off every millisecond's edge, so the time named cannot
// lose its millisecond to a tick of rounding.
constexpr std::uint64_t kHalfMs = 5'000;
constexpr std::uint64_t kToday = 134'419'392'000'000'000 + kHalfMs;  // 2026-12-17
constexpr std::uint64_t kUnixEpoch = kSecondsFrom1601To1970 * kTicksPerSecond + kHalfMs;
constexpr std::uint64_t kSecondBeforeWrap =
    137'304'520'950'000'000 + kHalfMs;  // 2036-02-07 06:28:15
constexpr std::uint64_t kYear2040 = 138'534'624'000'000'000 + kHalfMs;
constexpr std::uint64_t kAnchor = NtpAnchor::kFileTime + kHalfMs;

constexpr StartingClock kStartingClocks[] = {
    {"In1970", kUnixEpoch, kToday},
    {"SecondBeforeTheAnchor", kAnchor - kTicksPerSecond, kAnchor - kTicksPerSecond},
    {"AtTheAnchor", kAnchor, kAnchor},
    {"Today", kToday, kToday},
    {"SecondBeforeTheEraWrap", kSecondBeforeWrap, kSecondBeforeWrap},
    {"In2040", kYear2040, kYear2040},
};

using StartCase = std::tuple<StartingClock, double, Process>;

class AnyStartingClockTest : public ClockSettingSessionTest,
                             public testing::WithParamInterface<StartCase> {};

// From any starting clock the clock is moved by the true offset, to the
// microsecond, on both ways of setting it, and the message names the server's
// time; unless that time lies before the anchor, which is refused without
// asking anyone.
TEST_P(AnyStartingClockTest, MovesTheClockByTheTrueOffset) {
  const auto& [start, offset, process] = GetParam();
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {});
  const bool itself = process == Process::kMaySetTheClock;
  RoutedClock setter(clock, ClockChangeRoute{itself, service.bus()});
  clock.SetNow(start.local);
  const double true_offset =
      static_cast<double>(static_cast<std::int64_t>(start.server_base - start.local)) / 1e7 +
      offset;
  server.default_answer = NtpAnswer{.clock_offset = true_offset};
  std::uint64_t end_reading = 0;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    end_reading = clock.now();
    ASSERT_TRUE(AwaitBox()) << "no message";
  });

  const std::uint64_t target =
      end_reading + static_cast<std::uint64_t>(std::llround(true_offset * 1e7));
  if (target < NtpAnchor::kFileTime) {
    EXPECT_TRUE(setter.targets.empty()) << "the setter was asked";
    EXPECT_TRUE(StepRecorder::steps.empty());
    EXPECT_TRUE(service.Calls().empty());
    SYSTEMTIME named{};
    ASSERT_TRUE(FileTimeToSystemTime(MakeFileTime(target), &named));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              FormatClockSetMessage(false, -true_offset, named) + "\n" + TargetBeforeAnchorText());
    return;
  }
  if (itself) {
    ASSERT_EQ(StepRecorder::steps.size(), 1u);
    EXPECT_NEAR(static_cast<double>(StepRecorder::steps[0]), true_offset * 1e9, 1'000.0);
  } else {
    const std::vector<TimeServiceCall> calls = service.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(static_cast<double>(calls[0].usec), true_offset * 1e6, 1.0);
  }
  ASSERT_EQ(setter.targets.size(), 1u);
  ExpectClockSetReport(setter.targets[0], end_reading, true_offset,
                       "Set new time (dt=" + FormatResultSeconds(-true_offset) + ") is ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnyStartingClockTest,
    testing::Combine(testing::ValuesIn(kStartingClocks), testing::Values(1.5, -0.25),
                     testing::Values(Process::kMaySetTheClock, Process::kOrdinary)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) > 0 ? "_ServerAhead" : "_ServerBehind") +
             (std::get<2>(info.param) == Process::kMaySetTheClock ? "_Itself"
                                                                  : "_ThroughTheService");
    });

// A server whose time lies before the anchor (a year ago, say) does not move
// the clock, and says why.
TEST_F(ClockSettingSessionTest, AServerBeforeTheAnchorIsRefused) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {});
  RoutedClock setter(clock, ClockChangeRoute{true, service.bus()});
  clock.SetNow(kToday);
  server.default_answer = NtpAnswer{.clock_offset = -365.0 * 86'400};
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 1) << "the row is shown all the same";
  });
  EXPECT_TRUE(setter.targets.empty());
  EXPECT_TRUE(StepRecorder::steps.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_THAT(boxes.boxes[0].text,
              testing::StartsWith("Can not new time (dt=31536000.000) is 17.12.2025 "));
  EXPECT_THAT(boxes.boxes[0].text, testing::EndsWith("\n" + TargetBeforeAnchorText()));
}

// Rows that no single offset fits (here the server's time jumped 0.2 s before
// the third reply) do not move the clock; the dialog still shows its own
// average, and the message names the rows.
TEST_F(ClockSettingSessionTest, RowsThatContradictEachOtherAreRefused) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {});
  RoutedClock setter(clock, ClockChangeRoute{true, service.bus()});
  server.Plan({WithOffset(0.25), WithOffset(0.25), WithOffset(0.45)});
  WithDialog(3, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 3) << "the rows are shown all the same";
  });
  EXPECT_TRUE(setter.targets.empty());
  EXPECT_TRUE(StepRecorder::steps.empty());
  EXPECT_TRUE(service.Calls().empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_THAT(boxes.boxes[0].text, testing::StartsWith("Can not new time (dt=-0.317) is "));
  EXPECT_THAT(boxes.boxes[0].text, testing::EndsWith("\n" + RowsContradictText({1, 2, 3})));
}

// While the service takes its time (a user at the password prompt), the
// dialog goes on: another session runs to its end, ticks and replies
// handled, and only then does the first one's answer bring its message.
TEST_F(ClockSettingSessionTest, TheDialogGoesOnWhileTheServiceTakesItsTime) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {.delay_seconds = 3});
  RoutedClock setter(clock, ClockChangeRoute{false, service.bus()});
  server.default_answer = NtpAnswer{.clock_offset = 0.25};
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    EXPECT_EQ(dlg.m_pSocket, nullptr) << "the session ends before the answer";
    EXPECT_TRUE(boxes.boxes.empty()) << "the message waits for the answer";

    Click(dlg, IDC_CHECK_AUTOSYNC);  // off: a plain measurement meanwhile
    server.default_answer = NtpAnswer{.clock_offset = 0.5};
    RunAnsweredSession(dlg);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 2);
    EXPECT_EQ(dlg.m_listResults.GetItemText(1, 3).ToUtf8(), "-0.500");
    EXPECT_TRUE(boxes.boxes.empty()) << "answered before the second session ended";

    ASSERT_TRUE(AwaitBox());
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_THAT(boxes.boxes[0].text, testing::StartsWith("Set new time (dt=-0.250) is "));
  EXPECT_EQ(service.Calls().size(), 1u);
}

// A second Sync Time while the first one's answer is still awaited is refused
// at once, and says so; the first one's answer still comes.
TEST_F(ClockSettingSessionTest, AnotherCorrectionWhileOneWaitsIsRefused) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {.delay_seconds = 3});
  RoutedClock setter(clock, ClockChangeRoute{false, service.bus()});
  server.default_answer = NtpAnswer{.clock_offset = 0.25};
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    RunAnsweredSession(dlg);
    ASSERT_TRUE(AwaitBox());
    ASSERT_EQ(setter.targets.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, FormatClockSetMessage(false, -0.25, setter.targets[1]) +
                                       "\nAnother clock correction is still waiting for its "
                                       "answer.");
    ASSERT_TRUE(PumpEventsUntil([&] { return boxes.boxes.size() == 2; }, seconds(20)));
    EXPECT_EQ(boxes.boxes[1].text, FormatClockSetMessage(true, -0.25, setter.targets[0]));
  });
  EXPECT_EQ(service.Calls().size(), 1u);
}

// The answer may come after the dialog has closed; the message still comes,
// from what the request kept, not from the dialog that is gone.
TEST_F(ClockSettingSessionTest, AnAnswerAfterTheDialogClosedStillReports) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {.delay_seconds = 1});
  RoutedClock setter(clock, ClockChangeRoute{false, service.bus()});
  server.default_answer = NtpAnswer{.clock_offset = 0.25};
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
  });
  EXPECT_TRUE(boxes.boxes.empty());
  ASSERT_TRUE(AwaitBox());
  ASSERT_EQ(setter.targets.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, FormatClockSetMessage(true, -0.25, setter.targets[0]));
}

}  // namespace

}  // namespace pendrake
