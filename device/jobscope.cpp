#include "device/jobscope.h"

#include <algorithm>

namespace quorvex {

namespace {
thread_local std::vector<uint64_t> t_jobs;
}

JobScope::JobScope(uint64_t token)
{
    if (token != 0) {
        t_jobs.push_back(token);
        pushed_ = 1;
    }
}

JobScope::JobScope(const std::vector<uint64_t>& tokens)
{
    for (const uint64_t token : tokens) {
        if (token != 0) {
            t_jobs.push_back(token);
            ++pushed_;
        }
    }
}

JobScope::~JobScope()
{
    // Scopes end in the reverse order of their start on their thread; an OutsideJobs in between
    // has given the list back by then.
    t_jobs.resize(t_jobs.size() >= pushed_ ? t_jobs.size() - pushed_ : 0);
}

OutsideJobs::OutsideJobs()
{
    saved_.swap(t_jobs);
}

OutsideJobs::~OutsideJobs()
{
    t_jobs.swap(saved_);
}

bool actsForJob(uint64_t token)
{
    return token != 0 && std::find(t_jobs.begin(), t_jobs.end(), token) != t_jobs.end();
}

std::vector<uint64_t> currentJobs() { return t_jobs; }

} // namespace quorvex
