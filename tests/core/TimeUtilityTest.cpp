#include "core/StringUtility.h"
#include "core/TimeUtility.h"

#include <gtest/gtest.h>

TEST(TimeUtility, TimeOfDayTexts)
{
    EXPECT_EQ(TimeUtility::GetTimeString(90061), "01:01:01");
    EXPECT_EQ(TimeUtility::GetTimeString_ms(int64_t{45296789}), "12:34:56.789");
    EXPECT_EQ(TimeUtility::GetTimeString_ms(3661.25), "01:01:01.250");
}

TEST(StringSplit, KeepsEmptyFields)
{
    EXPECT_EQ(string_split("a,b,", ','), (std::vector<std::string>{"a", "b", ""}));
}
