// The data exchange's reading of the count fields' decimal integers.
#include "ui/data_exchange.h"

#include <gtest/gtest.h>
#include <QString>

#include <optional>

namespace pendrake {

namespace {

// One input text and the reading expected of it; nullopt stands for a refusal, which keeps refused
// text apart from a text that reads as 0.
struct IntegerCase {
  const char* text;
  std::optional<int> value;
};

class DialogIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(DialogIntegerTest, ReadsDecimalIntegers) {
  // The cases are plain ASCII, so fromLatin1 turns each byte into one UTF-16 unit.
  EXPECT_EQ(ParseDialogInteger(QString::fromLatin1(GetParam().text).toStdU16String()),
            GetParam().value);
}

// Both ends of a 32-bit int are read, and 2147483648, one past the top, is refused rather than
// wrapped. The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Integers, DialogIntegerTest,
    ::testing::Values(IntegerCase{"4", 4}, IntegerCase{" 10 ", 10}, IntegerCase{"\t+7", 7},
                      IntegerCase{"-3", -3}, IntegerCase{"007", 7},
                      IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", -2147483647 - 1},
                      IntegerCase{"2147483648", std::nullopt}, IntegerCase{"", std::nullopt},
                      IntegerCase{"  ", std::nullopt}, IntegerCase{"+", std::nullopt},
                      IntegerCase{"1 0", std::nullopt}, IntegerCase{"2.0", std::nullopt},
                      IntegerCase{"0x10", std::nullopt}, IntegerCase{"abc", std::nullopt},
                      IntegerCase{"--1", std::nullopt}));

}  // namespace

}  // namespace pendrake
