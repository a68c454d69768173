// How long the device poll keeps the GUI thread from its events. The window runs in this
// process against simulated product 4, whose answers come 1 ms after each command; a 1 ms probe
// timer on the GUI thread records the longest gap between two of its ticks while:
//   (a) nothing polls: the idle loop, the noise floor;
//   (b) 100 steady polls run (no rebuild: the status panel's reads);
//   (c) 10 page rebuilds run;
//   (d) the baseline: one steady poll's commands, taken from the simulator's command log, are
//       sent raw through hidapi 100 times from a timer slot of the same loop.
// The four run in rounds, taking turns (the kind that opens a round moves on by one each
// round), so that a change of machine load weighs on all alike; each is printed per round and
// as the median with its 10th to 90th percentile spread, and so is the per-round ratio b/d.
// Then, each again in rounds against the idle loop of the same round:
//   (f) the window reads a device that answers nothing (the simulator's "no answer" fault),
//       from the poll that finds it until the window has given it up (or for its first 30 s,
//       after which the device is pulled off the bus);
//   (g) "Get All Registers Values" over a table of 4,096 USB-controller rows, answered 250 us
//       after each command, from the click until the run has ended;
//   (h) product 24, shown with its pages beside a working product 4, stops answering: the polls
//       of the poll timer from then on, until the window shows it not usable (it is then plugged
//       again, answering, for the next round);
// and
//   (e) for every simulated product, answering 250 us after each command, the longest gap while
//       its pages are rebuilt (3 rebuilds; median and spread of 3 runs), and the worst of them,
// and, last, "ratio <b/d>". (a), (c), (e), (f), (g) and (h) are only reported: a ratio to an idle
// loop would divide by timer jitter, and a rebuild has no raw counterpart.
//
// Run from a Release build under a display: xvfb-run -a build-release/bench/poll/bench_poll
#include "benchstats.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/quorvexdevice.h"
#include "tools/csvregister.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <hidapi/hidapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

class MainWindowTestAccess {
public:
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    static void rebuild(MainWindow& w) { w.ManageTabs(); }
    // Whether a poll is still at work (it may wait on a device in a nested loop of events).
    static bool readingDevice(const MainWindow& w) { return w.pollInProgress; }
    static void holdPoll(MainWindow& w, bool held = true)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
    // Whether the window shows that device as not usable.
    static bool showsNotUsable(const MainWindow& w, const std::shared_ptr<QUORVEXDevice>& device)
    {
        return device && w.notUsableDevice.lock() == device;
    }
};

namespace {

constexpr int kRuns = 3;     // of each product's rebuilds
constexpr int kRounds = 9;   // of (a) to (d)
constexpr int kSlowRounds = 5; // of (f), (g) and (h), each against an idle loop
constexpr auto kSlowLimit = seconds(120); // a run of (f), (g) or (h) not ended by then fails
// A window that is still reading the silent device after this long has it pulled off the bus,
// so that a run ends in bounded time; its figure is then at least this long. A device that does
// not answer is given up after three control-transfer time-outs of 5 s.
constexpr auto kSilentCut = milliseconds(30000);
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

// A 1 ms timer that keeps the longest gap between two of its ticks: how long the event loop was
// kept from it.
struct GapProbe {
    QTimer timer;
    steady_clock::time_point last = steady_clock::now();
    double longest = 0;

    GapProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const steady_clock::time_point now = steady_clock::now();
            longest = std::max(longest, duration<double, std::milli>(now - last).count());
            last = now;
        });
    }
    void start()
    {
        timer.start();
        last = steady_clock::now();
    }
};

// Runs the event loop with a 1 ms probe timer while `step` is called `steps` times, kStepGapMs
// apart (steps 0: for kIdleMs); returns the longest gap between two probe ticks in ms.
double longestGap(int steps, const std::function<void()>& step)
{
    QEventLoop loop;
    GapProbe probe;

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
    if (steps == 0)
        QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    else
        driver.start();
    loop.exec();
    return probe.longest;
}

