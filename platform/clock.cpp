// The POSIX real-time clock behind the clock layer, and the seam tests replace.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/clock.h"
#include "platform/time_service.h"

namespace pendrake {

namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

bool g_real_setting_enabled = false;

std::int64_t RealtimeNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

FILETIME FileTimeFromRealtime(std::int64_t realtime_ns) {
  const std::int64_t ticks = realtime_ns / 100 + kSecondsFrom1601To1970 * kTicksPerSecond;
  return MakeFileTime(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

class RealClock final : public ClockSource {
 public:
  FILETIME Now() override { return FileTimeFromRealtime(RealtimeNowNs()); }
  FILETIME FromRealtime(std::int64_t realtime_ns) override {
    return FileTimeFromRealtime(realtime_ns);
  }

  bool Set(const SYSTEMTIME& utc) override { return SetNow(utc).set(); }

  void ApplyChange(const ClockChange& change, ClockSetDone done) override {
    // The same guard as Set, for both ways of changing the clock.
    if (!g_real_setting_enabled) {
      done(ClockSetOutcome{ClockRefusal::kDisabled});
      return;
    }
    // Decided now, not at start-up: the rights may have changed since.
    if (ProcessMayChangeClock()) {
      done(SetNow(change.target));
      return;
    }
    RequestTimeServiceChange(TimeServiceBus{}, change.correction_us, std::move(done));
  }

 private:
  static ClockSetOutcome SetNow(const SYSTEMTIME& utc) {
    // Refused unless the shipped program asked for it, so that no test, benchmark
    // or tool that links this layer can move the machine's clock by accident.
    if (!g_real_setting_enabled)
      return ClockSetOutcome{ClockRefusal::kDisabled};
    return SetRealtimeClock(utc, clock_settime);
  }
};

RealClock g_real_clock;
ClockSource* g_clock = &g_real_clock;

}  // namespace

FILETIME ClockSource::FromRealtime(std::int64_t realtime_ns) {
  const FILETIME now = Now();
  const std::int64_t age_ticks = (RealtimeNowNs() - realtime_ns) / 100;
  const std::uint64_t value = FileTimeValue(now);
  if (age_ticks <= 0)
    return now;  // a stamp from the future on this source: the reading is the best we know
  return MakeFileTime(value > static_cast<std::uint64_t>(age_ticks)
                          ? value - static_cast<std::uint64_t>(age_ticks)
                          : 0);
}

ClockSource*& ClockSourceSlot() {
  return g_clock;
}

void EnableRealClockSetting() {
  g_real_setting_enabled = true;
}

FILETIME GetSystemTimeAsFileTime() {
  return g_clock->Now();
}

FILETIME RealtimeToFileTime(std::int64_t realtime_ns) {
  return g_clock->FromRealtime(realtime_ns);
}

bool SetSystemTime(const SYSTEMTIME& utc) {
  return g_clock->Set(utc);
}

void SetSystemTime(const ClockChange& change, ClockSetDone done) {
  g_clock->ApplyChange(change, std::move(done));
}

ClockSetOutcome SetRealtimeClock(const SYSTEMTIME& utc, RealtimeSetter settime) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(utc, &ft))
    return ClockSetOutcome{ClockRefusal::kSystemRefused, EINVAL};
  const auto ticks = static_cast<std::int64_t>(FileTimeValue(ft));
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
  if (settime(CLOCK_REALTIME, &ts) != 0)
    return ClockSetOutcome{ClockRefusal::kSystemRefused, errno};
  return ClockSetOutcome{};
}

bool ProcessMayChangeClock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

}  // namespace pendrake
