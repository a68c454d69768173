#include "update/waitwithevents.h"

#include "device/jobscope.h"
#include "device/progress.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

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
    while (done.wait_for(100ms) != std::future_status::ready)
        processPendingEvents();
    worker.join();
    done.get();
}

} // namespace quorvex
