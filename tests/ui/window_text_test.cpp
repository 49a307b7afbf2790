// CString: C-locale formatting, UTF-8 round trips and the string table.
#include "ui/window_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "res/resource.h"

namespace pendrake {

namespace {

TEST(CStringTest, FormatIgnoresTheUsersLocale) {
  // Copied into a string, because a later setlocale call may overwrite the storage the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh test makes it)";
  }
  CString text;
  text.Format("%.3f|%d|%s", 1.5, -42, "x");
  // Restored before the check, as the locale is shared by the whole process. German would have
  // written 1,500.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(text, "1.500|-42|x");
}

TEST(CStringTest, RoundTripsUtf8AndLoadsStrings) {
  const CString text("Zeit · Größe");
  EXPECT_EQ(text.ToUtf8(), "Zeit · Größe");
  // Characters, not bytes: 4 + 3 + 5 = 12, while the UTF-8 form takes 15.
  EXPECT_EQ(text.GetLength(), 12);

  CString loaded;
  EXPECT_TRUE(loaded.LoadString(IDS_ABOUTBOX));
  EXPECT_EQ(loaded, "&About Pendrake...");
  // A failed load must also clear the text loaded before.
  EXPECT_FALSE(loaded.LoadString(9999));
  EXPECT_TRUE(loaded.IsEmpty());
}

}  // namespace

}  // namespace pendrake
