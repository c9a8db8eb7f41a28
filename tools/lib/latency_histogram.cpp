// Bucket arithmetic of the latency histogram.
#include "latency_histogram.h"

#include <cmath>

namespace mldwtools
{

std::size_t LatencyHistogram::BucketOf(std::uint64_t value)
{
    if (value < kSub)
    {
        return static_cast<std::size_t>(value);
    }
    const auto          top   = static_cast<unsigned>(63 - __builtin_clzll(value)); // value >= 128: not 0
    const unsigned      shift = top - kSubBits;
    const std::uint64_t sub   = (value >> shift) - kSub; // the 7 bits below the leading one
    return kSub + static_cast<std::size_t>(shift) * kSub + static_cast<std::size_t>(sub);
}

double LatencyHistogram::MiddleOf(std::size_t bucket)
{
    if (bucket < kSub)
    {
        return static_cast<double>(bucket);
    }
    const std::size_t shift = (bucket - kSub) / kSub;
    const std::size_t sub   = (bucket - kSub) % kSub;
    const double      low   = std::ldexp(static_cast<double>(kSub + sub), static_cast<int>(shift));
    const double      width = std::ldexp(1.0, static_cast<int>(shift));
    return low + (width - 1.0) / 2.0;
}

void LatencyHistogram::Add(std::uint64_t nanoseconds)
{
    ++buckets_[BucketOf(nanoseconds)];
    ++count_;
}

void LatencyHistogram::Merge(const LatencyHistogram& other)
{
    for (std::size_t i = 0; i < buckets_.size(); ++i)
    {
        buckets_[i] += other.buckets_[i];
    }
    count_ += other.count_;
}

double LatencyHistogram::Percentile(double share) const
{
    if (count_ == 0)
    {
        return 0.0;
    }
    // Nearest rank: the smallest latency that at least this share of the calls did not exceed.
    auto rank          = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(count_)));
    rank               = rank == 0 ? 1 : rank;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i)
    {
        seen += buckets_[i];
        if (seen >= rank)
        {
            return MiddleOf(i);
        }
    }
    return MiddleOf(buckets_.size() - 1);
}

} // namespace mldwtools
