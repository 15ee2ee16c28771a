// The DC filter: the block form against the one-value form bit for bit (every start slot, so
// every position in a group of four, and across the end of the ring), and both against the
// plain running mean of the reference stage.
#include "chip/DcFilter.h"

#include "reference/ReferenceOutputStage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace zoral
{
namespace
{

struct DcState
{
    double sum = 0.0;
    double pending = 0.0;
    int32_t index = 0;
    double history[dcHistorySize] = {};
};

TEST(DcFilter, BlockEqualsOneValueAtATimeFromEverySlot)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-0.2, 1.0);
    auto block = std::make_unique<DcState>();
    auto single = std::make_unique<DcState>();
    std::vector<double> in(3000);
    std::vector<double> out(3000);
    for (int round = 0; round < 300; ++round)
    {
        // Runs of every length up to past the ring, so that each start slot comes up.
        const int32_t n = round < 40 ? 1 + round % 7 : 1 + static_cast<int32_t>(random() % 3000u);
        for (int32_t i = 0; i < n; ++i)
            in[static_cast<std::size_t>(i)] = value(random);
        removeDcBlock(block->sum, block->pending, block->index, block->history, out.data(), n,
                      [&](int32_t h) { return in[static_cast<std::size_t>(h)]; });
        for (int32_t i = 0; i < n; ++i)
        {
            const double y = removeDcAt(single->sum, single->pending, single->history,
                                        single->index, in[static_cast<std::size_t>(i)]);
            single->index = (single->index + 1) & (dcHistorySize - 1);
            ASSERT_EQ(out[static_cast<std::size_t>(i)], y) << round << " " << i;
        }
        ASSERT_EQ(std::memcmp(block.get(), single.get(), sizeof(DcState)), 0) << round;
    }
}

TEST(DcFilter, IsTheRunningMeanOfTheLast1024)
{
    auto filter = std::make_unique<DcState>();
    auto stage = std::make_unique<reference::OutputStage>();
    reference::init(*stage);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (int32_t i = 0; i < 5000; ++i)
    {
        // A step, a ramp, then noise: the mean's lag and its window both show.
        const double x = i < 1500 ? 0.75 : (i < 3000 ? (i - 1500) / 1500.0 : value(random));
        const double y =
            removeDcAt(filter->sum, filter->pending, filter->history, filter->index, x);
        filter->index = (filter->index + 1) & (dcHistorySize - 1);
        const double expected = reference::removeDc(*stage, x);
        stage->dcIndex = (stage->dcIndex + 1) & 1023;
        ASSERT_NEAR(y, expected, 1e-12) << i;
    }
    EXPECT_EQ(dcMeanScale * dcHistorySize, 1.0);
}

} // namespace
} // namespace zoral
