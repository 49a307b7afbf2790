// The one way to replace a part of the process for a while (the clock source,
// the socket system, the message box presenter, ...): tests and the benchmark
// install their own for a scope, and the previous one comes back at its end.
#pragma once

#include <utility>

namespace pendrake {

// Installs `replacement` into the slot that `Slot` returns for the lifetime of
// this object and puts the previous occupant back when it ends. Not copyable;
// nest them freely.
template <typename T, T*& (*Slot)()>
class ScopedReplacement {
 public:
  explicit ScopedReplacement(T& replacement) : previous_(std::exchange(Slot(), &replacement)) {}
  ~ScopedReplacement() { Slot() = previous_; }
  ScopedReplacement(const ScopedReplacement&) = delete;
  ScopedReplacement& operator=(const ScopedReplacement&) = delete;

 private:
  T* previous_;
};

}  // namespace pendrake
