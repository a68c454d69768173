#include "update/waitwithevents.h"

#include "device/eventpump.h"
#include "device/jobscope.h"

#include <QCoreApplication>
#include <QThread>

#include <future>
#include <thread>

namespace quorvex {

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runKeepingEventsAlive(const std::function<void()>& work)
{
    if (!onGuiThread()) {
        work();
        return;
    }
    // The work is the caller's own, on a thread of its own: it sends for the caller's jobs.
    std::packaged_task<void()> task([&work, jobs = currentJobs()] {
        const JobScope scope(jobs);
        work();
    });
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    waitPumpingEvents(done);
    worker.join();
    done.get();
}

} // namespace quorvex
