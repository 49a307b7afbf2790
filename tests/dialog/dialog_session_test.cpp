// The measurement session and the evaluation of replies, driven through the
// real dialog headless: a fake clock and ticks sent by the test where exact
// timing matters, a scripted NTP server on loopback for every kind of reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "endpoint/udp_socket.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "system/random_bytes.h"
#include "system/realtime_clock.h"
#include "system/socket_system.h"
#include "tests/support/event_pump.h"
#include "tests/support/session_harness.h"
#include "tests/support/sntp_trace.h"
#include "tests/support/test_ntp_server.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using State = MeasurementSession::State;

class DialogSessionTest : public SessionHarness {};

TEST_F(DialogSessionTest, LocalClockAheadByOneAndAHalfSeconds) {
  server.default_answer = NtpAnswer{.clock_offset = -1.5, .path_delay = 0.010};
  WithDialog(4, 2, [&](CPendrakeDlg& dlg) {
    RunAnsweredSession(dlg);
    // Sends are a period plus one tick apart, plus the 20 ms the exchange took.
    const std::vector<Row> expected{{"0.000", "0.000", "20.00", "1.500"},
                                    {"2.045", "2.045", "20.00", "1.500"},
                                    {"2.045", "2.045", "20.00", "1.500"},
                                    {"2.045", "2.045", "20.00", "1.500"}};
    EXPECT_EQ(RowsOf(dlg), expected);
    EXPECT_NEAR(dlg.m_session.average(), 1.5, 1e-6);
  });
  EXPECT_TRUE(boxes.boxes.empty()) << "Auto Sync off: no message at the end";
  EXPECT_TRUE(clock.changes.empty());
}

struct ClockSetCase {
  const char* name;
  double server_offset;  // server minus local
  bool setter_allows;
  const char* message;
  const char* reason = "";  // a refusal's second line
};

class ClockSetTest : public DialogSessionTest, public testing::WithParamInterface<ClockSetCase> {};

// With Auto Sync on, the clock is set to the time read at the end minus the
// average dt, and the message tells the target time.
TEST_P(ClockSetTest, SetsTheClockByTheAverage) {
  server.default_answer = NtpAnswer{.clock_offset = GetParam().server_offset};
  clock.allow_set = GetParam().setter_allows;
  std::uint64_t end_reading = 0;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Sync Time");
    RunAnsweredSession(dlg);
    end_reading = clock.now();
  });
  ASSERT_EQ(clock.changes.size(), 1u);
  ExpectClockSetReport(clock.changes[0].target, end_reading, GetParam().server_offset,
                       GetParam().message, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockSetTest,
    testing::Values(ClockSetCase{"AheadIsSetBack", -1.5, true, "Set new time (dt=1.500) is "},
                    ClockSetCase{"BehindIsSetForward", 0.25, true, "Set new time (dt=-0.250) is "},
                    // The fake setter refuses as clock_settime refuses a process
                    // without the right.
                    ClockSetCase{"RefusedSaysCanNotAndWhy", 0.25, false,
                                 "Can not new time (dt=-0.250) is ",
                                 "The system refused to set the clock: Operation not permitted."}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that says it does not know the time is shown like any other, but
// the session's clock setting is refused, with why in the second line.
struct DistrustCase {
  const char* name;
  NtpAnswer answer;
  const char* reason;
};

class UntrustedReplyTest : public DialogSessionTest,
                           public testing::WithParamInterface<DistrustCase> {};

TEST_P(UntrustedReplyTest, ShowsTheRowButDoesNotSetTheClock) {
  server.default_answer = GetParam().answer;
  // The end's reading half a millisecond off the millisecond's edge, where
  // the timestamps' 2^-32 s steps could cost the time named its millisecond.
  server.default_answer.path_delay = 0.00025;
  std::vector<Row> rows;
  double average = 0;
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    rows = RowsOf(dlg);
    average = dlg.m_session.average();
  });
  EXPECT_TRUE(clock.changes.empty()) << "the setter was asked";
  ASSERT_EQ(rows.size(), 1u);
  // The time named is the reading at the end moved by the average, in
  // whatever year that puts it (a zero timestamp reads as 2036's era wrap).
  SYSTEMTIME named{};
  ASSERT_TRUE(FileTimeToSystemTime(
      MakeFileTime(clock.now() - static_cast<std::uint64_t>(std::llround(average * 1e7))), &named));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONINFORMATION);
  EXPECT_EQ(boxes.boxes[0].text, "Can not new time (dt=" + rows[0].dt + ") is " +
                                     FormatTimestampLine(named).substr(17) + "\n" +
                                     GetParam().reason);
}

