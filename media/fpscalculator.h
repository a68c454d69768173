#pragma once
// Frame-rate estimator over the last 120 time points: no estimate before 15 points, then a
// running blend of the rate over the ring. Time comes from quorvex::clockNow(), so tests can
// drive it with the virtual clock.
#include <array>
#include <cstdint>

class FpsCalculator {
public:
    static constexpr int kRingSize = 120;
    static constexpr int kMinPoints = 15;

    explicit FpsCalculator(float nominal = 0.0f);

    // Appends the current steady-clock time.
    void addTimestamp();
    // Updates and returns the estimate. When no time point has come for a while (longer than a
    // second and than three mean intervals) the source has stopped: the estimate falls to 0 and
    // the ring starts over, so a stale rate is never shown.
    float getFps();
    // The estimate as it stands, without blending in the ring again; falls to 0 like getFps when
    // the source has stopped. For readers that poll between frames.
    float currentFps();
    // Estimate 0, ring emptied; the nominal rate is kept for reference only.
    void reset(float nominal);

    float nominal() const { return nominal_; }
    int points() const { return count_; }

    float fps = 0.0f;

private:
    void addPoint(int64_t nanoseconds);
    bool dropIfStale();
    int64_t newest() const;
    int64_t oldest() const;

    float nominal_ = 0.0f;
    std::array<int64_t, kRingSize> ring_{};
    int count_ = 0;
    int next_ = 0; // slot the next point goes to
};
