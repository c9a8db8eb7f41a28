// mldw-run's latency histogram against the exact percentiles of the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "latency_histogram.h"

namespace
{

double ExactPercentile(std::vector<std::uint64_t> samples, double share)
{
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return static_cast<double>(samples[std::max<std::size_t>(rank, 1) - 1]);
}

// The stated error: within 0.4 % of the nearest-rank percentile, from nanoseconds to minutes,
// with the samples spread over two histograms and merged as mldw-run merges its threads.
TEST(LatencyHistogram, PercentilesAreWithinTheStatedError)
{
    std::mt19937_64                     random(7);
    std::lognormal_distribution<double> spread(9.0, 3.0);
    std::vector<std::uint64_t>          samples;
    mldwtools::LatencyHistogram         first;
    mldwtools::LatencyHistogram         second;
    for (int i = 0; i < 100000; ++i)
    {
        const auto sample = static_cast<std::uint64_t>(std::min(spread(random), 1e11));
        samples.push_back(sample);
        (i % 2 == 0 ? first : second).Add(sample);
    }
    first.Merge(second);
    ASSERT_EQ(first.Count(), samples.size());
    for (double share : {0.001, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0})
    {
        const double exact = ExactPercentile(samples, share);
        EXPECT_LE(std::abs(first.Percentile(share) - exact), exact * 0.004 + 0.5) << "share " << share;
    }
}

TEST(LatencyHistogram, SmallAndHugeValues)
{
    mldwtools::LatencyHistogram histogram;
    EXPECT_EQ(histogram.Percentile(0.5), 0.0) << "nothing counted";
    histogram.Add(0);
    histogram.Add(127);
    histogram.Add(UINT64_MAX);
    EXPECT_EQ(histogram.Percentile(0.3), 0.0);
    EXPECT_EQ(histogram.Percentile(0.6), 127.0);
    EXPECT_NEAR(histogram.Percentile(1.0), 18446744073709551615.0, 18446744073709551615.0 * 0.004);
}

} // namespace
