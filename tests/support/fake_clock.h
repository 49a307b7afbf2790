// A clock for tests: reads what the test says and records every attempt to set
// it, so that no test ever touches the machine's clock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

class FakeClock final : public ClockSource {
 public:
  explicit FakeClock(std::uint64_t now = 0) : now_(now), scope_(*this) {}

  FILETIME Now() override { return MakeFileTime(now_); }
  bool Set(const SYSTEMTIME& utc) override {
    set_requests.push_back(utc);
    return allow_set;
  }

  void SetNow(std::uint64_t filetime) { now_ = filetime; }
  void Advance(std::uint64_t ticks) { now_ += ticks; }
  void AdvanceMs(std::uint64_t ms) { now_ += ms * 10'000; }
  std::uint64_t now() const { return now_; }

  bool allow_set = true;                 // what the setter answers
  std::vector<SYSTEMTIME> set_requests;  // every time it was asked to set

 private:
  std::uint64_t now_;
  ScopedClockSource scope_;  // installed for the fake's lifetime
};
