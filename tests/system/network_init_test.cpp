// The socket library's start-up, and the seam that makes it fail.
#include "system/network_init.h"

#include <gtest/gtest.h>

namespace pendrake {

namespace {

TEST(AfxSocketInitTest, SucceedsUnlessATestMakesItFail) {
  EXPECT_TRUE(AfxSocketInit());
  {
    ScopedSocketInitResult failing(FALSE);
    EXPECT_FALSE(AfxSocketInit());
  }
  EXPECT_TRUE(AfxSocketInit());
}

}  // namespace

}  // namespace pendrake
