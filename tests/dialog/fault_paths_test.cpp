// Fault paths of a session that tests/dialog/dialog_session_test.cpp does not already walk:
// the real descriptor limit that keeps a socket from being made, a server
// that answers only some requests (late, or with the wrong Originate
// Timestamp), and the dialog closed while a reply is on its way. Each ends as
// the session's rules say, and leaves no socket open; the sanitizer build
// shows that no memory is left either.
//
// Covered in session_test.cpp and not repeated here: every send failing
// (FailedSendEndsWithNoAckAfterOnePeriod), a socket refused through the
// seam (FailedSocketCreationShowsTheCode), a server that never answers
// (TableIsEmptiedAtTheFirstEvaluatedReplyNotAtTheStart), one that stops
// answering (TimeoutKeepsTheRowsOfTheRepliesThatCame), the dialog closed with
// a request outstanding (ClosingTheDialogMidSessionReleasesItQuietly) and the
// clock setter refusing (ClockSetTest/RefusedSaysCanNot).
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "endpoint/udp_socket.h"
#include "tests/support/event_pump.h"
#include "tests/support/session_harness.h"
#include "tests/support/test_ntp_server.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using State = MeasurementSession::State;

// Sockets the process holds. (Other descriptors come and go with Qt: font
// files are opened the first time a text is drawn in them.)
int OpenSockets() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char link[64] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(path.c_str(), link, sizeof link - 1) > 0 &&
          std::strncmp(link, "socket:", 7) == 0)
        ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Holds the process at its descriptor limit for its lifetime: the soft limit
// is lowered to just above the descriptors in use, and every free number
// below it is taken, so the next socket(2) fails with EMFILE.
class DescriptorLimitReached {
 public:
  DescriptorLimitReached() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 1 + 8);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (int fd; ok_ && (fd = ::dup(STDERR_FILENO)) >= 0;)
      held_.push_back(fd);
  }
  ~DescriptorLimitReached() {
    for (int fd : held_)
      ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_ && errno == EMFILE; }

 private:
  static int HighestDescriptor() {
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
          highest = std::max(highest, std::atoi(entry->d_name));
      ::closedir(dir);
    }
    return highest;
  }

  rlimit saved_{};
  bool ok_ = false;
  std::vector<int> held_;
};

class FaultPathTest : public SessionHarness {
 protected:
  void SetUp() override {
    SessionHarness::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    sockets_before_ = OpenSockets();
  }

  void TearDown() override {
    // Endpoints hand their notifiers to the event loop to delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (sockets_before_ > 0) {  // 0: the server did not start
      EXPECT_EQ(OpenSockets(), sockets_before_) << "a socket was left open";
    }
  }

  int sockets_before_ = 0;  // with the server's own already open
};

TEST_F(FaultPathTest, DescriptorLimitReachedShowsCreateErrorAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime probes memory through a pipe of its own; at the
  // limit that fails and it reports a bad vptr where there is none. The
  // refused socket's path runs under the sanitizers through the seam
  // (SessionTest.FailedSocketCreationShowsTheCode).
  GTEST_SKIP() << "the real descriptor limit cannot be held under the sanitizers";
#endif
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    {
      DescriptorLimitReached limit;
      ASSERT_TRUE(limit.ok()) << "could not hold the process at its descriptor limit";
      Click(dlg, IDC_BUTTON_REQUEST);
      EXPECT_EQ(dlg.m_pSocket, nullptr);
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Create error " + std::to_string(EMFILE) + ".");
    EXPECT_EQ(boxes.boxes[0].type, MB_ICONERROR);
    // With descriptors free again the next Request runs a whole session.
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_NE(dlg.m_pSocket, nullptr);
    ASSERT_TRUE(SendAndAwaitReply(dlg));
    EXPECT_EQ(dlg.m_pSocket, nullptr);
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 1);
  });
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

// A server that answers only some requests, in the ways a real one fails to:
// the session keeps the rows of the replies it could evaluate and ends with
// "No NTP-ack!" at the first request whose reply does not come in time.
struct PartialAnswerCase {
  const char* name;
  std::vector<NtpAnswer> plan;
  int rows;       // rows of this session when it has ended
  int sent;       // requests sent, the unanswered one included
  int datagrams;  // what the server sends in all, late answers included
};

class PartialAnswerTest : public FaultPathTest,
                          public testing::WithParamInterface<PartialAnswerCase> {};

