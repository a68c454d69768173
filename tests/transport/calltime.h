#pragma once
// How long a call took on its own: the time it ran or slept, less the time its thread stood
// ready but waiting for a processor. A busy machine (sanitizers, parallel tests, two cores)
// makes any call wait for its turn; that wait is the machine's, not the call's, so bounds on
// a call's duration are checked against this figure.
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

class CallTimer {
public:
    CallTimer() { restart(); }

    void restart()
    {
        waitedAtStart_ = runQueueWaitNs();
        timer_.start();
    }
    qint64 wallMs() const { return timer_.elapsed(); }
    qint64 ownMs() const
    {
        const qint64 wall = timer_.nsecsElapsed();
        const qint64 waited = runQueueWaitNs() - waitedAtStart_;
        return std::max<qint64>(0, wall - waited) / 1000000;
    }
    // For failure messages.
    QString describe() const { return QStringLiteral("%1 ms (%2 ms with the waits for a processor)").arg(ownMs()).arg(wallMs()); }

    // Nanoseconds the calling thread has spent ready to run but not running, as the kernel
    // counts them; 0 where the kernel does not tell.
    static qint64 runQueueWaitNs()
    {
        QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stats.open(QIODevice::ReadOnly))
            return 0;
        return stats.readAll().split(' ').value(1).toLongLong();
    }

private:
    qint64 waitedAtStart_ = 0;
    QElapsedTimer timer_;
};
