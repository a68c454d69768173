#include "update/waitwithevents.h"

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
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    while (done.wait_for(100ms) != std::future_status::ready)
        processPendingEvents();
    worker.join();
    done.get();
}

} // namespace quorvex