TEST_P(PartialAnswerTest, KeepsTheRowsAndEndsWithNoAck) {
  server.Plan(GetParam().plan);
  server.default_answer = Silent();
  WithDialog(4, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    const std::vector<NtpAnswer>& plan = GetParam().plan;
    for (std::size_t i = 0; dlg.m_pSocket != nullptr && i <= plan.size(); ++i) {
      Tick(dlg, 25);  // request i + 1 goes out
      ASSERT_TRUE(PumpEventsUntil([&] { return server.exchanges().size() > i; }));
      const NtpAnswer answer = i < plan.size() ? plan[i] : Silent();
      const bool in_time = answer.copies > 0 && answer.late_ms == 0;
      if (in_time && answer.originate_byte_changed < 0) {
        ASSERT_TRUE(PumpEventsUntil([&] {
          return dlg.m_session.state() == State::kAwaitPeriodEnd || dlg.m_pSocket == nullptr;
        }));
        TickWhile(dlg, State::kAwaitPeriodEnd);
        continue;
      }
      if (in_time) {  // let the wrong answer arrive before the period runs out
        PumpEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(dlg.m_session.state(), State::kAwaitReply)
            << "an answer to another request was evaluated";
      }
      TickWhile(dlg, State::kAwaitReply);  // a late answer comes a second later, in real time
    }
    EXPECT_EQ(dlg.m_pSocket, nullptr);
    EXPECT_EQ(dlg.m_session.sent(), GetParam().sent);
    // Answers still on their way reach no endpoint and change nothing.
    PumpEventsUntil([&] { return server.datagrams_sent() == GetParam().datagrams; });
    PumpEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), GetParam().rows);
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No NTP-ack!");
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONWARNING);
  EXPECT_TRUE(clock.changes.empty());
}

NtpAnswer Late(int ms) {
  return NtpAnswer{.late_ms = ms};
}
NtpAnswer WrongOriginate() {
  return NtpAnswer{.originate_byte_changed = 7};
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartialAnswerTest,
    testing::Values(
        // The second reply comes after its period (on the fake clock) has ended.
        PartialAnswerCase{"SecondReplyTooLate", {WithOffset(0), Late(1000)}, 1, 2, 2},
        PartialAnswerCase{"FirstReplyTooLate", {Late(1000)}, 0, 1, 1},
        // The server answers, but not the request that is awaited.
        PartialAnswerCase{"ThirdReplyEchoesAnotherRequest",
                          {WithOffset(0), WithOffset(0), WrongOriginate()},
                          2,
                          3,
                          3},
        // Every other request is answered: the first gap ends the session.
        PartialAnswerCase{"EveryOtherRequest", {WithOffset(0), Silent(), WithOffset(0)}, 1, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog closes while the server's reply is on its way: the endpoint is
// gone before the reply arrives, and the reply reaches nothing.
TEST_F(FaultPathTest, DialogClosedWithTheReplyOnItsWay) {
  server.Plan({Late(100)});
  bool had_session = false;
  WithDialog(2, 2, [&](CPendrakeDlg& dlg) {
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    had_session = dlg.m_pSocket != nullptr && dlg.m_session.state() == State::kAwaitReply;
  });
  EXPECT_TRUE(had_session);
  EXPECT_TRUE(PumpEventsUntil([&] { return server.datagrams_sent() == 1; }))
      << "the reply went out after the dialog closed";
  PumpEventsFor(std::chrono::milliseconds(100));  // and reaches nothing
  EXPECT_TRUE(boxes.boxes.empty());
}

// The dialog closes from inside the box that reports the missing reply: the
// session has been released before the box, so the close finds nothing to do.
TEST_F(FaultPathTest, DialogClosedUnderTheNoAckBox) {
  server.default_answer = Silent();
  CPendrakeDlg* open = nullptr;
  boxes.while_open = [&] {
    if (open != nullptr)
      open->EndDialog(IDCANCEL);
  };
  WithDialog(1, 2, [&](CPendrakeDlg& dlg) {
    open = &dlg;
    Click(dlg, IDC_BUTTON_REQUEST);
    Tick(dlg, 25);
    TickWhile(dlg, State::kAwaitReply);
    EXPECT_EQ(dlg.m_pSocket, nullptr);
    EXPECT_FALSE(dlg.IsRunningModal());
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No NTP-ack!");
}

}  // namespace

}  // namespace pendrake
