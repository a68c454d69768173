#pragma once
// A long device job of the register tools (thousands of reads in a row) run on a worker thread
// while the GUI thread keeps handling its events: the job shows its progress once it takes
// longer than a second, can be cancelled between its steps, and hands what it has to the GUI
// thread as it goes. Nothing the job has to say opens while its progress shows: it is said once
// the job has ended.
#include <QString>

#include <atomic>
#include <functional>

class QWidget;

class WorkerJob {
public:
    // Worker side. The share done, 0 to 100: shown when the whole percent changes.
    void setPercent(int percent) { percent_ = percent; }
    // True once the user pressed "Cancel": the job stops before its next step.
    bool cancelled() const { return cancelled_; }
    // Lets the GUI thread run its onNotify soon (several calls may make one run).
    void notify();

    // Runs work(job) on a worker thread; meanwhile this thread handles its events, runs
    // onNotify whenever the worker notified (never nested in itself), and shows `label` with a
    // progress bar and "Cancel" past one second (not while another box is open). onNotify opens
    // nothing. Returns once the worker has ended, a last onNotify ran and the progress is gone.
    static void run(QWidget* parent, const QString& label, const std::function<void(WorkerJob& job)>& work,
                    const std::function<void()>& onNotify);

private:
    WorkerJob() = default;
    std::atomic<int> percent_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> notifyPending_{false};
    std::function<void()> post_;
};
