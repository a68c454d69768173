// How long the device poll keeps the GUI thread from its events. The window runs in this
// process against simulated product 4, whose answers come 1 ms after each command; a 1 ms probe
// timer on the GUI thread records the longest gap between two of its ticks while:
//   (a) nothing polls: the idle loop, the noise floor;
//   (b) 100 steady polls run (no rebuild: the status panel's reads);
//   (c) 10 page rebuilds run;
//   (d) the baseline: one steady poll's commands, taken from the simulator's command log, are
//       sent raw through hidapi 100 times from a timer slot of the same loop.
// Each figure is the median of 3 runs. Prints all four, then
//   (e) for every simulated product, answering 250 us after each command, the longest gap while
//       its pages are rebuilt (3 rebuilds, median of 3 runs), and the worst of them,
// and, last, "ratio <b/d>". (a) and (e) are only reported: a ratio to an idle loop would divide
// by timer jitter, and a rebuild has no raw counterpart.
//
// Run from a Release build under a display: xvfb-run -a build-release/bench/poll/bench_poll
#include "benchstats.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <hidapi/hidapi.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

class MainWindowTestAccess {
public:
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    static void rebuild(MainWindow& w) { w.ManageTabs(); }
    static void holdPoll(MainWindow& w)
    {
        w.pollPause.set(PollPauseReason::User, true);
        w.applyPollPause();
    }
};

namespace {

constexpr int kRuns = 3;
constexpr int kSteadyPolls = 100;
constexpr int kRebuilds = 10;
constexpr int kReplays = 100;
constexpr auto kLatency = microseconds(1000);
constexpr int kStepGapMs = 10; // between two polls, rebuilds or replays
constexpr int kIdleMs = 1000;

FILE* report = stdout;

// Every product the simulator knows, by product id.
constexpr uint16_t kProducts[] = {1, 2, 4, 5, 6, 9, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 0x92C4};
constexpr auto kProductLatency = microseconds(250);
constexpr int kProductRebuilds = 3;

// Runs the event loop with a 1 ms probe timer while `step` is called `steps` times, kStepGapMs
// apart (steps 0: for kIdleMs); returns the longest gap between two probe ticks in ms.
double longestGap(int steps, const std::function<void()>& step)
{
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    steady_clock::time_point last = steady_clock::now();
    double longest = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const steady_clock::time_point now = steady_clock::now();
        longest = std::max(longest, duration<double, std::milli>(now - last).count());
        last = now;
    });

    QTimer driver;
    driver.setInterval(kStepGapMs);
    int done = 0;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (done == steps) {
            loop.quit();
            return;
        }
        step();
        ++done;
    });

    probe.start();
    last = steady_clock::now();
    if (steps == 0)
        QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    else
        driver.start();
    loop.exec();
    return longest;
}

} // namespace

