// One owner per device at the place commands leave for it: while a job holds a device's
// operation mark, every command function that writes, called by anyone but the job (another
// thread, a slot that an event pump on the job's own thread runs, or the job of another device),
// is refused before a byte is sent, returns its usual failure and tells the user which job holds
// the device. The job's own commands pass, and once it lets go the same call reaches the device.
#include "device/globalconfig.h"
#include "device/jobscope.h"
#include "device/eventpump.h"
#include "simhost.h"
#include "testdeadline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>
#include <QTimer>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;

namespace {

const QString kBusy = QStringLiteral("The device is busy with a bulk update. Nothing was sent.");

std::mutex statusMutex;
QStringList statuses;
void recordStatus(QString text, QString) // NOLINT(performance-unnecessary-value-param): the callback's type
{
    std::lock_guard lock(statusMutex);
    statuses << text;
}
QStringList recordedStatuses()
{
    std::lock_guard lock(statusMutex);
    return statuses;
}

void pumpEvents() { QCoreApplication::processEvents(); }

// A command function that writes, and whether its result is that function's failure.
struct Command {
    std::function<bool(QUORVEXDevice&)> refusedCall; // true when the result reads as a failure
};

enum class Caller { OtherThread, EventPumpOfTheJobsWait, EventPumpOfTheJobsExchange, AnotherDevicesJob };

} // namespace

Q_DECLARE_METATYPE(Caller)

class DeviceOwnerTest : public QObject {
    Q_OBJECT

private:
    std::map<QString, Command> commands()
    {
        const QByteArray image(0x400, '\x43');
        return {
            {QStringLiteral("register write"), {[](QUORVEXDevice& d) { return !d.setUsbCtrlRegister(0x10, 0x5A); }}},
            {QStringLiteral("save"), {[](QUORVEXDevice& d) { return !d.setUsbCtrlRegister(0xF0, 1); }}},
            {QStringLiteral("video processor write"), {[](QUORVEXDevice& d) { return !d.setVidProcRegister(0x20, 7); }}},
            {QStringLiteral("I2C write"), {[](QUORVEXDevice& d) {
                 const uint8_t byte = 0x42;
                 return !d.I2cWrite(0xA0, 0x10, 1, &byte);
             }}},
            {QStringLiteral("reset"), {[](QUORVEXDevice& d) { return d.reset() == QUORVEXDevice::kResetRefused; }}},
            {QStringLiteral("flash erase"), {[](QUORVEXDevice& d) { return d.eraseEeprom(0, 1) != 0; }}},
            {QStringLiteral("flash write"), {[](QUORVEXDevice& d) { return d.writeEeprom(0x1000, QByteArray(64, '\x11'), false) != 0; }}},
            {QStringLiteral("flash program"), {[image](QUORVEXDevice& d) { return d.programUsbCtrl(image, false) != 0; }}},
            {QStringLiteral("clock"), {[](QUORVEXDevice& d) { return !d.setRTC(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5))); }}},
        };
    }

