// The USB host switch's page build ends with a 500 ms pause that leaves the device alone. The
// pause is taken on the replaceable clock, and the window keeps handling its events meanwhile:
// a poll asked for during the pause sends nothing to the device and the build still ends with
// the switch's pages.
//
// The window runs in this process with its poll timer held, so the test decides when a poll
// runs.
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/clock.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "testdeadline.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sim = quorvex::sim;
using namespace std::chrono_literals;

class MainWindowTestAccess {
public:
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    static void holdPoll(MainWindow& w, bool held)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
};

using Access = MainWindowTestAccess;

namespace {

// Virtual time, except that a sleep of `gated` length waits until the test opens the gate (at
// most a minute, so a failing test never hangs). Every sleep is recorded.
class GatedClock final : public quorvex::Clock {
public:
    explicit GatedClock(std::chrono::nanoseconds gated) : gated_(gated) { quorvex::installClock(this); }
    ~GatedClock() override { quorvex::installClock(nullptr); }

    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard lock(mutex_);
        return start_ + elapsed_;
    }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(d);
        if (d == gated_) {
            waiting_ = true;
            opened_.wait_until(lock, quorvex::test::testDeadline(), [this] { return open_; });
            waiting_ = false;
        }
        if (d.count() > 0)
            elapsed_ += d;
    }
    bool waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::vector<std::chrono::nanoseconds> sleeps() const
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    const std::chrono::nanoseconds gated_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool waiting_ = false;
    bool open_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
    std::vector<std::chrono::nanoseconds> sleeps_;
};

} // namespace

class SwitchSettleTest : public QObject {
    Q_OBJECT

    MainWindow* window = nullptr;

private slots:
    void initTestCase()
    {
        window = new MainWindow();
        Access::holdPoll(*window, true);
        QVERIFY(quorvex::test::showAtFirstSize(window));
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        sim::clear();
    }

    void windowHandlesEventsWhileTheSwitchSettles()
    {
        const int device = sim::profiles::plugProduct(28);
        GatedClock clock(500ms);

        // Runs on the window's own event loop: during the pause only if the build does not
        // block it.
        int ticksWhileSettling = 0;
        size_t commandsAtPause = 0;
        size_t commandsAfterNestedPoll = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (!clock.waiting())
                return;
            if (++ticksWhileSettling == 1) {
                commandsAtPause = sim::commandLog(device).size();
                Access::poll(*window);
                commandsAfterNestedPoll = sim::commandLog(device).size();
                clock.open();
            }
        });
        sampler.start(0);
        Access::poll(*window, false, true);
        sampler.stop();
        clock.open();

        QVERIFY(ticksWhileSettling > 0);
        QCOMPARE(commandsAfterNestedPoll, commandsAtPause);
        int halfSeconds = 0;
        for (std::chrono::nanoseconds sleep : clock.sleeps())
            halfSeconds += sleep == 500ms ? 1 : 0;
        QCOMPARE(halfSeconds, 1);
        const std::shared_ptr<QUORVEXDevice> current = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        QVERIFY(current);
        QCOMPARE(current->productId, 28);
        QCOMPARE(window->ui->groupBox_videoInformations->title(), QStringLiteral("Device Information"));
        QVERIFY(window->ui->gbxUsbHostMode->isVisibleTo(window->ui->gbxUsbHostMode->parentWidget()));
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<SwitchSettleTest>(argc, argv); }

#include "tst_switchsettle.moc"
