/*
 * Tests the statistic computers. MinMaxComputer tracks the smallest and largest value fed to it.
 * SlidingWindowAvgComputer averages only the newest values, up to a fixed window size.
 * MinMaxAvgComputer feeds every value to both parts. Each result is a Fallible that is invalid
 * before any data arrives and again after reset. The cases cover NaN input, the largest double, a
 * refused zero window and a cached sum that must stay correct across adds and resets.
 */
#include <telvaro/StatisticComputer.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Telvaro;

namespace {

// Feeding this value shows that the largest double is reported as a maximum but leaves the minimum
// invalid.
const double s_largest = std::numeric_limits<double>::max();

TEST(MinMaxComputerTest, MissingUntilFedAndAfterReset) {
    MinMaxComputer computer;
    EXPECT_FALSE(computer.getMin().isValid());
    EXPECT_FALSE(computer.getMax().isValid());
    for (double value : {3.0, 1.0, 2.0}) computer.addData(value);
    ASSERT_TRUE(computer.getMin().isValid());
    ASSERT_TRUE(computer.getMax().isValid());
    EXPECT_EQ(1.0, computer.getMin().value());
    EXPECT_EQ(3.0, computer.getMax().value());
    computer.reset();
    EXPECT_FALSE(computer.getMin().isValid());
    EXPECT_FALSE(computer.getMax().isValid());
}

TEST(MinMaxComputerTest, SingleValueSetsBothAndExtremesCountAsMissing) {
    MinMaxComputer single;
    single.addData(-4.5);
    EXPECT_EQ(-4.5, single.getMin().value());
    EXPECT_EQ(-4.5, single.getMax().value());

    MinMaxComputer largest;
    largest.addData(s_largest);
    // After only the largest double, the minimum still reads as missing while the maximum holds
    // that value.
    EXPECT_FALSE(largest.getMin().isValid());
    ASSERT_TRUE(largest.getMax().isValid());
    EXPECT_EQ(s_largest, largest.getMax().value());
}

TEST(MinMaxComputerTest, NotANumberChangesNothing) {
    MinMaxComputer computer;
    // A NaN is ignored: it neither starts tracking nor changes the extremes already held, so after
    // 5 both ends stay 5.
    computer.addData(std::nan(""));
    EXPECT_FALSE(computer.getMin().isValid());
    computer.addData(5.0);
    computer.addData(std::nan(""));
    EXPECT_EQ(5.0, computer.getMin().value());
    EXPECT_EQ(5.0, computer.getMax().value());
}

TEST(SlidingWindowAvgComputerTest, WindowKeepsTheNewestValues) {
    struct Case {
        unsigned long uiWindow;
        std::vector<double> vInput;
        std::vector<double> vKept;
        double avg;
    };
    // Window 3 with input 1,2,3,4 drops the oldest value 1, keeping 2,3,4 with average 9/3 = 3.
    // Window 1 keeps only the last value. A window larger than the input keeps everything.
    const Case cases[] = {
        {3, {1, 2, 3, 4}, {2, 3, 4}, 3.0},
        {3, {1, 2}, {1, 2}, 1.5},
        {1, {7, 8, 9}, {9}, 9.0},
        {4, {1, 2, 3, 4}, {1, 2, 3, 4}, 2.5},
    };
    for (const Case& c : cases) {
        SlidingWindowAvgComputer computer(c.uiWindow);
        for (double value : c.vInput) computer.addData(value);
        // getWindow exposes the kept values oldest first, copied here into a vector so they can be
        // compared with the expected list.
        EXPECT_EQ(c.vKept, std::vector<double>(computer.getWindow().begin(), computer.getWindow().end()))
            << "window " << c.uiWindow;
        ASSERT_TRUE(computer.getAvg().isValid());
        EXPECT_DOUBLE_EQ(c.avg, computer.getAvg().value()) << "window " << c.uiWindow;
    }
}

TEST(SlidingWindowAvgComputerTest, EmptyWindowHasNoAverage) {
    SlidingWindowAvgComputer computer(3);
    EXPECT_FALSE(computer.getAvg().isValid());
    computer.addData(10);
    EXPECT_TRUE(computer.getAvg().isValid());
    computer.reset();
    EXPECT_FALSE(computer.getAvg().isValid());
    // The sum cached before the reset must not leak into the new window.
    computer.addData(4);
    // Only the 4 added after the reset counts. A sum of 10 left over from before would give 14
    // instead.
    EXPECT_EQ(4.0, computer.getAvg().value());
}

TEST(SlidingWindowAvgComputerTest, CachedSumFollowsEveryAdd) {
    SlidingWindowAvgComputer computer(2);
    computer.addData(2);
    EXPECT_EQ(2.0, computer.getAvg().value());
    EXPECT_EQ(2.0, computer.getAvg().value());
    computer.addData(4);
    // Window 2: after 2 and 4 the sum is 6 and the average 3. Adding 10 drops the 2, giving 14/2 =
    // 7. Reading the average twice must not change it.
    EXPECT_EQ(3.0, computer.getAvg().value());
    computer.addData(10);
    EXPECT_EQ(7.0, computer.getAvg().value());
    EXPECT_EQ(7.0, computer.getAvg().value());
}

TEST(SlidingWindowAvgComputerTest, NotANumberPoisonsAverageUntilItLeaves) {
    SlidingWindowAvgComputer computer(2);
    computer.addData(std::nan(""));
    computer.addData(1);
    // The NaN in the window makes the average NaN. Once 3 pushes it out, the average is (1+3)/2 =
    // 2. A plain running total, which would stay NaN after NaN − NaN, cannot give that result.
    EXPECT_TRUE(std::isnan(computer.getAvg().value()));
    computer.addData(3);
    EXPECT_EQ(2.0, computer.getAvg().value());
}

TEST(SlidingWindowAvgComputerTest, ZeroWindowIsRefusedAndNeverCrashes) {
    Telvaro::Test::LogCapture capture;
    SlidingWindowAvgComputer computer(0);
    EXPECT_TRUE(capture.contains("voxmantle.infra.StatisticComputer", "in_uiWindowSize > 0", ERROR_LOG_LEVEL))
        << capture.dump();
    // The refused size is replaced by a window of one, so only the newest value counts: after 5
    // and 6 the average is 6.
    EXPECT_EQ(1u, computer.getWindowSize());
    EXPECT_FALSE(SlidingWindowStatisticComputer::isValidWindowSize(0));
    computer.addData(5);
    computer.addData(6);
    EXPECT_EQ(6.0, computer.getAvg().value());
}

TEST(MinMaxAvgComputerTest, FeedsBothParts) {
    MinMaxAvgComputer computer(2);
    for (double value : {5.0, -1.0, 3.0}) computer.addData(value);
    EXPECT_EQ(-1.0, computer.getMin().value());
    EXPECT_EQ(5.0, computer.getMax().value());
    // Min and max see all three values, while the window of 2 keeps only −1 and 3, averaging 1.
    EXPECT_EQ(1.0, computer.getAvg().value());
    // Qualified calls reset one base at a time. The average staying valid after the first reset
    // shows the two parts keep separate state.
    computer.MinMaxComputer::reset();
    EXPECT_FALSE(computer.getMin().isValid());
    EXPECT_TRUE(computer.getAvg().isValid());
    computer.SlidingWindowAvgComputer::reset();
    EXPECT_FALSE(computer.getAvg().isValid());
}

} // namespace
