// A repaint and a read notification due together: the datagram is read first,
// and the repaint is held back only once, so nothing can starve it.
#include "platform/paint_order.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/socket_system.h"
#include "tests/support/event_pump.h"

namespace {

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;

class PaintNotingWidget : public QWidget {
 public:
  explicit PaintNotingWidget(Journal& journal) : journal_(journal) { resize(80, 40); }

 protected:
  void paintEvent(QPaintEvent*) override { journal_.push_back("paint"); }

 private:
  Journal& journal_;
};

class ReadNotingSocket : public CAsyncSocket {
 public:
  explicit ReadNotingSocket(Journal& journal) : journal_(journal) {}
  bool read_on_notification = true;
  int notifications = 0;

 protected:
  void OnReceive(int) override {
    ++notifications;
    if (!read_on_notification)
      return;
    char buffer[64];
    SOCKADDR_IN sender{};
    int sender_length = sizeof sender;
    if (ReceiveFrom(buffer, sizeof buffer, &sender, &sender_length) >= 0)
      journal_.push_back("read");
  }

 private:
  Journal& journal_;
};

// Notes the descriptor of the socket it opens, so a test can see a datagram wait.
class DescriptorNotingSystem : public SocketSystem {
 public:
  int OpenDatagramSocket() override { return opened = SocketSystem::OpenDatagramSocket(); }
  int opened = -1;
};

class PaintOrderTest : public testing::Test {
 protected:
  void SetUp() override {
    {
      ScopedSocketSystem noting(system_);
      ASSERT_TRUE(socket.Create(0, SOCK_DGRAM, FD_READ, "127.0.0.1"));
    }
    ASSERT_TRUE(sender_.Create(0, SOCK_DGRAM, 0, "127.0.0.1"));
    widget->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return !journal.empty(); })) << "never painted";
    journal.clear();
  }

  // Sends a datagram to `socket` and returns once it waits there, without
  // running the event loop.
  void SendAndAwaitArrival() {
    ASSERT_EQ(sender_.SendTo("x", 1, socket.LocalPort(), "127.0.0.1"), 1);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!system_.HasDatagramWaiting(system_.opened))
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the datagram never arrived";
  }

  Journal journal;
  std::unique_ptr<PaintNotingWidget> widget = std::make_unique<PaintNotingWidget>(journal);
  ReadNotingSocket socket{journal};

 private:
  DescriptorNotingSystem system_;
  CAsyncSocket sender_;
};

TEST_F(PaintOrderTest, AWaitingDatagramIsReadBeforeARepaintDueWithIt) {
  SendAndAwaitArrival();
  widget->update();
  ASSERT_TRUE(PumpEventsUntil([&] { return journal.size() == 2; }));
  EXPECT_EQ(journal, (Journal{"read", "paint"}));
}

TEST_F(PaintOrderTest, WithNothingWaitingTheRepaintIsNotHeld) {
  widget->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(journal, (Journal{"paint"}));
}

TEST_F(PaintOrderTest, ADatagramNobodyReadsHoldsTheRepaintOnlyOnce) {
  socket.read_on_notification = false;
  SendAndAwaitArrival();
  widget->update();
  EXPECT_TRUE(PumpEventsUntil([&] { return !journal.empty(); }, 2s)) << "repaint starved";
  EXPECT_GE(socket.notifications, 1);
}

TEST_F(PaintOrderTest, AWidgetGoneWhileItsRepaintIsHeldIsForgotten) {
  SendAndAwaitArrival();
  widget->update();
  QCoreApplication::sendPostedEvents();  // the repaint falls due and is held
  widget.reset();
  PumpEventsFor(50ms);
  EXPECT_EQ(journal, (Journal{"read"}));
}

}  // namespace