// Like longestGap(1, start), but runs until `ended()` holds (checked every kStepGapMs, also from
// inside an event pump of the work), at most kSlowLimit; a negative value when it did not end.
double longestGapUntil(const std::function<void()>& start, const std::function<bool()>& ended)
{
    QEventLoop loop;
    GapProbe probe;
    bool started = false;
    bool timedOut = false;
    const steady_clock::time_point deadline = steady_clock::now() + kSlowLimit;
    QTimer driver;
    driver.setInterval(kStepGapMs);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!started) {
            started = true;
            start();
            return;
        }
        if (ended())
            loop.quit();
        else if (steady_clock::now() > deadline) {
            timedOut = true;
            loop.quit();
        }
    });
    probe.start();
    driver.start();
    loop.exec();
    return timedOut ? -1.0 : probe.longest;
}

struct Series {
    const char* label;
    std::vector<double> values;
};

// "label: median m ms, spread lo to hi (10th to 90th percentile of n rounds)".
void printSeries(const Series& series, const char* unit = "ms", const char* of = "rounds")
{
    std::fprintf(report, "%-44s median %8.2f %s, spread %8.2f to %8.2f (10th to 90th percentile of %zu %s)\n", series.label,
                 quorvex::bench::median(series.values), unit, quorvex::bench::percentile(series.values, 0.1),
                 quorvex::bench::percentile(series.values, 0.9), series.values.size(), of);
}

// Runs `measures` in `rounds` rounds, each once per round, the one that opens a round moving on
// by one each round. Prints each round's figures.
void inRounds(int rounds, std::vector<Series>& series, const std::vector<std::function<double()>>& measures, bool& failed)
{
    for (int round = 0; round < rounds && !failed; ++round) {
        std::vector<double> figures(measures.size());
        for (std::size_t k = 0; k < measures.size(); ++k) {
            const std::size_t which = (k + std::size_t(round)) % measures.size();
            figures[which] = measures[which]();
            if (figures[which] < 0)
                failed = true;
        }
        std::fprintf(report, "round %2d:", round + 1);
        for (std::size_t k = 0; k < measures.size(); ++k) {
            series[k].values.push_back(figures[k]);
            std::fprintf(report, " %s %.2f ms;", series[k].label, figures[k]);
        }
        std::fprintf(report, "\n");
        std::fflush(report);
    }
}

// A register table of the largest size: every row a USB-controller register read.
bool writeLargestTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("Protocol;Device;Register;Address\n");
    for (int row = 0; row < CSVRegister::kMaxRows; ++row)
        file.write(QStringLiteral("USB;FX3;REGISTER_%1;%2\n").arg(row).arg(row % 256, 2, 16, QLatin1Char('0')).toUtf8());
    return true;
}

