#pragma once
// What every benchmark reports: the median of its runs.
#include <algorithm>
#include <vector>

namespace quorvex::bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace quorvex::bench