constexpr const char* kNotSynchronisedText =
    "The server says its clock is not synchronised; use another server.";
constexpr const char* kNoTimeText = "The server's reply had no time in it; use another server.";

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedReplyTest,
    testing::Values(
        DistrustCase{"LeapIndicator3", {.first_byte = 0xE4}, kNotSynchronisedText},
        DistrustCase{"Stratum16", {.stratum = 16}, kNotSynchronisedText},
        DistrustCase{"KissOfDeathRate",
                     {.stratum = 0, .reference_id = "RATE"},
                     "The server sent a Kiss-o'-Death (RATE) instead of its time; try again "
                     "later or use another server."},
        DistrustCase{"KissOfDeathDeny",
                     {.first_byte = 0xE4, .stratum = 0, .reference_id = "DENY"},
                     "The server sent a Kiss-o'-Death (DENY) instead of its time; try again "
                     "later or use another server."},
        DistrustCase{"KissOfDeathRstr",
                     {.stratum = 0, .reference_id = "RSTR"},
                     "The server sent a Kiss-o'-Death (RSTR) instead of its time; try again "
                     "later or use another server."},
        DistrustCase{"ZeroReceive", {.zero_receive = true}, kNoTimeText},
        DistrustCase{"ZeroTransmit", {.zero_transmit = true}, kNoTimeText}),
    [](const auto& info) { return std::string(info.param.name); });

// One doubtful reply is enough, wherever it comes in the session; the first
// such reply's reason is the one given.
TEST_F(DialogSessionTest, OneUntrustedReplyInASessionKeepsTheClock) {
  server.Plan({WithOffset(0.25), NtpAnswer{.stratum = 0, .reference_id = "DENY"},
               NtpAnswer{.first_byte = 0xE4}});
  WithDialog(3, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 3);
  });
  EXPECT_TRUE(clock.changes.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_THAT(boxes.boxes[0].text, testing::StartsWith("Can not new time (dt="));
  EXPECT_THAT(boxes.boxes[0].text,
              testing::EndsWith("\nThe server sent a Kiss-o'-Death (DENY) instead of its time; "
                                "try again later or use another server."));
}

// Without Auto Sync a doubtful reply is just a row: no message, no setting.
TEST_F(DialogSessionTest, UntrustedReplyWithoutAutoSyncSaysNothing) {
  server.default_answer = NtpAnswer{.stratum = 0, .reference_id = "RATE"};
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    RunAnsweredSession(dlg);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 1);
  });
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(clock.changes.empty());
}

// The amount handed to the setter is the negated average, to the nanosecond.
TEST_F(DialogSessionTest, CorrectionIsTheNegatedAverage) {
  server.default_answer = WithOffset(0.25);
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    RunAnsweredSession(dlg);
  });
  ASSERT_EQ(clock.changes.size(), 1u);
  EXPECT_NEAR(static_cast<double>(clock.changes[0].correction_ns), 250'000'000.0, 1.0);
}

// How the local clock is set by someone else during a Sync Time session.
enum class ClockJump {
  kStepBetweenExchanges,  // the kernel's watch sees it
  kBackDuringExchange,    // unseen by the watch; the row's T4 lies before its T1
};

struct ClockJumpCase {
  const char* name;
  ClockJump jump;
  double seconds;
};

class ClockSetMidSessionTest : public DialogSessionTest,
                               public testing::WithParamInterface<ClockJumpCase> {};

