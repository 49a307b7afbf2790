/*
 * Puts one change through ChangeClockBy twice, first on a route that steps the clock through
 * RecordStep, then on one that asks the fake time service, and reads back what each was handed.
 * RecordStep leaves its amounts in the file-wide g_steps, which Record clears first, so two
 * Records must not overlap.
 */
#include "bench/recorded_clock_change.h"

#include <sys/timex.h>

#include <chrono>
#include <vector>

#include "bench/event_loop.h"
#include "system/realtime_clock_change.h"
#include "tests/support/fake_time_service.h"

namespace pendrake {

namespace {

std::vector<std::int64_t> g_steps;

int RecordStep(clockid_t, timex* tx) {
  // tv_usec counts as nanoseconds here and is added even to a negative tv_sec: -1 s with
  // 999'999'500 gives -500 ns.
  g_steps.push_back(std::int64_t{tx->time.tv_sec} * 1'000'000'000 + tx->time.tv_usec);
  return TIME_OK;
}

// Makes `change` by `route` and waits for its answer.
std::optional<ClockSetOutcome> MakeChange(const ClockChange& change,
                                          const ClockChangeRoute& route) {
  std::optional<ClockSetOutcome> outcome;
  ChangeClockBy(change, route, [&](ClockSetOutcome o) { outcome = o; });
  // The answer may come from the event loop, so it is pumped here; without one the result stays
  // empty and Record reports a problem.
  PumpEventsUntil([&] { return outcome.has_value(); }, std::chrono::seconds(10));
  return outcome;
}

}  // namespace

struct CorrectionRecorder::Service {
  FakeTimeService fake;
  bool started = false;
};

CorrectionRecorder::CorrectionRecorder() : service_(std::make_unique<Service>()) {
  service_->started = service_->fake.StartBus() && service_->fake.StartService({});
}

CorrectionRecorder::~CorrectionRecorder() = default;

RecordedCorrection CorrectionRecorder::Record(const ClockChange& change) {
  RecordedCorrection recorded;
  // The way of a process that may set the clock, with no time service to ask.
  g_steps.clear();
  const auto stepped = MakeChange(
      change, ClockChangeRoute{true, {"unix:path=/nonexistent/pendrake-bench-bus"}, RecordStep});
  if (stepped && stepped->set() && g_steps.size() == 1)
    recorded.stepped_ns = static_cast<double>(g_steps[0]);
  else
    recorded.problem = "the step was not recorded";

  if (!service_->started) {
    recorded.problem = "no fake time service: " + service_->fake.error();
    return recorded;
  }
  // The fake's call list outlasts one Record, so exactly one call more than before shows that
  // back() belongs to this change.
  const std::size_t calls_before = service_->fake.Calls().size();
  const auto asked = MakeChange(change, ClockChangeRoute{false, service_->fake.bus()});
  const std::vector<TimeServiceCall> calls = service_->fake.Calls();
  if (asked && asked->set() && calls.size() == calls_before + 1)
    recorded.service_us = static_cast<double>(calls.back().usec);
  else
    recorded.problem = "the time service was not asked";
  return recorded;
}

}  // namespace pendrake
