// The POSIX real-time clock behind the clock layer, and the seam tests replace.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "system/polkit_text_agent.h"
#include "system/realtime_clock.h"
#include "system/realtime_clock_adjtime.h"
#include "system/realtime_clock_change.h"

namespace pendrake {

namespace {

bool g_real_setting_enabled = false;
AuthorisationPrompt g_prompt = AuthorisationPrompt::kDesktop;

std::int64_t RealtimeNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class RealClock final : public ClockSource {
 public:
  FILETIME Now() override { return FileTimeFromPosixNs(RealtimeNowNs()); }
  FILETIME FromRealtime(std::int64_t realtime_ns) override {
    return FileTimeFromPosixNs(realtime_ns);
  }

  void ApplyChange(const ClockChange& change, ClockSetDone done) override {
    // Refused unless the shipped program asked for it, so that no test, benchmark
    // or tool that links this layer can move the machine's clock by accident.
    if (!g_real_setting_enabled) {
      done(ClockSetOutcome{ClockRefusal::kDisabled});
      return;
    }
    // Decided now, not at start-up: the rights may have changed since.
    ClockChangeRoute route{ProcessMayChangeClock(), {}, clock_adjtime};
    // A terminal's user has no desktop agent; without a terminal there is no
    // one to ask, and polkit refuses what needs asking.
    if (g_prompt == AuthorisationPrompt::kTerminal && isatty(STDIN_FILENO) == 1)
      route.polkit_agent = kPolkitTextAgentProgram;
    ChangeClockBy(change, route, std::move(done));
  }
};

RealClock g_real_clock;
ClockSource* g_clock = &g_real_clock;

}  // namespace

FILETIME ClockSource::FromRealtime(std::int64_t realtime_ns) {
  const FILETIME now = Now();
  const std::int64_t age_ticks = (RealtimeNowNs() - realtime_ns) / kNsPerTick;
  const std::uint64_t value = FileTimeValue(now);
  if (age_ticks <= 0)
    return now;  // a stamp from the future on this source: the reading is the best we know
  return MakeFileTime(value > static_cast<std::uint64_t>(age_ticks)
                          ? value - static_cast<std::uint64_t>(age_ticks)
                          : 0);
}

void ClockSource::ApplyChange(const ClockChange&, ClockSetDone done) {
  done(ClockSetOutcome{ClockRefusal::kDisabled});
}

std::unique_ptr<ClockStepWatch> ClockSource::WatchSteps() {
  return WatchRealtimeSteps();
}

ClockSource*& ClockSourceSlot() {
  return g_clock;
}

void EnableRealClockSetting(AuthorisationPrompt prompt) {
  g_real_setting_enabled = true;
  g_prompt = prompt;
}

FILETIME GetSystemTimeAsFileTime() {
  return g_clock->Now();
}

FILETIME RealtimeToFileTime(std::int64_t realtime_ns) {
  return g_clock->FromRealtime(realtime_ns);
}

std::unique_ptr<ClockStepWatch> WatchClockSteps() {
  return g_clock->WatchSteps();
}

void SetSystemTime(const ClockChange& change, ClockSetDone done) {
  g_clock->ApplyChange(change, std::move(done));
}

bool ProcessMayChangeClock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

}  // namespace pendrake