// A measurement against a clock that was set meanwhile says nothing about the
// clock now: the rows are shown, the clock is left alone, and the message
// says why.
TEST_P(ClockSetMidSessionTest, RefusesToSetTheClock) {
  const ClockJumpCase& c = GetParam();
  server.default_answer = WithOffset(0.25);
  if (c.jump == ClockJump::kBackDuringExchange)
    server.Plan(
        {WithOffset(0.25), NtpAnswer{.clock_offset = 0.25, .client_clock_jump = c.seconds}});
  std::vector<Row> rows;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_CHECK_AUTOSYNC);
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    FinishPeriod(dlg);
    if (c.jump == ClockJump::kStepBetweenExchanges)
      clock.Step(static_cast<std::int64_t>(c.seconds * 1e7));
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    EXPECT_EQ(dlg.m_pSocket, nullptr);
    rows = RowsOf(dlg);
  });
  EXPECT_EQ(rows.size(), 2u);
  if (c.jump == ClockJump::kBackDuringExchange) {
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].delay, "-1000.00") << "an interval that runs backwards reads -1";
  }
  EXPECT_TRUE(clock.changes.empty()) << "the setter was asked";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_THAT(boxes.boxes[0].text, testing::StartsWith("Can not new time (dt="));
  EXPECT_THAT(boxes.boxes[0].text,
              testing::EndsWith(
                  "\nThe clock was set by another program during the session; measure again."));
}

INSTANTIATE_TEST_SUITE_P(Table, ClockSetMidSessionTest,
                         testing::Values(ClockJumpCase{"StepForwardBetweenExchanges",
                                                       ClockJump::kStepBetweenExchanges, 30.0},
                                         ClockJumpCase{"StepBackBetweenExchanges",
                                                       ClockJump::kStepBetweenExchanges, -30.0},
                                         ClockJumpCase{"SetBackDuringAnExchange",
                                                       ClockJump::kBackDuringExchange, -2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without random bits no request may go out: the Request command says so and
// starts nothing. getrandom refused (as under a seccomp filter) falls back to
// the random device.
struct RandomCase {
  const char* name;
  const char* device;
  bool session_runs;
};

class RandomSourceTest : public DialogSessionTest,
                         public testing::WithParamInterface<RandomCase> {};

ssize_t GetrandomMissing(void*, std::size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}

TEST_P(RandomSourceTest, FallsBackOrSendsNothing) {
  RandomSource source{&GetrandomMissing, GetParam().device};
  ScopedRandomSource scope(source);
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    if (GetParam().session_runs) {
      ASSERT_TRUE(SendAndAwaitReply(dlg));
      EXPECT_EQ(dlg.m_listResults.GetItemCount(), 1);
    } else {
      EXPECT_EQ(dlg.m_pSocket, nullptr) << "a session started";
      RunTicks(dlg, 100);
    }
  });
  if (GetParam().session_runs) {
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(server.exchanges().size(), 1u);
  } else {
    EXPECT_TRUE(server.exchanges().empty()) << "a request went out";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].type, MB_ICONERROR);
    EXPECT_EQ(boxes.boxes[0].text, "Can not get random bits for the requests; nothing was sent.");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RandomSourceTest,
                         testing::Values(RandomCase{"GetrandomMissingDeviceThere", "/dev/urandom",
                                                    true},
                                         RandomCase{"NeitherThere", "/nonexistent/urandom", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What only a real socket shows: a datagram from a real wrong sender, or a
// second copy of the reply, is dropped without a word to the user and the
// trace says why; the reply is evaluated, and the trace says what its header
// tells of the server and where T4 came from. Every other acceptance test is
// in the core's table (tests/sntp/measurement_session_test.cpp).
// How many datagrams the dialog has read: the trace has a line for each, the
// reply it evaluated or the datagram it dropped.
std::size_t DatagramsRead(const SntpTrace& trace) {
  return static_cast<std::size_t>(
      std::count_if(trace.lines.begin(), trace.lines.end(), [](const std::string& line) {
        return line.starts_with("reply from ") || line.starts_with("dropped ");
      }));
}

struct AcceptanceCase {
  const char* name;
  NtpAnswer answer;
  bool evaluated;
  const char* traced;  // in the trace's last line (the source of T4 may be either)
};

class ReplyAcceptanceTest : public DialogSessionTest,
                            public testing::WithParamInterface<AcceptanceCase> {};

TEST_P(ReplyAcceptanceTest, EvaluatesOnlyTheAwaitedReply) {
  server.Plan({GetParam().answer});
  server.default_answer = Silent();
  SntpTrace trace;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    const auto copies = static_cast<std::size_t>(std::max(1, GetParam().answer.copies));
    ASSERT_TRUE(PumpEventsUntil([&] { return DatagramsRead(trace) >= copies; }));
    EXPECT_EQ(dlg.m_session.state(),
              GetParam().evaluated ? State::kAwaitPeriodEnd : State::kAwaitReply);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), GetParam().evaluated ? 1 : 0);
  });
  EXPECT_TRUE(boxes.boxes.empty());
  ASSERT_FALSE(trace.lines.empty());
  EXPECT_THAT(trace.lines.back(), testing::HasSubstr(GetParam().traced));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyAcceptanceTest,
    testing::Values(
        AcceptanceCase{"Plain",
                       {},
                       true,
                       ", stratum 2, reference id 76.79.67.76, root delay 0.00 ms, root "
                       "dispersion 0.00 ms, arrival time from the "},
        AcceptanceCase{"OtherAddress",
                       {.from = NtpAnswer::From::kOtherAddress},
                       false,
                       ": not from the server's address"},
        AcceptanceCase{"OtherPort",
                       {.from = NtpAnswer::From::kOtherPort},
                       false,
                       ": not from the server's port"},
        AcceptanceCase{"Twice", {.copies = 2}, true, ": no request awaits a reply"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Transmit Timestamp of a request is random: 64 requests through the real
// dialog carry 64 different values, and as a whole they are unrelated to the
// clock. A single random value lands within a day of the clock reading about
// once in 25,000 draws, so a few such are allowed, not every one demanded.
TEST_F(DialogSessionTest, RequestsCarryRandomValuesUnrelatedToTheClock) {
  WithDialog(8, 2, [&](CPendrakeDlg& dlg) {
    for (int session = 0; session < 8; ++session)
      RunAnsweredSession(dlg);
  });
  ASSERT_EQ(server.exchanges().size(), 64u);
  const std::int64_t clock_seconds =
      FileTimeToNtp(GetSystemTimeAsFileTime()).Seconds();  // a few minutes after the first
  std::set<std::uint64_t> values;
  int near_the_clock = 0;
  for (const TestNtpServer::Exchange& exchange : server.exchanges()) {
    ASSERT_EQ(exchange.request.size(), 48u);
    NtpTimestamp sent;
    std::copy_n(exchange.request.begin() + 40, 8, sent.bytes.begin());
    values.insert(sent.Value());
    if (std::abs(static_cast<std::int64_t>(sent.Seconds()) - clock_seconds) < 86'400)
      ++near_the_clock;
  }
  EXPECT_EQ(values.size(), 64u) << "two requests carried the same value";
  EXPECT_LE(near_the_clock, 3);
}

// The sixth test compares the reply's Originate Timestamp with the random
// value sent, not with the send time: a reply that echoes the send time, as
// one who guessed it would forge it, is dropped, and the trace says why.
TEST_F(DialogSessionTest, ReplyEchoingTheSendTimeIsDroppedAndLogged) {
  // The first tick comes 25 ms after the start on the fake clock; its reading
  // is the send time.
  const NtpTimestamp send_time =
      FileTimeToNtp(MakeFileTime(clock.now() + 25 * kTicksPerMillisecond));
  server.Plan({NtpAnswer{.originate = send_time}});
  server.default_answer = Silent();
  SntpTrace trace;
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    EXPECT_EQ(dlg.m_curTime, send_time.Value()) << "the converter shows the send time";
    ASSERT_TRUE(PumpEventsUntil([&] { return DatagramsRead(trace) >= 1; }));
    EXPECT_EQ(dlg.m_session.state(), State::kAwaitReply) << "still awaiting the real reply";
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 0);
  });
  const std::string dropped = "dropped 48 bytes from " + server.address() + ":" +
                              std::to_string(server.port()) +
                              ": Originate Timestamp is not the last request's";
  EXPECT_THAT(trace.lines, testing::Contains(dropped));
}

