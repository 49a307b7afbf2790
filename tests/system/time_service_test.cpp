// Asking the system's time service to move the clock, against a fake
// timedated on a private bus: what is asked, and what each refusal reads as.
// Also who may set the clock without asking.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "system/realtime_clock.h"
#include "system/realtime_clock_change.h"
#include "system/time_service.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_time_service.h"

namespace pendrake {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class TimeServiceTest : public testing::Test {
 protected:
  // Asks for `correction_us` and waits for the one answer.
  std::optional<ClockRefusal> Ask(std::int64_t correction_us,
                                  milliseconds timeout = kTimeServiceTimeout) {
    int answers = 0;
    std::optional<ClockRefusal> result;
    RequestTimeServiceChange(
        fake.bus(), correction_us,
        [&](ClockSetOutcome outcome) {
          ++answers;
          result = outcome.refusal;
        },
        timeout);
    EXPECT_EQ(answers, 0) << "answered before the request returned";
    EXPECT_TRUE(PumpEventsUntil([&] { return answers > 0; }, seconds(20))) << "no answer";
    PumpEventsFor(milliseconds(20));
    EXPECT_LE(answers, 1) << "answered more than once";
    return result;
  }

  FakeTimeService fake;
};

struct AnswerCase {
  const char* name;
  FakeTimeServiceAnswer answer;
  ClockRefusal refusal;
};

class TimeServiceAnswerTest : public TimeServiceTest,
                              public testing::WithParamInterface<AnswerCase> {};

// The correction goes as a relative, interactive SetTime, whatever the answer;
// only an authorised change with automatic synchronisation off counts as set,
// and each refusal is told by its kind.
TEST_P(TimeServiceAnswerTest, AsksForTheRelativeChangeAndReportsTheAnswer) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, GetParam().answer);
  EXPECT_EQ(Ask(-1'500'250), GetParam().refusal);
  const std::vector<TimeServiceCall> calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].usec, -1'500'250);
  EXPECT_TRUE(calls[0].relative) << "an absolute time would be stale after a password prompt";
  EXPECT_TRUE(calls[0].interactive) << "polkit must be allowed to ask the user";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeServiceAnswerTest,
    testing::Values(
        AnswerCase{"Authorised", {.automatic_sync = false, .polkit = "allow"}, ClockRefusal::kNone},
        AnswerCase{"AutomaticSyncOn",
                   {.automatic_sync = true, .polkit = "allow"},
                   ClockRefusal::kAutomaticSync},
        AnswerCase{"AuthorisationRefused", {.polkit = "deny"}, ClockRefusal::kNotAuthorised},
        AnswerCase{"PromptCancelled", {.polkit = "cancel"}, ClockRefusal::kNotAuthorised},
        AnswerCase{"NoAgentToAsk", {.polkit = "challenge"}, ClockRefusal::kNotAuthorised},
        // NoReply from the service, long before our own timeout: polkit's.
        AnswerCase{"PromptNotAnsweredInPolkitsTime",
                   {.polkit = "noreply"},
                   ClockRefusal::kAuthorisationTimedOut},
        AnswerCase{"OtherError", {.polkit = "fail"}, ClockRefusal::kServiceFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeServiceTest, NoServiceOnTheBusIsARefusal) {
  PENDRAKE_START_TIME_SERVICE_BUS_OR_SKIP(fake);
  EXPECT_EQ(Ask(250'000), ClockRefusal::kNoTimeService);
}

TEST_F(TimeServiceTest, NoBusIsARefusal) {
  int answers = 0;
  ClockSetOutcome outcome;
  RequestTimeServiceChange(TimeServiceBus{"unix:path=/nonexistent/pendrake-test-bus"}, 250'000,
                           [&](ClockSetOutcome answer) {
                             ++answers;
                             outcome = answer;
                           });
  EXPECT_EQ(answers, 0) << "answered before the request returned";
  ASSERT_TRUE(PumpEventsUntil([&] { return answers > 0; }, seconds(5)));
  EXPECT_EQ(outcome.refusal, ClockRefusal::kNoTimeService);
}

TEST_F(TimeServiceTest, NoAnswerInTimeIsARefusal) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {.delay_seconds = 5});
  EXPECT_EQ(Ask(250'000, milliseconds(300)), ClockRefusal::kNoAnswer);
  EXPECT_EQ(fake.Calls().size(), 1u);
}

// Two corrections measured against the same clock must not both be made:
// while one waits (for a password, say), another is refused at once.
TEST_F(TimeServiceTest, AnotherChangeWhileOneWaitsIsRefused) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {.delay_seconds = 1});
  const ClockChangeRoute route{false, fake.bus()};
  std::optional<ClockSetOutcome> first;
  std::optional<ClockSetOutcome> second;
  ChangeClockBy(ClockChange{250'000'000, {}, nullptr}, route,
                [&](ClockSetOutcome outcome) { first = outcome; });
  ChangeClockBy(ClockChange{250'000'000, {}, nullptr}, route,
                [&](ClockSetOutcome outcome) { second = outcome; });
  ASSERT_TRUE(PumpEventsUntil([&] { return first && second; }, seconds(20)));
  EXPECT_TRUE(first->set());
  EXPECT_EQ(second->refusal, ClockRefusal::kAnotherWaiting);
  EXPECT_EQ(fake.Calls().size(), 1u);
  // Once answered, the next change goes through again.
  std::optional<ClockSetOutcome> third;
  ChangeClockBy(ClockChange{-250'000'000, {}, nullptr}, route,
                [&](ClockSetOutcome outcome) { third = outcome; });
  ASSERT_TRUE(PumpEventsUntil([&] { return third.has_value(); }, seconds(20)));
  EXPECT_TRUE(third->set());
  ASSERT_EQ(fake.Calls().size(), 2u);
  EXPECT_EQ(fake.Calls()[1].usec, -250'000);
}

// The amount goes to the service to the nearest microsecond.
TEST_F(TimeServiceTest, TheAmountIsRoundedToTheMicrosecond) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {});
  for (const std::int64_t ns : {1'499, 1'500, -1'500, -1'499}) {
    std::optional<ClockSetOutcome> outcome;
    ChangeClockBy(ClockChange{ns, {}, nullptr}, ClockChangeRoute{false, fake.bus()},
                  [&](ClockSetOutcome o) { outcome = o; });
    ASSERT_TRUE(PumpEventsUntil([&] { return outcome.has_value(); }, seconds(20)));
  }
  std::vector<std::int64_t> usec;
  for (const TimeServiceCall& call : fake.Calls())
    usec.push_back(call.usec);
  EXPECT_EQ(usec, (std::vector<std::int64_t>{1, 2, -2, -1}));
}

