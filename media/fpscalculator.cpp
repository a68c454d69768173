/*
 * Keeps recent time points in a ring and derives a rate from the span between the oldest and the
 * newest. Both public readers first compare the newest point with the clock, so a read can itself
 * empty the ring. Nothing here takes a lock; threads that share an object must serialise their
 * calls.
 */
#include "media/fpscalculator.h"

#include "device/clock.h"

#include <algorithm>
#include <chrono>

namespace {

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               quorvex::clockNow().time_since_epoch())
        .count();
}

constexpr int64_t kSecond = 1'000'000'000;

} // namespace

FpsCalculator::FpsCalculator(float nominal) : nominal_(nominal) {}

void FpsCalculator::addTimestamp()
{
    addPoint(nowNanoseconds());
}

void FpsCalculator::addPoint(int64_t nanoseconds)
{
    ring_[next_] = nanoseconds;
    next_ = (next_ + 1) % kRingSize;
    count_ = std::min(count_ + 1, kRingSize);
}

int64_t FpsCalculator::newest() const
{
    return ring_[(next_ + kRingSize - 1) % kRingSize];
}

int64_t FpsCalculator::oldest() const
{
    // In a full ring next_ points at the oldest entry, the one to be overwritten next. With 3
    // points and next_ at 3, the index is (3 + 120 - 3) % 120 = 0.
    return count_ < kRingSize ? ring_[(next_ + kRingSize - count_) % kRingSize] : ring_[next_];
}

bool FpsCalculator::dropIfStale()
{
    if (count_ == 0)
        return false;
    const int64_t meanInterval = count_ > 1 ? (newest() - oldest()) / (count_ - 1) : 0;
    if (nowNanoseconds() - newest() <= std::max(kSecond, 3 * meanInterval))
        return false;
    reset(nominal_);
    return true;
}

float FpsCalculator::currentFps()
{
    dropIfStale();
    return fps;
}

float FpsCalculator::getFps()
{
    if (dropIfStale() || count_ < kMinPoints)
        return fps;
    const int64_t span = newest() - oldest();
    const int32_t ms = static_cast<int32_t>(span / 1'000'000);
    // Points closer together than a millisecond give no rate; keep the last estimate.
    if (ms <= 0)
        return fps;
    const float n = static_cast<float>(count_);
    const float rate = (n - 1.0f) / static_cast<float>(ms) * 1000.0f;
    // Each call blends again, even without a new point. With 15 points, an estimate of 60 and a
    // rate of 45 give 56 + 3 = 59.
    fps = fps == 0.0f ? rate : (1.0f - 1.0f / n) * fps + (1.0f / n) * rate;
    return fps;
}

void FpsCalculator::reset(float nominal)
{
    nominal_ = nominal;
    fps = 0.0f;
    count_ = 0;
    next_ = 0;
}
