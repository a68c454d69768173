#pragma once
// Which device jobs the code running on a thread acts for. A job that holds a device's operation
// mark sends its commands inside a JobScope of that mark; every other sender (another thread, a
// slot that runs from an event pump or a dialog inside the job's own wait) acts for no job and
// is turned away by a held device before a byte leaves.
//
// Thread identity alone cannot tell the job from the rest: the window's own update waits on the
// GUI thread pumping events, and every slot of the window runs there meanwhile. So whatever runs
// code that is not the job's (an event pump, a modal dialog) does it inside OutsideJobs.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex {

class JobScope {
public:
    // A token of 0 stands for no job: the scope then changes nothing.
    explicit JobScope(uint64_t token);
    // The tokens of another thread's scope, for work it hands to a thread of its own.
    explicit JobScope(const std::vector<uint64_t>& tokens);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    std::size_t pushed_ = 0;
};

// Code entered while this lives acts for no job, until it ends.
class OutsideJobs {
public:
    OutsideJobs();
    ~OutsideJobs();
    OutsideJobs(const OutsideJobs&) = delete;
    OutsideJobs& operator=(const OutsideJobs&) = delete;

private:
    std::vector<uint64_t> saved_;
};

// Whether the calling code acts for the job of that token.
bool actsForJob(uint64_t token);
// The jobs the calling code acts for.
std::vector<uint64_t> currentJobs();

} // namespace quorvex
