#pragma once
// Progress and liveness of long device operations, through GlobalConfig's callbacks.
#include "device/eventpump.h"
#include "device/globalconfig.h"

#include <QtGlobal>

namespace quorvex {

// One pass of an erase, write, read or transfer: the percentage restarts at 0 for every pass and
// is reported only when its whole value changes.
class ProgressPass {
public:
    // done / total in single precision, truncated, as byte transfers count.
    void report(qint64 done, qint64 total)
    {
        if (total > 0)
            reportPercent(percentOf(done, total));
    }

    // Whether report() would hand on a new percentage: a transfer that runs many chunks without
    // looking back at its caller stops there, so that no percentage is skipped.
    bool wouldReport(qint64 done, qint64 total) const { return total > 0 && percentOf(done, total) != last_; }

    void reportPercent(int percent)
    {
        if (percent == last_)
            return;
        last_ = percent;
        GlobalConfig& config = GlobalConfig::getInstance();
        if (config.progressReporter)
            config.progressReporter(percent);
    }

private:
    static int percentOf(qint64 done, qint64 total)
    {
        return static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
    }

    int last_ = -1;
};

} // namespace quorvex
