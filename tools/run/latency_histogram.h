// Latencies of a soak run in fixed memory: logarithmic buckets with a stated error.
#ifndef MLDWTOOLS_LATENCY_HISTOGRAM_H
#define MLDWTOOLS_LATENCY_HISTOGRAM_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace mldwtools
{

// Nanoseconds below 128 have a bucket each; above, every power of two is split into 128
// buckets, so a bucket is at most 1/128 of its lower bound wide. A percentile is reported as
// the middle of its bucket: within 0.4 % of the exact nearest-rank value. About 59 KB, however
// many calls are counted.
class LatencyHistogram
{
public:
    static constexpr unsigned kSubBits = 7;
    static constexpr unsigned kSub     = 1U << kSubBits;

    void Add(std::uint64_t nanoseconds);
    void Merge(const LatencyHistogram& other);

    std::uint64_t Count() const
    {
        return count_;
    }
    // The nearest-rank percentile (share in (0, 1]) in nanoseconds; 0 when nothing was counted.
    double Percentile(double share) const;

private:
    std::array<std::uint64_t, kSub + (64 - kSubBits) * kSub> buckets_{};
    std::uint64_t                                            count_ = 0;
};

} // namespace mldwtools

#endif // MLDWTOOLS_LATENCY_HISTOGRAM_H
