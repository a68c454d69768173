// One update or flash job per device: a second job started on a device while the first one
// writes its flash, from every place that starts such jobs (an update called on the GUI thread,
// whose event pump lets other slots in; a recovery's thread, which ends in the same call; a bulk
// worker; a maintenance flash tool), is refused before it sends anything, leaves the update state
// alone, and the first job writes the flash to its end.
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/flash.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "tools/flashtools.h"
#include "update/bulkupdate.h"
#include "update/quorvexdevicemanager.h"
#include "updatefixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <future>
#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;
using S = FirmwareUpdateState;

namespace {

QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

// Newer than what product 4 reports in every part.
TestPackage brimolt() { return newerBrimoltPackage(usbCtrlImage(0x1800, 41), 42); }

const QByteArray kToolImage = usbCtrlImage(0x1400, 45);

enum class First { GuiUpdate, RecoveryThread, BulkWorker, FlashTool };
enum class Second { Update, FlashTool, BulkRun };

// Holds the first flash write the device receives, on the thread that sends it, until released.
struct WriteHold {
    std::atomic<bool> reached{false};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> released{false};
    // The device's thread gave up waiting: the second job was not refused but waited for the
    // device the first one holds. Named here rather than left to the test's time-out.
    std::atomic<bool> waitedOut{false};
    void release()
    {
        if (!released.exchange(true))
            gate.set_value();
    }
};

std::shared_ptr<WriteHold> holdFirstFlashWrite(int id)
{
    auto hold = std::make_shared<WriteHold>();
    sim::setCommandHook(id, [hold](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
        if (report[2] == 0x02 && !hold->reached.exchange(true))
            if (hold->opened.wait_until(quorvex::test::testDeadline()) == std::future_status::timeout)
                hold->waitedOut = true;
        return std::nullopt;
    });
    return hold;
}

// What the second job left: the statuses it reported, the commands the device received meanwhile
// and the update state before and after.
struct SecondOutcome {
    bool ran = false;
    QStringList statuses;
    size_t commandsBefore = 0;
    size_t commandsAfter = 0;
    S stateBefore = S::NotChecked;
    S stateAfter = S::NotChecked;
    QStringList dialogs;
    int bulkPasses = 0;
};

} // namespace

class OneOperationTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void init()
    {
        QVERIFY(BulkUpdate::waitUntilIdle(quorvex::test::untilTestDeadline()));
        sim::clear();
        rescan();
        Recorder::install();
        manager().clearBulkPackagePaths();
    }

    void cleanup()
    {
        GlobalConfig::getInstance().processEventsHandler = nullptr;
        sim::clear();
        rescan();
    }

    void secondJobIsRefused_data()
    {
        QTest::addColumn<First>("first");
        QTest::addColumn<Second>("second");
        QTest::addColumn<QString>("holder");
        const QString update = QStringLiteral("a firmware update");
        const QString bulk = QStringLiteral("a bulk update");
        const QString tool = QStringLiteral("a flash tool job");
        QTest::newRow("update on the GUI thread, then an update from its event pump") << First::GuiUpdate << Second::Update << update;
        QTest::newRow("update on the GUI thread, then a bulk run") << First::GuiUpdate << Second::BulkRun << update;
        QTest::newRow("update on the GUI thread, then a flash tool") << First::GuiUpdate << Second::FlashTool << update;
        QTest::newRow("recovery's update, then an update") << First::RecoveryThread << Second::Update << update;
        QTest::newRow("recovery's update, then a flash tool") << First::RecoveryThread << Second::FlashTool << update;
        QTest::newRow("bulk worker, then an update") << First::BulkWorker << Second::Update << bulk;
        QTest::newRow("bulk worker, then a flash tool") << First::BulkWorker << Second::FlashTool << bulk;
        QTest::newRow("flash tool, then an update") << First::FlashTool << Second::Update << tool;
        QTest::newRow("flash tool, then a bulk run") << First::FlashTool << Second::BulkRun << tool;
    }

    void secondJobIsRefused()
    {
        QFETCH(First, first);
        QFETCH(Second, second);
        QFETCH(QString, holder);
        HoldingClock clock;
        const TestPackage package = brimolt();
        const QString path = package.writeTo(dir.filePath(QString::fromLatin1(QTest::currentDataTag()))) + QStringLiteral("/Updater.ini");
        const int id = sim::profiles::plugProduct(4);
        const std::shared_ptr<QUORVEXDevice> device = hostObjectAfterRescan(id);
        QVERIFY(device);
        device->updateState = S::UpdateAvailable;
        sim::clearCommandLog(id);
        const std::shared_ptr<WriteHold> hold = holdFirstFlashWrite(id);

        SecondOutcome seen;
        const auto runSecond = [&] {
            seen.ran = true;
            seen.statuses.clear();
            const size_t statusesBefore = Recorder::statuses().size();
            seen.commandsBefore = sim::commandLog(id).size();
            seen.stateBefore = device->updateState;
            switch (second) {
            case Second::Update:
                manager().performUpdate(device, path);
                break;
            case Second::FlashTool: {
                const FlashTools::Outcome outcome = FlashTools::program(*device, FlashTools::Area::UsbController, kToolImage);
                seen.statuses << outcome.text;
                QCOMPARE(outcome.icon, QLatin1String(kStatusIconError));
                break;
            }
            case Second::BulkRun: {
                // Two whole passes of the loop over the device, then the mode off again.
                Recorder::answerFile(path);
                const int passes = clock.count(250ms);
                manager().setBulkUpdateMode();
                QVERIFY(waitUntil([&] { return clock.count(250ms) >= passes + 2; }));
                manager().setBulkUpdateMode();
                seen.bulkPasses = clock.count(250ms) - passes;
                break;
            }
            }
            const std::vector<Recorder::Status> statuses = Recorder::statuses();
            for (size_t i = statusesBefore; i < statuses.size(); ++i)
                seen.statuses << statuses[i].text;
            seen.commandsAfter = sim::commandLog(id).size();
            seen.stateAfter = device->updateState;
            seen.dialogs = Recorder::dialogs();
        };

        std::thread worker;
        switch (first) {
        case First::GuiUpdate: {
            // The update pumps this thread's events while its worker writes: the second job
            // starts from there, as another slot of the window would.
            GlobalConfig::getInstance().processEventsHandler = [] { QCoreApplication::processEvents(); };
            QTimer timer;
            timer.setInterval(5);
            connect(&timer, &QTimer::timeout, this, [&] {
                if (!hold->reached || seen.ran)
                    return;
                runSecond();
                hold->release();
            });
            timer.start();
            manager().performUpdate(device, path);
            GlobalConfig::getInstance().processEventsHandler = nullptr;
            break;
        }
        case First::RecoveryThread:
            // The recovery's thread ends in the same call as the window's update.
            worker = std::thread([&] { manager().performUpdate(device, path); });
            break;
        case First::BulkWorker:
            Recorder::answerFile(path);
            manager().setBulkUpdateMode();
            break;
        case First::FlashTool:
            worker = std::thread([&] { FlashTools::program(*device, FlashTools::Area::UsbController, kToolImage); });
            break;
        }
        if (first != First::GuiUpdate) {
            const bool reached = waitUntil([&] { return hold->reached.load(); });
            if (reached)
                runSecond();
            hold->release();
            if (worker.joinable())
                worker.join();
            QVERIFY(reached);
        }
        if (first == First::BulkWorker) {
            QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
            manager().setBulkUpdateMode();
            clock.release();
            QVERIFY(waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }));
        }
        QVERIFY(waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }));
        sim::setCommandHook(id, {});

        // The second job: refused at once, naming the first, with nothing sent and the state as
        // the first job had it.
        QVERIFY2(!hold->waitedOut, "the second job waited for the device instead of being refused");
        QVERIFY(seen.ran);
        if (second == Second::BulkRun) {
            QVERIFY(seen.bulkPasses >= 2);
            QVERIFY2(!seen.dialogs.contains(QStringLiteral("Select update package for BRIMOLT")), qPrintable(seen.dialogs.join(u'|')));
            QVERIFY(seen.statuses.isEmpty());
        } else {
            QCOMPARE(seen.statuses, QStringList{QStringLiteral("The device is busy with %1. Nothing was sent.").arg(holder)});
        }
        QCOMPARE(seen.commandsAfter, seen.commandsBefore);
        QCOMPARE(seen.stateAfter, seen.stateBefore);

        // The first job: ran to its end, and the flash holds what it wrote, whole.
        QVERIFY(!device->operationRunning());
        if (first == First::FlashTool) {
            QCOMPARE(flashAt(id, 0, kToolImage.size()), kToolImage);
            QCOMPARE(device->updateState.load(), S::UpdateAvailable);
            QCOMPARE(sim::resetCount(id), 0);
        } else {
            QCOMPARE(programmedWith(id, package), QString());
            QCOMPARE(device->updateState.load(), first == First::BulkWorker ? S::BulkUpdateDone : S::UpToDate);
            QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
            QCOMPARE(sim::resetCount(id), 1);
        }
    }
};

QTEST_GUILESS_MAIN(OneOperationTest)
#include "tst_oneoperation.moc"