TEST_F(DialogSessionTest, TableIsEmptiedAtTheFirstEvaluatedReplyNotAtTheStart) {
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    RunAnsweredSession(dlg);
    ASSERT_EQ(RowsOf(dlg).size(), 1u);
    EXPECT_EQ(RowsOf(dlg)[0].txt, "0.000");
    EXPECT_EQ(RowsOf(dlg)[0].rxt, "0.000");

    // A second session whose first request goes unanswered leaves that row.
    server.default_answer = Silent();
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    RunTicks(dlg, 2000);
    EXPECT_EQ(dlg.m_pSocket, nullptr);
    EXPECT_EQ(dlg.m_session.sent(), 1);
    EXPECT_EQ(RowsOf(dlg).size(), 1u);

    // The next answered session replaces it at its first reply.
    server.default_answer = WithOffset(-0.5);
    Click(dlg, IDC_BUTTON_REQUEST);
    EXPECT_EQ(RowsOf(dlg).size(), 1u) << "starting a session leaves the table alone";
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    ASSERT_EQ(RowsOf(dlg).size(), 1u);
    EXPECT_EQ(RowsOf(dlg)[0].dt, "0.500");
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No NTP-ack!");
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONWARNING);
}

TEST_F(DialogSessionTest, TimeoutKeepsTheRowsOfTheRepliesThatCame) {
  server.Plan({WithOffset(0), WithOffset(0), Silent()});
  WithDialog(4, 3, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    FinishPeriod(dlg);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    FinishPeriod(dlg);
    Tick(dlg, 25);  // the third request, never answered
    RunTicks(dlg, 2999);
    EXPECT_NE(dlg.m_pSocket, nullptr) << "a millisecond of the period is left";
    EXPECT_TRUE(boxes.boxes.empty());
    Tick(dlg, 1);  // exactly used up counts as run out
    EXPECT_EQ(dlg.m_pSocket, nullptr);
    EXPECT_EQ(RowsOf(dlg).size(), 2u);
    EXPECT_EQ(dlg.m_session.sent(), 3);
    EXPECT_EQ(dlg.m_session.state(), State::kAwaitReply);
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No NTP-ack!");
}

// Request during a session is refused, but the values it stored are in force:
// the next period is the new one and the next request goes to the new server.
TEST_F(DialogSessionTest, SecondRequestIsRefusedButItsValuesTakeEffect) {
  TestNtpServer other("127.0.0.2", &clock, server.port());
  PENDRAKE_START_NTP_SERVER_OR_SKIP(other);
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    dlg.m_dwServerIP = other.address_value();
    dlg.m_nPeriod = 5;
    dlg.UpdateData(FALSE);
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Session is not completed.");
    EXPECT_EQ(boxes.boxes[0].type, MB_ICONERROR);
    // The running period of 2 s still counts down; the next one is 5 s.
    FinishPeriod(dlg);
    Tick(dlg, 25);
    EXPECT_EQ(dlg.m_session.countdown_ms(), 5000);
    ASSERT_TRUE(PumpEventsUntil([&] { return dlg.m_pSocket == nullptr; }));
  });
  EXPECT_EQ(server.exchanges().size(), 1u);
  EXPECT_EQ(other.exchanges().size(), 1u);
}

