/*
 * Checks BoxCarFilter's windowed mean: the first push fills every slot, each later push overwrites
 * the next slot round the window, and Mean divides the sum of the slots by the length. For short
 * the result truncates toward zero; for double it keeps the fraction. A length of 0 ignores pushes
 * and stays unfilled with mean 0.
 */
#include "core/BoxCarFilter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {
struct ShortCase {
    const char* name;
    std::size_t length;
    std::vector<short> pushes;
    short mean;
};

TEST(BoxCarFilter, MeanOfShortWindow)
{
    // Worked case: with length 10, pushing 10 fills all ten slots, then 20 replaces one, so the
    // sum is 110 and the mean 11. Three pushes of 32000 sum to 320000, beyond a short, yet the
    // mean is 32000.
    const ShortCase cases[] = {
        {"nothing pushed", 10, {}, 0},
        {"first value fills the window", 10, {7}, 7},
        {"second value replaces one slot", 10, {10, 20}, 11},
        {"truncates toward zero", 3, {-1, -1, -1, 0}, 0},  // -2/3 -> 0
        {"negative truncates toward zero", 4, {-3, -3, -3, -3, -2}, -2},  // -11/4 = -2.75 -> -2
        {"sum beyond a short", 10, {32000, 32000, 32000}, 32000},
        {"sum below a short", 10, {-32768}, -32768},
        {"length 0 ignores every push", 0, {5, 6, 7}, 0},
    };
    for (const auto& c : cases) {
        BoxCarFilter<short> filter(c.length);
        for (short value : c.pushes) {
            filter.Push(value);
        }
        EXPECT_EQ(filter.Mean(), c.mean) << c.name;
    }
}

TEST(BoxCarFilter, WindowWrapsRoundItsSlots)
{
    // Length 3: first push fills {3,3,3}; the next three replace slots 1, 2, 0.
    BoxCarFilter<double> filter(3);
    filter.Push(3.0);
    EXPECT_DOUBLE_EQ(filter.Mean(), 3.0);
    filter.Push(6.0);  // {3,6,3}
    EXPECT_DOUBLE_EQ(filter.Mean(), 4.0);
    filter.Push(9.0);  // {3,6,9}
    EXPECT_DOUBLE_EQ(filter.Mean(), 6.0);
    filter.Push(12.0);  // {12,6,9}
    EXPECT_DOUBLE_EQ(filter.Mean(), 9.0);
    filter.Push(0.0);  // {12,0,9}
    EXPECT_DOUBLE_EQ(filter.Mean(), 7.0);
}

TEST(BoxCarFilter, DoubleMeanIsNotTruncated)
{
    BoxCarFilter<double> filter(4);
    filter.Push(1.0);
    filter.Push(2.0);
    EXPECT_DOUBLE_EQ(filter.Mean(), 1.25);
}

TEST(BoxCarFilter, LengthZeroStaysEmptyAndUnfilled)
{
    BoxCarFilter<double> filter(0);
    filter.Push(1.5);
    filter.Push(2.5);
    EXPECT_FALSE(filter.Filled());
    EXPECT_EQ(filter.Mean(), 0.0);
}
}  // namespace
