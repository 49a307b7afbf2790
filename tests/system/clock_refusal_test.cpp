// Why a change of the clock was not made, in the sentence the user reads.
#include "system/clock_refusal.h"

#include <gtest/gtest.h>

namespace pendrake {

namespace {

// The refusals that no session test meets: the guard of the real clock, a
// setter that gives no reason, an errno the C library has no text for.
TEST(ClockRefusalTextTest, RefusalsWithoutAServiceOrAKnownError) {
  EXPECT_EQ(ClockRefusalText({ClockRefusal::kDisabled}),
            "Setting the clock is not enabled in this process.");
  EXPECT_EQ(ClockRefusalText({ClockRefusal::kSystemRefused}),
            "The system refused to set the clock.");
  EXPECT_EQ(ClockRefusalText({ClockRefusal::kSystemRefused, 4000}),
            "The system refused to set the clock: error 4000.");
}

}  // namespace

}  // namespace pendrake
