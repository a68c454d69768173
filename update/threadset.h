#pragma once
// Threads the update engine starts for long work (bulk workers, recovery steps, questions a
// loop must be able to give up on). Every thread stays joinable: the set joins each one once it
// has ended, and all of them when it is closed, so none outlives the objects it works on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex {

class ThreadSet {
public:
    ThreadSet() = default;
    ~ThreadSet() { joinAll(); }
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Runs work on a thread of its own, after joining the threads that have ended. An exception
    // leaving work is written to the standard output and goes no further. False, with work not
    // run, once the set is closed.
    bool start(std::function<void()> work);
    // Joins the threads that have ended; never waits for one that runs.
    void prune();
    // Threads started and not yet at their end.
    int running() const;
    // Waits (at most timeout) until no thread of the set runs; true when none does.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // Refuses new work and joins every thread, waiting for those that run.
    void joinAll();

private:
    void joinEnded(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> finished_;
    bool closed_ = false;
};

} // namespace quorvex
