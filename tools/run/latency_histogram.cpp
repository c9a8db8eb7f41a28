// Bucket arithmetic of the latency histogram.
#include "latency_histogram.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace mldwtools
{

namespace
{

// Maps a latency to a bucket index and back. Add counts a value in the bucket BucketOf gives,
// Merge sums two histograms bucket by bucket, and Percentile walks the counts upward and answers
// with MiddleOf. The two mappings must stay inverse, or the percentiles shift.
constexpr unsigned kSubBits = LatencyHistogram::kSubBits;
constexpr unsigned kSub     = LatencyHistogram::kSub;

std::size_t BucketOf(std::uint64_t value)
{
    if (value < kSub)
    {
        return static_cast<std::size_t>(value);
    }
    const auto          top   = static_cast<unsigned>(63 - __builtin_clzll(value)); // value >= 128: not 0
    // Keeps the leading bit and the seven after it: 1000 has top 9 and shift 2, 1000 >> 2 is 250,
    // sub is 122, and the bucket is 128 + 256 + 122 = 506.
    const unsigned      shift = top - kSubBits;
    const std::uint64_t sub   = (value >> shift) - kSub; // the 7 bits below the leading one
    return kSub + static_cast<std::size_t>(shift) * kSub + static_cast<std::size_t>(sub);
}

double MiddleOf(std::size_t bucket)
{
    if (bucket < kSub)
    {
        return static_cast<double>(bucket);
    }
    const auto   shift = static_cast<int>((bucket - kSub) / kSub);
    const double low   = std::ldexp(static_cast<double>(kSub + (bucket - kSub) % kSub), shift);
    // Bucket 506 holds 1000 to 1003, so its middle is 1000 + 1.5; at shift 0 nothing is added.
    return low + (std::ldexp(1.0, shift) - 1.0) / 2.0;
}

} // namespace

void LatencyHistogram::Add(std::uint64_t nanoseconds)
{
    ++buckets_[BucketOf(nanoseconds)];
    ++count_;
}

void LatencyHistogram::Merge(const LatencyHistogram& other)
{
    std::transform(buckets_.begin(), buckets_.end(), other.buckets_.begin(), buckets_.begin(), std::plus<>());
    count_ += other.count_;
}

double LatencyHistogram::Percentile(double share) const
{
    if (count_ == 0)
    {
        return 0.0;
    }
    // Nearest rank: the smallest latency that at least this share of the calls did not exceed.
    const auto rank =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(count_))), 1);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i)
    {
        seen += buckets_[i];
        // The rank is at least 1, so empty buckets before the first counted one never match.
        if (seen >= rank)
        {
            return MiddleOf(i);
        }
    }
    return MiddleOf(buckets_.size() - 1);
}

} // namespace mldwtools