// The average is over the values summed, also when the request count was
// lowered while the session ran: three values are divided by three, not two.
TEST_F(DialogSessionTest, AverageDividesByTheRepliesEvaluated) {
  server.Plan({WithOffset(-0.3), WithOffset(-0.6), WithOffset(-0.9)});
  WithDialog(4, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    FinishPeriod(dlg);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    FinishPeriod(dlg);
    Tick(dlg, 25);  // the third request is out
    SetEditText(dlg, IDC_EDIT_REQUESTS, "2");
    Click(dlg, IDC_BUTTON_REQUEST);  // refused, but stores 2
    EXPECT_EQ(dlg.m_nRequests, 2);
    ASSERT_TRUE(PumpEventsUntil([&] { return dlg.m_pSocket == nullptr; }));
    EXPECT_EQ(RowsOf(dlg).size(), 3u);
    EXPECT_NEAR(dlg.m_session.average(), 0.6, 1e-6);
  });
}

TEST_F(DialogSessionTest, FailedSendEndsWithNoAckAfterOnePeriod) {
  struct FailingSends : SocketSystem {
    long SendTo(int, const void*, std::size_t, int, const SocketAddress&) override {
      errno = ENETUNREACH;
      return -1;
    }
  } failing;
  ScopedSocketSystem scope(failing);
  WithDialog(4, 2, [&](CPendrakeDlg& dlg) {
    const CString hex_before = dlg.m_strHex;
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    EXPECT_TRUE(boxes.boxes.empty()) << "no message at the send";
    EXPECT_EQ(dlg.m_session.sent(), 1);
    EXPECT_EQ(dlg.m_strHex, hex_before) << "the converter keeps its text";
    RunTicks(dlg, 2000);
    EXPECT_EQ(dlg.m_pSocket, nullptr);
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No NTP-ack!");
  EXPECT_TRUE(server.exchanges().empty());
}

TEST_F(DialogSessionTest, FailedSocketCreationShowsTheCode) {
  struct NoSockets : SocketSystem {
    int OpenDatagramSocket(IpFamily) override {
      errno = EMFILE;
      return -1;
    }
  } no_sockets;
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    {
      ScopedSocketSystem scope(no_sockets);
      Click(dlg, IDC_BUTTON_REQUEST);
      EXPECT_EQ(dlg.m_pSocket, nullptr);
    }
    // Nothing is left behind: the next Request starts a session.
    RunAnsweredSession(dlg);
    EXPECT_EQ(RowsOf(dlg).size(), 1u);
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Create error " + std::to_string(EMFILE) + ".");
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONERROR);
}

TEST_F(DialogSessionTest, RequestWithBadHexStartsNoSession) {
  WithDialog(4, 2, [&](CPendrakeDlg& dlg) {
    SetEditText(dlg, IDC_EDIT_HEX, "edcb9c5f00000000");
    Click(dlg, IDC_BUTTON_REQUEST);
    EXPECT_EQ(dlg.m_pSocket, nullptr);
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Size of the string ERROR.");
}

TEST_F(DialogSessionTest, ClosingTheDialogMidSessionReleasesItQuietly) {
  server.default_answer = Silent();
  CUDPSocket* endpoint = nullptr;
  WithDialog(4, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    endpoint = dlg.m_pSocket;
    ASSERT_NE(endpoint, nullptr);
    // The script closes the dialog now, with the request outstanding.
  });
  EXPECT_TRUE(boxes.boxes.empty());
  // A late answer finds nothing to reach, and no tick remains to run.
  PumpEventsFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(boxes.boxes.empty());
}

// The send's display exchange shows each request's Transmit Timestamp.
TEST_F(DialogSessionTest, ConverterShowsTheRequestJustSent) {
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), FormatNtpHex(dlg.m_session.last_tx()));
    EXPECT_EQ(dlg.m_curTime, dlg.m_session.last_tx().Value());
    EXPECT_EQ(dlg.m_bHexPending, 0);
    const auto st =
        NtpToCalendar(dlg.m_session.last_tx().Seconds(), dlg.m_session.last_tx().Fraction());
    ASSERT_TRUE(st);
    EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), FormatTimestampLine(*st));
  });
}

