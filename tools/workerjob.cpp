#include "tools/workerjob.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QWidget>

#include <QTimer>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto kShowAfter = 1s;
constexpr auto kShowRetry = 100ms;

} // namespace

void WorkerJob::notify()
{
    if (!notifyPending_.exchange(true))
        post_();
}

void WorkerJob::run(QWidget* parent, const QString& label, const std::function<void(WorkerJob&)>& work,
                    const std::function<void()>& onNotify)
{
    WorkerJob job;
    QEventLoop loop;
    // Posts go to this object: what is still queued when it goes is dropped with it.
    QObject receiver;
    std::atomic<bool> finished{false};
    bool inNotify = false;

    QProgressDialog progress(label, QApplication::translate("WorkerJob", "Cancel"), 0, 100, parent);
    // Not modal: the window's device operation already keeps the user from what would reach
    // the device, and a window-modal dialog would send every widget of the window an event as
    // it shows and again as it goes (tens of milliseconds with a large register table).
    progress.setWindowModality(Qt::NonModal);
    // The dialog would show itself after its minimum duration, or sooner when its estimate
    // says so, also over a box or question that another part of the window has open (a window
    // shown later lies above it, hiding it from the user). It is shown from here instead, once
    // a second has passed and no other box is open.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    QObject::connect(&progress, &QProgressDialog::canceled, &receiver, [&job] { job.cancelled_ = true; });
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &receiver, [&] {
        if (QApplication::activeModalWidget()) {
            showTimer.start(kShowRetry);
            return;
        }
        progress.resize(progress.sizeHint().expandedTo(progress.size()));
        progress.show();
    });
    showTimer.start(kShowAfter);

    int shownPercent = 0;
    bool missed = false;
    std::function<void()> handle;
    handle = [&] {
        // Whatever lets events run meanwhile (the progress dialog's own event handling): a call
        // that arrives then is made again once the running one is back. One call a turn of the
        // event loop, so that the window's other events are never starved by a worker that keeps
        // notifying.
        if (inNotify) {
            missed = true;
            return;
        }
        inNotify = true;
        missed = false;
        job.notifyPending_ = false;
        if (onNotify)
            onNotify();
        const int percent = job.percent_;
        if (percent != shownPercent && !progress.wasCanceled()) {
            shownPercent = percent;
            progress.setValue(percent);
        }
        inNotify = false;
        if (missed)
            QMetaObject::invokeMethod(&receiver, handle, Qt::QueuedConnection);
        else if (finished)
            loop.quit();
    };
    job.post_ = [&receiver, &handle] { QMetaObject::invokeMethod(&receiver, handle, Qt::QueuedConnection); };

    std::thread worker([&] {
        work(job);
        finished = true;
        job.notifyPending_ = true;
        job.post_();
    });
    loop.exec();
    // The application may be quitting (which ends the loop early): the job stops at its next
    // step either way.
    job.cancelled_ = true;
    worker.join();
    if (!inNotify && onNotify)
        onNotify();
}
