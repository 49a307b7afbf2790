// What Auto Sync would hand each way of setting the clock at the end of a
// session: the amount clock_adjtime would get (a process that may set the
// clock) and the amount the time service would get (any other), both taken
// from the program's own change through the real routing code, with a
// recorder in place of clock_adjtime and a fake timedated on a private bus.
// Nothing is ever applied.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "system/realtime_clock.h"

namespace pendrake {

struct RecordedCorrection {
  std::optional<double> stepped_ns;  // handed to clock_adjtime
  std::optional<double> service_us;  // handed to timedated's SetTime
  std::string problem;               // why a figure is missing
};

class CorrectionRecorder {
 public:
  CorrectionRecorder();
  ~CorrectionRecorder();
  CorrectionRecorder(const CorrectionRecorder&) = delete;
  CorrectionRecorder& operator=(const CorrectionRecorder&) = delete;

  // Hands `change` to both ways and returns what each was handed.
  RecordedCorrection Record(const ClockChange& change);

 private:
  struct Service;
  std::unique_ptr<Service> service_;
};

}  // namespace pendrake