int main(int argc, char** argv)
{
    // The window sends the process's output into its log; the figures go to the real output.
    const int realOut = ::dup(STDOUT_FILENO);
    report = ::fdopen(realOut, "w");
    if (!report)
        return 1;

    QApplication app(argc, argv);

    hid_init();
    const int device = quorvex::sim::profiles::plugProduct(4);
    quorvex::sim::profiles::showVideoInput(device, {});
    quorvex::sim::setLatency(device, kLatency);

    MainWindow window;
    MainWindowTestAccess::holdPoll(window);
    window.resize(1000, 800);
    window.show();

    // The first polls find the device and build its pages; then the retries run out and a
    // poll only reads the status panel.
    MainWindowTestAccess::poll(window, false, true);
    const std::shared_ptr<QUORVEXDevice> current = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (!current || !current->bootedProperly) {
        std::fprintf(report, "the simulated device was not found or not read completely\n");
        return 1;
    }
    for (int i = 0; i < 10 && deviceRetryRemaining(); ++i)
        MainWindowTestAccess::poll(window);
    if (deviceRetryRemaining()) {
        std::fprintf(report, "the poll keeps re-enumerating\n");
        return 1;
    }

    quorvex::sim::clearCommandLog(device);
    MainWindowTestAccess::poll(window);
    const std::vector<std::vector<uint8_t>> steadyPoll = quorvex::sim::commandLog(device);
    if (steadyPoll.empty()) {
        std::fprintf(report, "a steady poll sent no command\n");
        return 1;
    }

    hid_device* raw = hid_open_path(quorvex::sim::path(device).c_str());
    if (!raw) {
        std::fprintf(report, "cannot open the simulated device\n");
        return 1;
    }
    bool rawFailed = false;
    auto replay = [&] {
        for (const std::vector<uint8_t>& command : steadyPoll) {
            unsigned char answer[64] = {0};
            if (hid_write(raw, command.data(), command.size()) < 0 || hid_get_input_report(raw, answer, sizeof answer) < 5 || answer[4] != 0)
                rawFailed = true;
        }
    };

    std::vector<double> idle, polls, rebuilds, replays;
    for (int run = 0; run < kRuns; ++run) {
        idle.push_back(longestGap(0, [] {}));
        polls.push_back(longestGap(kSteadyPolls, [&] { MainWindowTestAccess::poll(window); }));
        rebuilds.push_back(longestGap(kRebuilds, [&] { MainWindowTestAccess::rebuild(window); }));
        replays.push_back(longestGap(kReplays, replay));
    }
    hid_close(raw);
    if (rawFailed) {
        std::fprintf(report, "a raw exchange failed\n");
        return 1;
    }

    // (e) Each product alone on the bus, made the current device by the poll.
    quorvex::sim::unplug(device);
    QString perProduct;
    double worst = 0;
    int worstProduct = 0;
    for (const uint16_t product : kProducts) {
        const int id = quorvex::sim::profiles::plugProduct(product);
        quorvex::sim::setLatency(id, kProductLatency);
        MainWindowTestAccess::poll(window, false, true);
        for (int i = 0; i < 10 && deviceRetryRemaining(); ++i)
            MainWindowTestAccess::poll(window);
        const std::shared_ptr<QUORVEXDevice> shown = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        if (!shown || shown->productId != product) {
            std::fprintf(report, "product %d did not become the current device\n", int(product));
            return 1;
        }
        std::vector<double> gaps;
        for (int run = 0; run < kRuns; ++run)
            gaps.push_back(longestGap(kProductRebuilds, [&] { MainWindowTestAccess::rebuild(window); }));
        const double gap = quorvex::bench::median(gaps);
        perProduct += QStringLiteral(" %1:%2").arg(product).arg(gap, 0, 'f', 1);
        if (gap > worst) {
            worst = gap;
            worstProduct = product;
        }
        quorvex::sim::unplug(id);
        MainWindowTestAccess::poll(window, false, true);
    }

    const double a = quorvex::bench::median(idle);
    const double b = quorvex::bench::median(polls);
    const double c = quorvex::bench::median(rebuilds);
    const double d = quorvex::bench::median(replays);
    std::fprintf(report, "product 4, %d us answer latency, one steady poll = %zu commands; longest gap of a 1 ms probe timer, median of %d runs:\n",
                 int(kLatency.count()), steadyPoll.size(), kRuns);
    std::fprintf(report, "(a) idle loop (noise floor):         %8.2f ms\n", a);
    std::fprintf(report, "(b) %d steady polls:                %8.2f ms\n", kSteadyPolls, b);
    std::fprintf(report, "(c) %d page rebuilds:                %8.2f ms\n", kRebuilds, c);
    std::fprintf(report, "(d) %d raw replays of one poll:     %8.2f ms\n", kReplays, d);
    std::fprintf(report, "(e) one page rebuild per product at %d us per exchange, longest gap in ms (median of %d runs):%s; worst %.2f ms (product %d)\n",
                 int(kProductLatency.count()), kRuns, qPrintable(perProduct), worst, worstProduct);
    std::fprintf(report, "ratio %.3f\n", b / d);
    std::fflush(report);
    return 0;
}
