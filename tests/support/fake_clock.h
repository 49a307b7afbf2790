// A clock for tests: reads what the test says and records every attempt to set
// it, so that no test ever touches the machine's clock.
#pragma once

#include <errno.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "system/realtime_clock.h"

namespace pendrake {

class FakeClock final : public ClockSource {
 public:
  explicit FakeClock(std::uint64_t now = 0) : now_(now), scope_(*this) {}

  FILETIME Now() override { return MakeFileTime(now_); }
  // The fake moves only when the test moves it, so a datagram's real age
  // means nothing on it: whatever arrives, arrives at the current reading.
  FILETIME FromRealtime(std::int64_t) override { return Now(); }
  void ApplyChange(const ClockChange& change, ClockSetDone done) override {
    changes.push_back(change);
    done(allow_set ? ClockSetOutcome{} : refusal);
  }
  // Sees the steps the test makes with Step, as the kernel's watch sees
  // anyone setting the real clock.
  std::unique_ptr<ClockStepWatch> WatchSteps() override {
    return std::make_unique<StepWatch>(*this);
  }

  void SetNow(std::uint64_t filetime) { now_ = filetime; }
  void Advance(std::uint64_t ticks) { now_ += ticks; }
  void AdvanceMs(std::uint64_t ms) { now_ += ms * kTicksPerMillisecond; }
  // Someone else sets the clock, `ticks` on (back, when negative).
  void Step(std::int64_t ticks) {
    now_ += static_cast<std::uint64_t>(ticks);
    ++steps_;
  }
  std::uint64_t now() const { return now_; }

  bool allow_set = true;  // what the setter answers
  // Why a change is refused when allow_set is false: as clock_adjtime refuses
  // a process without the right.
  ClockSetOutcome refusal{ClockRefusal::kSystemRefused, EPERM};
  std::vector<ClockChange> changes;  // every change asked for

 private:
  class StepWatch final : public ClockStepWatch {
   public:
    explicit StepWatch(const FakeClock& clock) : clock_(clock), steps_(clock.steps_) {}
    bool Stepped() override { return clock_.steps_ != steps_; }

   private:
    const FakeClock& clock_;
    int steps_;
  };

  std::uint64_t now_;
  int steps_ = 0;
  ScopedClockSource scope_;  // installed for the fake's lifetime
};

// The machine's real time for reading, with a setter that only records: for
// tests against a real server, whose clock is the machine's.
class RealTimeRecordingClock final : public ClockSource {
 public:
  RealTimeRecordingClock() : scope_(*this) {}

  FILETIME Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromPosixNs(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
  }
  void ApplyChange(const ClockChange& change, ClockSetDone done) override {
    changes.push_back(change);
    done(ClockSetOutcome{});
  }

  std::vector<ClockChange> changes;

 private:
  ScopedClockSource scope_;
};

}  // namespace pendrake