// Waits, handling events, until `done()` holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done, milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    quorvex::bench::reportProcessor();
    std::fflush(stdout);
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

    std::vector<Series> steady{{"(a) idle loop (noise floor)", {}},
                               {"(b) 100 steady polls", {}},
                               {"(c) 10 page rebuilds", {}},
                               {"(d) 100 raw replays of one poll", {}}};
    bool failed = false;
    inRounds(kRounds, steady,
             {[] { return longestGap(0, [] {}); },
              [&] { return longestGap(kSteadyPolls, [&] { MainWindowTestAccess::poll(window); }); },
              [&] { return longestGap(kRebuilds, [&] { MainWindowTestAccess::rebuild(window); }); },
              [&] { return longestGap(kReplays, replay); }},
             failed);
    hid_close(raw);
    if (rawFailed || failed) {
        std::fprintf(report, "a raw exchange failed\n");
        return 1;
    }
    Series ratios{"ratio b/d", {}};
    for (std::size_t i = 0; i < steady[1].values.size(); ++i)
        ratios.values.push_back(steady[1].values[i] / steady[3].values[i]);

    // (g) "Get All Registers Values" over the largest table, on the same device, faster answers.
    quorvex::sim::setLatency(device, kProductLatency);
    auto* table = window.findChild<CSVRegister*>();
    QTemporaryDir tableDir;
    const QString tablePath = tableDir.filePath(QStringLiteral("largest.csv"));
    if (!table || !writeLargestTable(tablePath)) {
        std::fprintf(report, "no register table\n");
        return 1;
    }
    table->setFileChooser([tablePath] { return tablePath; });
    table->openCsvFile();
    if (!waitFor([table] { return !table->operationRunning() && table->rows().size() == CSVRegister::kMaxRows; }, seconds(60))) {
        std::fprintf(report, "the register table was not loaded\n");
        return 1;
    }
    auto* getAll = table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"));
    if (!getAll) {
        std::fprintf(report, "no \"Get All Registers Values\" button\n");
        return 1;
    }
    std::vector<Series> getAllSeries{{"(a) idle loop, same rounds as (g)", {}}, {"(g) Get All over 4,096 rows", {}}};
    inRounds(kSlowRounds, getAllSeries,
             {[] { return longestGap(0, [] {}); },
              [&] {
                  quorvex::sim::clearCommandLog(device);
                  return longestGapUntil([getAll] { getAll->click(); }, [table] { return !table->operationRunning(); });
              }},
             failed);
    const std::size_t readsPerGetAll = quorvex::sim::commandLog(device).size();
    if (failed) {
        std::fprintf(report, "\"Get All Registers Values\" did not end within %d s\n", int(kSlowLimit.count()));
        return 1;
    }
    quorvex::sim::unplug(device);
    MainWindowTestAccess::poll(window, false, true);

    // (f) A device that answers nothing, from the poll that finds it until the window has given
    // it up: it is no longer the current device being read, or it is shown as not usable.
    int silentCut = 0;
    std::vector<Series> silentSeries{{"(a) idle loop, same rounds as (f)", {}}, {"(f) reading a device that answers nothing", {}}};
    inRounds(kSlowRounds, silentSeries,
             {[] { return longestGap(0, [] {}); },
              [&] {
                  const int silent = quorvex::sim::profiles::plugProduct(4);
                  quorvex::sim::injectFault(silent, quorvex::sim::Fault::NoAnswer, quorvex::sim::kForever);
                  bool polled = false;
                  // A window that waits without handling events runs no timer of this loop
                  // either: the device is pulled from a thread of its own.
                  std::mutex cutMutex;
                  std::condition_variable cutWake;
                  bool ended = false;
                  bool cut = false;
                  std::thread cutter([&] {
                      std::unique_lock lock(cutMutex);
                      if (!cutWake.wait_for(lock, kSilentCut, [&] { return ended; })) {
                          cut = true;
                          quorvex::sim::unplug(silent);
                      }
                  });
                  const double gap = longestGapUntil(
                      [&] {
                          MainWindowTestAccess::poll(window, false, true);
                          polled = true;
                      },
                      [&] { return polled && !MainWindowTestAccess::readingDevice(window); });
                  {
                      std::lock_guard lock(cutMutex);
                      ended = true;
                  }
                  cutWake.notify_all();
                  cutter.join();
                  silentCut += cut ? 1 : 0;
                  if (quorvex::sim::isPresent(silent))
                      quorvex::sim::unplug(silent);
                  MainWindowTestAccess::poll(window, false, true);
                  return gap;
              }},
             failed);
    if (failed) {
        std::fprintf(report, "the window did not give up a silent device within %d s\n", int(kSlowLimit.count()));
        return 1;
    }

    // (h) Product 24 beside a working product 4: it is chosen first and shown, then stops
    // answering while only the poll reads it.
    quorvex::sim::unplug(device);
    const int working = quorvex::sim::profiles::plugProduct(4);
    quorvex::sim::setLatency(working, kProductLatency);
    const quorvex::sim::profiles::Profile hangingProfile = quorvex::sim::profiles::profileOf(24);
    const int hanging = quorvex::sim::profiles::plugProfile(hangingProfile);
    quorvex::sim::setLatency(hanging, kProductLatency);
    auto hangingShown = [&] {
        const std::shared_ptr<QUORVEXDevice> shown = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        return shown && shown->productId == 24 && shown->bootedProperly && !shown->givenUpAsSilent();
    };
    // Polls as the poll timer runs them until product 24 is shown with its pages.
    auto showHanging = [&] {
        MainWindowTestAccess::poll(window, false, true);
        for (int i = 0; i < 10 && !hangingShown(); ++i)
            MainWindowTestAccess::poll(window);
        return hangingShown();
    };
    if (!showHanging()) {
        std::fprintf(report, "product 24 was not shown beside product 4\n");
        return 1;
    }
    std::vector<Series> hangingSeries{{"(a) idle loop, same rounds as (h)", {}}, {"(h) a device that stops answering", {}}};
    inRounds(kSlowRounds, hangingSeries,
             {[] { return longestGap(0, [] {}); },
              [&] {
                  const std::shared_ptr<QUORVEXDevice> shown = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
                  quorvex::sim::injectFault(hanging, quorvex::sim::Fault::NoAnswer, quorvex::sim::kForever);
                  // The poll timer runs the polls, a read or so of the status panel each.
                  const double gap = longestGapUntil([&] { MainWindowTestAccess::holdPoll(window, false); },
                                                     [&] {
                                                         return MainWindowTestAccess::showsNotUsable(window, shown)
                                                             && !MainWindowTestAccess::readingDevice(window);
                                                     });
                  MainWindowTestAccess::holdPoll(window, true);
                  if (gap < 0)
                      return gap;
                  // Plugged again at its node path, answering, for the next round.
                  quorvex::sim::clearFaults(hanging);
                  quorvex::sim::unplug(hanging);
                  quorvex::sim::replug(hanging);
                  quorvex::sim::profiles::startAs(hanging, hangingProfile);
                  return showHanging() ? gap : -1.0;
              }},
             failed);
    if (failed) {
        std::fprintf(report, "the window did not show product 24 not usable within %d s, or not again once it answered\n",
                     int(kSlowLimit.count()));
        return 1;
    }
    quorvex::sim::unplug(hanging);
    quorvex::sim::unplug(working);

    // (e) Each product alone on the bus, made the current device by the poll.
    QString perProduct;
    double worst = 0;
    int worstProduct = 0;
    std::vector<double> worstGaps;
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
        perProduct += QStringLiteral(" %1:%2 (%3 to %4)")
                          .arg(product)
                          .arg(gap, 0, 'f', 1)
                          .arg(quorvex::bench::percentile(gaps, 0.1), 0, 'f', 1)
                          .arg(quorvex::bench::percentile(gaps, 0.9), 0, 'f', 1);
        if (gap > worst) {
            worst = gap;
            worstProduct = product;
            worstGaps = gaps;
        }
        quorvex::sim::unplug(id);
        MainWindowTestAccess::poll(window, false, true);
    }

    std::fprintf(report, "product 4, %d us answer latency, one steady poll = %zu commands; longest gap of a 1 ms probe timer:\n",
                 int(kLatency.count()), steadyPoll.size());
    for (const Series& one : steady)
        printSeries(one);
    std::fprintf(report, "%-44s median %8.3f, spread %8.3f to %8.3f (10th to 90th percentile of %zu rounds)\n", ratios.label,
                 quorvex::bench::median(ratios.values), quorvex::bench::percentile(ratios.values, 0.1),
                 quorvex::bench::percentile(ratios.values, 0.9), ratios.values.size());
    std::fprintf(report, "product 4, %d us answer latency, %zu commands per Get All:\n", int(kProductLatency.count()), readsPerGetAll);
    for (const Series& one : getAllSeries)
        printSeries(one);
    std::fprintf(report, "product 4 that answers nothing (pulled off the bus after %d s in %d of %d rounds, when the window still read it):\n",
                 int(duration_cast<seconds>(kSilentCut).count()), silentCut, kSlowRounds);
    for (const Series& one : silentSeries)
        printSeries(one);
    std::fprintf(report, "product 24 beside a working product 4, %d us answer latency, stops answering, until shown not usable:\n",
                 int(kProductLatency.count()));
    for (const Series& one : hangingSeries)
        printSeries(one);
    std::fprintf(report, "(e) one page rebuild per product at %d us per exchange, longest gap in ms (median and 10th to 90th percentile of %d runs):%s\n",
                 int(kProductLatency.count()), kRuns, qPrintable(perProduct));
    const std::string worstLabel = "(e) worst page rebuild (product " + std::to_string(worstProduct) + ")";
    printSeries({worstLabel.c_str(), worstGaps}, "ms", "runs");
    std::fprintf(report, "ratio %.3f\n", quorvex::bench::median(ratios.values));
    std::fflush(report);
    return 0;
}
