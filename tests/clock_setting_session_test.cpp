// Sync Time through the real dialog for a user without the right to set the
// clock: the change goes to the time service (a fake on a private bus), the
// session is over before the service answers, the user interface goes on
// while it waits, and the message comes with the answer, saying why when the
// clock was not set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "dialog/refusal_texts.h"
#include "ntp/text_forms.h"
#include "platform/time_service.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_time_service.h"
#include "tests/support/session_harness.h"
#include "tests/support/test_ntp_server.h"
#include "tests/widget_test_support.h"

namespace pendrake {

namespace {

using std::chrono::seconds;

// Reads the fake clock; a change goes to the time service, as the real
// clock's does when the process may not set the clock itself.
class TimeServiceClock final : public ClockSource {
 public:
  TimeServiceClock(FakeClock& reading, TimeServiceBus bus,
                   std::chrono::milliseconds timeout = kTimeServiceTimeout)
      : reading_(reading), bus_(std::move(bus)), timeout_(timeout), scope_(*this) {}

  FILETIME Now() override { return reading_.Now(); }
  FILETIME FromRealtime(std::int64_t ns) override { return reading_.FromRealtime(ns); }
  bool Set(const SYSTEMTIME&) override {
    ADD_FAILURE() << "set at once, past the time service";
    return false;
  }
  void ApplyChange(const ClockChange& change, ClockSetDone done) override {
    targets.push_back(change.target);
    RequestTimeServiceChange(bus_, change.correction_us, std::move(done), timeout_);
  }

  std::vector<SYSTEMTIME> targets;  // what the message is to show

 private:
  FakeClock& reading_;
  TimeServiceBus bus_;
  std::chrono::milliseconds timeout_;
  ScopedClockSource scope_;
};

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

struct SyncCase {
  const char* name;
  double server_offset;  // server minus local
  FakeTimeServiceAnswer answer;
  const char* message;
  const char* reason = "";  // a refusal's second line
  Service service = Service::kAnswers;
  std::chrono::milliseconds timeout = kTimeServiceTimeout;
};

class SyncThroughTimeServiceTest : public ClockSettingSessionTest,
                                   public testing::WithParamInterface<SyncCase> {};

// The service is asked to move the clock by the negated average dt; the
// message shows the target time, says whether the service did it, and if
// not, why, in a second line.
TEST_P(SyncThroughTimeServiceTest, AsksForTheAverageAndReportsTheAnswer) {
  const SyncCase& c = GetParam();
  TimeServiceBus bus{"unix:path=/nonexistent/pendrake-test-bus"};
  if (c.service == Service::kAnswers)
    PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, c.answer);
  if (c.service == Service::kBusOnly)
    PENDRAKE_START_TIME_SERVICE_BUS_OR_SKIP(service);
  if (c.service != Service::kNoBus)
    bus = service.bus();
  TimeServiceClock setter(clock, bus, c.timeout);
  server.default_answer = NtpAnswer{.clock_offset = c.server_offset};
  std::uint64_t end_reading = 0;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    end_reading = clock.now();
    ASSERT_TRUE(AwaitBox()) << "no message after the service's answer";
  });

  if (c.service == Service::kAnswers) {
    const std::vector<TimeServiceCall> calls = service.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(static_cast<double>(calls[0].usec), c.server_offset * 1e6, 1.0);
    EXPECT_TRUE(calls[0].relative);
  }

  ASSERT_EQ(setter.targets.size(), 1u);
  ExpectClockSetReport(setter.targets[0], end_reading, c.server_offset, c.message, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncThroughTimeServiceTest,
    testing::Values(
        SyncCase{"AheadIsSetBack", -1.5, {}, "Set new time (dt=1.500) is "},
        SyncCase{"BehindIsSetForward", 0.25, {}, "Set new time (dt=-0.250) is "},
        SyncCase{"AutomaticSyncOn",
                 0.25,
                 {.automatic_sync = true},
                 "Can not new time (dt=-0.250) is ",
                 "Automatic time synchronisation is on; turn it off with \"timedatectl set-ntp "
                 "false\"."},
        SyncCase{"AuthorisationRefused",
                 -1.5,
                 {.polkit = "deny"},
                 "Can not new time (dt=1.500) is ",
                 "Authorisation to set the clock was refused or cancelled."},
        SyncCase{"PromptCancelled",
                 -1.5,
                 {.polkit = "cancel"},
                 "Can not new time (dt=1.500) is ",
                 "Authorisation to set the clock was refused or cancelled."},
        SyncCase{"NoAgentToAsk",
                 -1.5,
                 {.polkit = "challenge"},
                 "Can not new time (dt=1.500) is ",
                 "Authorisation to set the clock was refused or cancelled."},
        SyncCase{"OtherError",
                 -1.5,
                 {.polkit = "fail"},
                 "Can not new time (dt=1.500) is ",
                 "The time service could not set the clock."},
        SyncCase{"NoAnswerInTime",
                 0.25,
                 {.delay_seconds = 5},
                 "Can not new time (dt=-0.250) is ",
                 "The time service did not answer within two minutes.",
                 Service::kAnswers,
                 std::chrono::milliseconds(300)},
        SyncCase{"NoServiceOnTheBus",
                 0.25,
                 {},
                 "Can not new time (dt=-0.250) is ",
                 "No time service (systemd-timedated) was found on the system bus; only root can "
                 "set the clock without one.",
                 Service::kBusOnly},
        SyncCase{"NoBus",
                 0.25,
                 {},
                 "Can not new time (dt=-0.250) is ",
                 "No time service (systemd-timedated) was found on the system bus; only root can "
                 "set the clock without one.",
                 Service::kNoBus}),
    [](const auto& info) { return std::string(info.param.name); });

// While the service takes its time (a user at the password prompt), the
// dialog goes on: another session runs to its end, ticks and replies
// handled, and only then does the first one's answer bring its message.
TEST_F(ClockSettingSessionTest, TheDialogGoesOnWhileTheServiceTakesItsTime) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(service, {.delay_seconds = 3});
  TimeServiceClock setter(clock, service.bus());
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
  TimeServiceClock setter(clock, service.bus());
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
  TimeServiceClock setter(clock, service.bus());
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

// The refusals that no session above meets: the guard of the real clock, a
// setter that gives no reason, an errno the C library has no text for.
TEST(ClockRefusalTextTest, RefusalsWithoutAServiceOrAKnownError) {
  EXPECT_EQ(ClockRefusalText({ClockRefusal::kDisabled}),
            "Setting the clock is not enabled in this process.");
  EXPECT_EQ(ClockRefusalText({ClockRefusal::kSystemRefused}),
            "The system refused to set the clock.");
  EXPECT_EQ(ClockRefusalText({ClockRefusal::kSystemRefused, 4000}),
            "The system refused to set the clock: error 4000.");
}

}  // namespace

}  // namespace pendrake