// Whole seconds between two tick readings are lost: only the millisecond
// fields count, so 1.2 s between ticks takes 200 ms off the period.
TEST_F(DialogSessionTest, ElapsedTimeComesFromTheMillisecondFields) {
  server.default_answer = Silent();
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    ASSERT_EQ(dlg.m_session.countdown_ms(), 2000);
    Tick(dlg, 1200);
    EXPECT_EQ(dlg.m_session.countdown_ms(), 1800);
    Tick(dlg, 999);
    EXPECT_EQ(dlg.m_session.countdown_ms(), 801);
  });
}

TEST_F(DialogSessionTest, TicksOfOtherTimersChangeNothing) {
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    clock.AdvanceMs(25);
    dlg.HandleMessage(WM_TIMER, NTP_TIMER_ID + 1, 0);
    EXPECT_EQ(dlg.m_session.state(), State::kSend);
    EXPECT_EQ(dlg.m_session.sent(), 0);
  });
}

// A real session with the real 25 ms tick and the real clock, answered at once.
TEST(RealTimeSessionTest, RunsWithTheRealTick) {
  MessageBoxRecorder boxes;
  TestNtpServer server("127.0.0.1");
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  CPendrakeDlg dlg;
  AfxSetMainWnd(&dlg);
  ModalScript script({[&](CDialogEx&) {
    dlg.m_dwServerIP = server.address_value();
    dlg.m_nServerPort = server.port();
    dlg.m_nRequests = 2;
    dlg.UpdateData(FALSE);
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_TRUE(PumpEventsUntil([&] { return dlg.m_pSocket == nullptr; }, std::chrono::seconds(5)));
    const std::vector<Row> rows = RowsOf(dlg);
    ASSERT_EQ(rows.size(), 2u);
    // Client and server share one event loop here, so only the order of
    // magnitude says anything.
    EXPECT_LT(std::abs(std::stod(rows[1].dt)), 0.05);
    EXPECT_LT(std::stod(rows[1].delay), 100.0);
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);
  EXPECT_EQ(server.exchanges().size(), 2u);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

}  // namespace pendrake
