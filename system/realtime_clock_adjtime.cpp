#include "system/realtime_clock_adjtime.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pendrake {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// 2200-01-01 00:00:00 UTC: never reached, and well inside what the kernel
// takes for an absolute expiry.
constexpr time_t kFarFuture = 7'258'118'400;

class TimerfdStepWatch final : public ClockStepWatch {
 public:
  TimerfdStepWatch() : fd_(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
    itimerspec far{};
    far.it_value.tv_sec = kFarFuture;
    if (fd_ >= 0 &&
        timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TimerfdStepWatch() override {
    if (fd_ >= 0)
      close(fd_);
  }
  TimerfdStepWatch(const TimerfdStepWatch&) = delete;
  TimerfdStepWatch& operator=(const TimerfdStepWatch&) = delete;

  bool Stepped() override {
    if (stepped_ || fd_ < 0)
      return stepped_;
    std::uint64_t expirations = 0;
    // ECANCELED says the clock was set; EAGAIN that nothing happened. The
    // cancellation is reported once, so the answer is kept.
    if (read(fd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED)
      stepped_ = true;
    return stepped_;
  }

 private:
  int fd_;
  bool stepped_ = false;
};

}  // namespace

std::unique_ptr<ClockStepWatch> WatchRealtimeSteps() {
  return std::make_unique<TimerfdStepWatch>();
}

ClockSetOutcome StepRealtimeClock(std::int64_t correction_ns, RealtimeAdjuster adjust) {
  timex change{};
  change.modes = ADJ_SETOFFSET | ADJ_NANO;
  // With ADJ_NANO the second field holds nanoseconds, and must lie in
  // [0, 10^9): a negative amount is whole seconds down, nanoseconds up.
  std::int64_t seconds = correction_ns / kNsPerSecond;
  std::int64_t nanoseconds = correction_ns % kNsPerSecond;
  if (nanoseconds < 0) {
    nanoseconds += kNsPerSecond;
    seconds -= 1;
  }
  change.time.tv_sec = static_cast<time_t>(seconds);
  change.time.tv_usec = static_cast<suseconds_t>(nanoseconds);
  // clock_adjtime gives the clock's state (0 or more) on success.
  if (adjust(CLOCK_REALTIME, &change) < 0)
    return ClockSetOutcome{ClockRefusal::kSystemRefused, errno};
  return ClockSetOutcome{};
}

}  // namespace pendrake
