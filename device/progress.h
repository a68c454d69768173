#pragma once
// Progress and liveness of long device operations, through GlobalConfig's callbacks.
#include "device/globalconfig.h"

#include <QtGlobal>

namespace quorvex {

// Lets a waiting GUI thread handle its events, when the window installed the pump.
inline void processPendingEvents()
{
    GlobalConfig& config = GlobalConfig::getInstance();
    if (config.processEventsHandler)
        config.processEventsHandler();
}

// One pass of an erase, write, read or transfer: the percentage restarts at 0 for every pass and
// is reported only when its whole value changes.
class ProgressPass {
public:
    // done / total in single precision, truncated, as byte transfers count.
    void report(qint64 done, qint64 total)
    {
        if (total > 0)
            reportPercent(static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 100.0f));
    }

    void reportPercent(int percent)
    {
        GlobalConfig& config = GlobalConfig::getInstance();
        if (!config.progressReporter || percent == last_)
            return;
        last_ = percent;
        config.progressReporter(percent);
    }

private:
    int last_ = -1;
};

} // namespace quorvex
