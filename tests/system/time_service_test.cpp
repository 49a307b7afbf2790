// Asking the system's time service to move the clock, against a fake
// timedated on a private bus: what is asked, and what each refusal reads as.
// Also who may set the clock without asking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "system/polkit_text_agent.h"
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

// polkit's text agent, for a terminal's user, through a stand-in: a script
// that writes down how it was started, registers (closes its notification
// descriptor) once the test lets it, and notes the SIGTERM that stops it.
class PolkitTextAgentTest : public TimeServiceTest {
 protected:
  enum class Agent { kRegistersWhenLet, kCannotRegister, kMissing };

  std::string Program(Agent agent) {
    const QString path = dir.filePath("agent");
    if (agent == Agent::kMissing)
      return (path + "-missing").toStdString();
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // As pkttyagent does when polkit is not there: 127 at once.
    const QString body = agent == Agent::kCannotRegister
                             ? QStringLiteral("exit 127\n")
                             : QStringLiteral(
                                   "trap 'echo stopped > %1/stopped; exit 0' TERM\n"
                                   "while [ ! -e %1/go ]; do sleep 0.05; done\n"
                                   "eval \"exec $4>&-\"\n"
                                   "while :; do sleep 1 & wait $!; done\n")
                                   .arg(dir.path());
    // Written aside and renamed, so that the file is whole once it exists.
    script.write(("#!/bin/bash\nprintf '%s\\n' \"$@\" > " + dir.path() + "/arguments.part && mv " +
                  dir.path() + "/arguments.part " + dir.path() + "/arguments\n" + body)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path.toStdString();
  }
  bool Exists(const char* name) const { return QFile::exists(dir.filePath(name)); }
  void Let() {
    QFile go(dir.filePath("go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
  }
  std::vector<std::string> Arguments() const {
    QFile file(dir.filePath("arguments"));
    std::vector<std::string> lines;
    if (file.open(QIODevice::ReadOnly))
      for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
          lines.push_back(line.toStdString());
    return lines;
  }

  QTemporaryDir dir;
};

// The request waits for the agent to register with polkit, for this process
// and its start time, not replacing an agent already there; the agent is
// stopped once the answer has come.
TEST_F(PolkitTextAgentTest, TheRequestWaitsForTheAgentWhichIsStoppedAfterTheAnswer) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {});
  ClockChangeRoute route{false, fake.bus()};
  route.polkit_agent = Program(Agent::kRegistersWhenLet);
  std::optional<ClockSetOutcome> outcome;
  ChangeClockBy(ClockChange{250'000'000, {}, nullptr}, route,
                [&](ClockSetOutcome o) { outcome = o; });
  ASSERT_TRUE(PumpEventsUntil([&] { return Exists("arguments"); }, seconds(20)))
      << "the agent was not started";
  const std::vector<std::string> arguments = Arguments();
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "--process");
  EXPECT_THAT(arguments[1], testing::MatchesRegex(std::to_string(getpid()) + ",[0-9]+"));
  EXPECT_EQ(arguments[2], "--notify-fd");
  EXPECT_EQ(arguments[4], "--fallback");
  EXPECT_FALSE(outcome.has_value());
  EXPECT_TRUE(fake.Calls().empty()) << "asked before the agent registered";

  Let();
  ASSERT_TRUE(PumpEventsUntil([&] { return outcome.has_value(); }, seconds(20)));
  EXPECT_TRUE(outcome->set());
  EXPECT_EQ(outcome->route, ClockRoute::kTimeService);
  EXPECT_EQ(fake.Calls().size(), 1u);
  EXPECT_TRUE(PumpEventsUntil([&] { return Exists("stopped"); }, seconds(20)))
      << "the agent was left running";
}

// An agent that cannot register (no polkit) or is not installed holds
// nothing up: the request goes, and polkit answers as it would without one.
TEST_F(PolkitTextAgentTest, WithoutAWorkingAgentTheRequestStillGoes) {
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {.polkit = "challenge"});
  for (const Agent agent : {Agent::kCannotRegister, Agent::kMissing}) {
    ClockChangeRoute route{false, fake.bus()};
    route.polkit_agent = Program(agent);
    std::optional<ClockSetOutcome> outcome;
    ChangeClockBy(ClockChange{250'000'000, {}, nullptr}, route,
                  [&](ClockSetOutcome o) { outcome = o; });
    ASSERT_TRUE(PumpEventsUntil([&] { return outcome.has_value(); }, seconds(20)));
    EXPECT_EQ(outcome->refusal, ClockRefusal::kNotAuthorised);
  }
  EXPECT_EQ(fake.Calls().size(), 2u);
}

// An agent that never registers holds the request up no longer than its bound.
TEST_F(PolkitTextAgentTest, AnAgentThatNeverRegistersIsWaitedForAtMostItsBound) {
  bool ready = false;
  {
    PolkitTextAgent agent;
    agent.Start(
        Program(Agent::kRegistersWhenLet), [&] { ready = true; }, milliseconds(300));
    EXPECT_FALSE(ready) << "ready before Start returned";
    ASSERT_TRUE(PumpEventsUntil([&] { return Exists("arguments"); }, seconds(20)));
    EXPECT_TRUE(PumpEventsUntil([&] { return ready; }, seconds(20)));
  }
  EXPECT_TRUE(PumpEventsUntil([&] { return Exists("stopped"); }, seconds(20)))
      << "the agent outlived its owner";
}

}  // namespace

}  // namespace pendrake