// Whether a child process with CAP_SYS_TIME made effective (or not) is told
// it may set the clock itself; nullopt when the capability cannot be arranged.
std::optional<bool> MayChangeClockWith(bool sys_time_effective) {
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
      _exit(3);
    auto& caps = data[CAP_TO_INDEX(CAP_SYS_TIME)];
    const auto bit = CAP_TO_MASK(CAP_SYS_TIME);
    if (sys_time_effective && (caps.permitted & bit) == 0)
      _exit(3);
    caps.effective = sys_time_effective ? (caps.effective | bit) : (caps.effective & ~bit);
    if (syscall(SYS_capset, &header, data) != 0)
      _exit(3);
    _exit(ProcessMayChangeClock() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) > 1)
    return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

// The capability decides, not the user id: root without CAP_SYS_TIME (in a
// container, say) has to ask the time service like anyone else.
TEST(ProcessMayChangeClockTest, FollowsTheEffectiveCapability) {
  EXPECT_EQ(MayChangeClockWith(false), std::optional<bool>(false));
  const std::optional<bool> with = MayChangeClockWith(true);
  if (!with)
    GTEST_SKIP() << "CAP_SYS_TIME is not permitted to this process; only its absence was checked";
  EXPECT_EQ(with, std::optional<bool>(true));
}

}  // namespace

}  // namespace pendrake
