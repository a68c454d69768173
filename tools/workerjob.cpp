#include "tools/workerjob.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QWidget>

#include <functional>
#include <thread>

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

    QProgressDialog progress(label, QCoreApplication::translate("WorkerJob", "Cancel"), 0, 100, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(1000);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    QObject::connect(&progress, &QProgressDialog::canceled, &receiver, [&job] { job.cancelled_ = true; });

    int shownPercent = 0;
    bool missed = false;
    std::function<void()> handle;
    handle = [&] {
        // A message box of onNotify, or the progress dialog's own event handling, lets events
        // run: a call that arrives meanwhile is made again once the running one is back. One
        // call a turn of the event loop, so that the window's other events are never starved
        // by a worker that keeps notifying.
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