private slots:
    void init()
    {
        sim::clear();
        {
            std::lock_guard lock(statusMutex);
            statuses.clear();
        }
        GlobalConfig& config = GlobalConfig::getInstance();
        config.statusReporter = recordStatus;
        config.processEventsHandler = pumpEvents;
    }
    void cleanup()
    {
        sim::clear();
        GlobalConfig& config = GlobalConfig::getInstance();
        config.statusReporter = consoleStatusReporter;
        config.processEventsHandler = nullptr;
    }

    void othersAreRefusedWhileHeld_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Caller>("caller");
        for (const auto& [name, command] : commands()) {
            QTest::addRow("%s from another thread", qPrintable(name)) << name << Caller::OtherThread;
            QTest::addRow("%s from the job's wait", qPrintable(name)) << name << Caller::EventPumpOfTheJobsWait;
            QTest::addRow("%s from the job's exchange", qPrintable(name)) << name << Caller::EventPumpOfTheJobsExchange;
            QTest::addRow("%s from another device's job", qPrintable(name)) << name << Caller::AnotherDevicesJob;
        }
    }

    void othersAreRefusedWhileHeld()
    {
        QFETCH(QString, command);
        QFETCH(Caller, caller);
        const Command call = commands().at(command);
        sim::DeviceDescription desc;
        desc.productId = 4;
        const int id = sim::plug(desc);
        const std::shared_ptr<QUORVEXDevice> device = connectHost(id);
        QVERIFY(device);
        device->bootedProperly = true;
        const uint8_t jobRead[] = {0x09, 0x01, 0x04};

        std::optional<bool> refused;
        {
            QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a bulk update"));
            QVERIFY(mark);
            // The job's code runs on this thread.
            const JobScope sending = mark.sendingScope();
            sim::clearCommandLog(id);
            switch (caller) {
            case Caller::OtherThread:
                std::thread([&] { refused = call.refusedCall(*device); }).join();
                break;
            case Caller::EventPumpOfTheJobsWait:
                // A slot queued on the job's thread, run by the pump the job waits in.
                QTimer::singleShot(0, QCoreApplication::instance(), [&] { refused = call.refusedCall(*device); });
                quorvex::handlePendingEvents();
                break;
            case Caller::EventPumpOfTheJobsExchange: {
                // The job's own read is answered only once the slot has started, which only the
                // pump of the read's own wait can do: a latency longer than one slice of that
                // pump would not do, since a busy machine may wake the wait after both. (Not
                // once it has ended: a call that got through would wait for the read.)
                std::promise<void> slotStarted;
                const std::shared_future<void> started = slotStarted.get_future().share();
                sim::setCommandHook(id, [started](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
                    started.wait_until(testDeadline());
                    return std::nullopt;
                });
                QTimer::singleShot(0, QCoreApplication::instance(), [&] {
                    slotStarted.set_value();
                    refused = call.refusedCall(*device);
                });
                uint8_t value = 0;
                const int result = device->sendMessage(jobRead, sizeof jobRead, &value, 1);
                sim::setCommandHook(id, nullptr);
                QCOMPARE(result, 0);
                break;
            }
            case Caller::AnotherDevicesJob: {
                // A job that holds a device of its own acts for that device alone: being some
                // job's code is no pass to this one.
                const int otherId = sim::plug(desc);
                const std::shared_ptr<QUORVEXDevice> other = connectHost(otherId);
                QVERIFY(other);
                other->bootedProperly = true;
                QUORVEXDevice::OperationMark otherMark = QUORVEXDevice::OperationMark::take(*other, QStringLiteral("a flash tool"));
                QVERIFY(otherMark);
                std::thread([&] {
                    const JobScope otherJob = otherMark.sendingScope();
                    refused = call.refusedCall(*device);
                }).join();
                QVERIFY(sim::commandLog(otherId).empty());
                break;
            }
            }
            QVERIFY(refused.has_value());
            QVERIFY2(*refused, "the call did not fail");
            // Nothing but the job's own command reached the device.
            const std::vector<std::vector<uint8_t>> log = sim::commandLog(id);
            if (caller == Caller::EventPumpOfTheJobsExchange) {
                QCOMPARE(log.size(), size_t(1));
                QCOMPARE(log[0][2], uint8_t(0x09));
            } else {
                QCOMPARE(log.size(), size_t(0));
            }
            QVERIFY(recordedStatuses().contains(kBusy));

            // The job's own commands pass meanwhile, on its thread.
            QVERIFY(device->setUsbCtrlRegister(0x10, 0x33));
            QCOMPARE(sim::registerValue(id, 0x10), uint8_t(0x33));
        }

        // Let go: the same call from another thread reaches the device.
        sim::clearCommandLog(id);
        std::thread([&] { call.refusedCall(*device); }).join();
        QVERIFY(!sim::commandLog(id).empty());
    }

    // Code that a job runs but that is not the job's own, on the job's thread, is refused too:
    // a dialog the job waits on.
    void dialogInsideTheJobIsNotTheJob()
    {
        const int id = sim::plug(4);
        const std::shared_ptr<QUORVEXDevice> device = connectHost(id);
        QVERIFY(device);
        QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a bulk update"));
        const JobScope sending = mark.sendingScope();
        static QUORVEXDevice* target = nullptr;
        static bool written = true;
        target = device.get();
        GlobalConfig& config = GlobalConfig::getInstance();
        const MessageBoxHandler before = config.messageBoxHandler;
        config.messageBoxHandler = [](const QString&, const QString&, bool, QList<QString>) {
            written = target->setUsbCtrlRegister(0x10, 0x77);
            return true;
        };
        sim::clearCommandLog(id);
        QVERIFY(config.getMessageBox(QStringLiteral("Question"), QStringLiteral("Go on?"), true, {}));
        config.messageBoxHandler = before;
        QVERIFY(!written);
        QVERIFY(sim::commandLog(id).empty());
        QVERIFY(recordedStatuses().contains(kBusy));
    }
};

QTEST_GUILESS_MAIN(DeviceOwnerTest)
#include "tst_deviceowner.moc"
