#pragma once
// How every benchmark measures and reports. A machine shared with builds changes speed from one
// second to the next, so a benchmark runs in rounds: each round times our code and the baseline
// in turns, back to back (which of the two opens a turn alternates), and the figure is the
// median of the per-round ratios, printed with its 10th to 90th percentile spread. The last
// line is "ratio <ours/baseline>".
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace quorvex::bench {

// The value below which a share `fraction` (0..1) of the sorted values lie, interpolated
// between the two nearest ranks.
inline double percentileOfSorted(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0.0;
    const double rank = fraction * double(sorted.size() - 1);
    const auto below = std::size_t(rank);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (rank - double(below)) * (sorted[above] - sorted[below]);
}

inline double percentile(std::vector<double> v, double fraction)
{
    std::sort(v.begin(), v.end());
    return percentileOfSorted(v, fraction);
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

inline double secondsOf(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
inline double wallSeconds() { return secondsOf(CLOCK_MONOTONIC); }
// CPU time leaves out the time the scheduler gave to other processes: the measure for work
// that runs on the measuring thread (or process) alone.
inline double threadCpuSeconds() { return secondsOf(CLOCK_THREAD_CPUTIME_ID); }
inline double processCpuSeconds() { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }

// Keeps the calling thread, and every thread it starts from now on, on the processor it runs
// on: its caches stay its own and no migration lands in the middle of a timing. Returns that
// processor, or -1 when it could not be pinned.
inline int pinToOneCore()
{
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// The simulated device answers after a sleep; the kernel's default timer slack would add up to
// 50 us at random to each of those sleeps, on both sides, as much as what is measured. Holds
// for the calling thread and the threads it starts from now on.
inline void preciseSleeps() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

// The processor's model as the kernel names it, with its family and model numbers (a name such
// as "AMD EPYC" covers several microarchitectures): figures of memory-bound loops differ between
// processor families, so each run says which one it ran on.
inline void reportProcessor()
{
    std::FILE* info = std::fopen("/proc/cpuinfo", "r");
    char line[512];
    char name[256] = "unknown";
    char family[32] = "?";
    char model[32] = "?";
    bool haveName = false, haveFamily = false, haveModel = false;
    // The value after the colon, without its leading blank and the line end.
    auto valueOf = [](const char* text, char* into, std::size_t size) {
        const char* value = std::strchr(text, ':');
        value = value ? value + 1 : "";
        while (*value == ' ' || *value == '\t')
            ++value;
        std::snprintf(into, size, "%s", value);
        into[std::strcspn(into, "\n")] = '\0';
    };
    // The first processor's lines only: they end at its first blank line.
    while (info && std::fgets(line, sizeof line, info) && line[0] != '\n') {
        if (!haveName && std::strncmp(line, "model name", 10) == 0) {
            valueOf(line, name, sizeof name);
            haveName = true;
        } else if (!haveFamily && std::strncmp(line, "cpu family", 10) == 0) {
            valueOf(line, family, sizeof family);
            haveFamily = true;
        } else if (!haveModel && std::strncmp(line, "model", 5) == 0 && (line[5] == ' ' || line[5] == '\t')) {
            valueOf(line, model, sizeof model);
            haveModel = true;
        }
    }
    if (info)
        std::fclose(info);
    std::printf("processor: %s (family %s, model %s)\n", name, family, model);
}

inline void reportPinning(int cpu)
{
    if (cpu >= 0)
        std::printf("measured thread pinned to processor %d\n", cpu);
    else
        std::printf("measured thread not pinned\n");
}

struct Comparison {
    std::vector<double> ours;
    std::vector<double> baseline;
    std::vector<double> ratios;

    // The median ratio and its spread, from the 10th to the 90th percentile.
    double ratio = 0.0;
    double low = 0.0;
    double high = 0.0;
};

// Runs `rounds` rounds. A round runs `ours()` and `baseline()` `turns` times each, taking turns
// (which side opens a turn alternates), and adds up what they return: their measure of one
// run (seconds, or seconds per unit of work; a negative value for a failed run), so that a
// change of machine load within the round weighs on both sides alike. Prints one line per
// round, scaled by `scale` into `unit`, then the median ratio with its spread, under `label`.
// Nothing when a run failed.
template <typename Ours, typename Baseline>
std::optional<Comparison> compareInRounds(const char* label, int rounds, int turns, Ours&& ours,
                                          Baseline&& baseline, const char* unit, double scale)
{
    Comparison c;
    int turn = 0;
    for (int round = 0; round < rounds; ++round) {
        double o = 0.0, b = 0.0;
        for (int t = 0; t < turns; ++t, ++turn) {
            double oursRun = 0.0, baselineRun = 0.0;
            if (turn % 2 == 0) {
                baselineRun = baseline();
                oursRun = baselineRun < 0 ? -1.0 : ours();
            } else {
                oursRun = ours();
                baselineRun = oursRun < 0 ? -1.0 : baseline();
            }
            if (oursRun < 0 || baselineRun < 0) {
                std::fprintf(stderr, "%s: round %d failed\n", label, round + 1);
                return std::nullopt;
            }
            o += oursRun;
            b += baselineRun;
        }
        o /= turns;
        b /= turns;
        if (b <= 0) {
            std::fprintf(stderr, "%s: round %d measured no time\n", label, round + 1);
            return std::nullopt;
        }
        c.ours.push_back(o);
        c.baseline.push_back(b);
        c.ratios.push_back(o / b);
        std::printf("%s round %2d: ours %.3f %s, baseline %.3f %s, ratio %.3f\n", label, round + 1, o * scale,
                    unit, b * scale, unit, o / b);
        std::fflush(stdout);
    }
    std::vector<double> sorted = c.ratios;
    std::sort(sorted.begin(), sorted.end());
    c.ratio = percentileOfSorted(sorted, 0.5);
    c.low = percentileOfSorted(sorted, 0.1);
    c.high = percentileOfSorted(sorted, 0.9);
    std::printf("%s: ours %.3f %s, baseline %.3f %s (medians); ratio %.3f, spread %.3f to %.3f "
                "(10th to 90th percentile of %d rounds)\n",
                label, median(c.ours) * scale, unit, median(c.baseline) * scale, unit, c.ratio, c.low, c.high,
                rounds);
    std::fflush(stdout);
    return c;
}

// The line every benchmark ends with.
inline void printRatio(double ratio)
{
    std::printf("ratio %.3f\n", ratio);
    std::fflush(stdout);
}

} // namespace quorvex::bench
