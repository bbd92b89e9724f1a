#include <gtest/gtest.h>

#include "base/Decimal.h"

// Checks that base::parseDecimal accepts only an optional single sign followed by digits and fits
// the result to the target type, and that trimControls strips both ends only.
TEST(Decimal, AcceptsOneOptionalSignAndDigitsOnly) {
  EXPECT_EQ(base::parseDecimal<int>("29"), 29);
  EXPECT_EQ(base::parseDecimal<int>("+29"), 29);
  EXPECT_EQ(base::parseDecimal<int>("-7"), -7);
  EXPECT_EQ(base::parseDecimal<int64_t>("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "+", "-", "+-1", "-+1", "++1", " 1", "1 ", "1a", "0x1d", "1.5"})
    EXPECT_EQ(base::parseDecimal<int>(bad), std::nullopt) << bad;
}

TEST(Decimal, RejectsValuesOutsideTheType) {
  EXPECT_EQ(base::parseDecimal<int32_t>("2147483648"), std::nullopt);
  // The negative range is one wider: -2147483648 fits int32_t although 2147483648 does not.
  EXPECT_EQ(base::parseDecimal<int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(base::parseDecimal<uint16_t>("-1"), std::nullopt);
}

TEST(Decimal, TrimControlsRemovesBlanksAndControlBytesAtBothEnds) {
  EXPECT_EQ(base::trimControls("\t 12\r\n\x01"), "12");
  EXPECT_EQ(base::trimControls(" \n"), "");
  // A blank inside the text is kept.
  EXPECT_EQ(base::trimControls("a b"), "a b");
}
