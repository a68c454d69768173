// The device list's current row, the manager's current device and the device whose values the
// pages show are one device, whatever the user and the devices do and in whatever order. From a
// fixed table of seeds, each row takes random steps among: picking a device in the list, a
// rescan, a plain poll, plugging and unplugging a device, F7, F10, "Refresh device", and a job
// taking and letting go of a device. Some steps run while the window reads a device that holds
// its answer until the user has acted (a pick, a plug, an unplug, a job taking or letting go of
// a device): the simulator answers the nth command only once the window, handling its events
// while it waits, has started the user's action, so which read the user lands in follows from
// the seed alone, never from timing.
//
// After every step: the list's row names the current device; the pages show that device's
// identity and its own brightness, or none of any other device's values; a device that was
// picked is current unless a job holds it; a held current device's controls stay shaded; and a
// brightness slider move reaches the current device alone (none while a job holds it), as the
// simulator's command logs show.
//
// The window runs in this process with its poll held by the user, so that only the steps poll.
#include "heldwindow.h"
#include "pollreports.h"
#include "useractsduringthewait.h"
#include "virtualclock.h"
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sim = quorvex::sim;

class MainWindowTestAccess {
public:
    QUORVEX_WINDOW_POLL_ACCESS
    static void refreshDevice(MainWindow& w) { w.RefreshCurrentDevice(); }
    static bool pagesShow(MainWindow& w, const std::shared_ptr<QUORVEXDevice>& device) { return w.pagesDevice.lock() == device; }
};

using Access = MainWindowTestAccess;

namespace {

constexpr int kSteps = 40;
constexpr int kMostDevices = 4;
// Products with the picture controls on their pages, two of them in the set the list prefers.
constexpr uint16_t kProducts[] = {4, 24, 16};
const QString kJob = QStringLiteral("a bulk update");

QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

enum class Step { Pick, Rescan, PlugAndRescan, Poll, Plug, Unplug, F7, F10, Refresh, Hold, Release };

const char* nameOf(Step step)
{
    switch (step) {
    case Step::Pick: return "pick";
    case Step::Rescan: return "rescan";
    case Step::PlugAndRescan: return "plug and rescan";
    case Step::Poll: return "poll";
    case Step::Plug: return "plug";
    case Step::Unplug: return "unplug";
    case Step::F7: return "F7";
    case Step::F10: return "F10";
    case Step::Refresh: return "Refresh device";
    case Step::Hold: return "a job takes";
    case Step::Release: return "the job lets go of";
    }
    return "?";
}

} // namespace

class DeviceSequenceTest : public QObject {
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
    QRandomGenerator random;
    // Every device plugged in this row, by simulator id, and those still on the bus.
    std::vector<int> plugged;
    std::vector<int> present;
    struct Held {
        std::shared_ptr<QUORVEXDevice> device;
        QUORVEXDevice::OperationMark mark;
    };
    std::map<int, Held> held;
    // The last device the user picked in this step, when the list had it, and the list's rows
    // then: a list built afresh after the pick chose by its own rule.
    std::weak_ptr<QUORVEXDevice> picked;
    bool pickedInStep = false;
    QPointer<QAbstractItemModel> pickedFrom;
    // A job held the current device through a poll: its controls are shaded from then on.
    bool shadeExpected = false;
    int nextBrightness = 20;
    QStringList history;

    int simIdOf(const std::shared_ptr<QUORVEXDevice>& device) const
    {
        for (int id : plugged)
            if (device && device->path == QString::fromStdString(sim::path(id)))
                return id;
        return 0;
    }
    bool isPresent(int id) const { return std::find(present.begin(), present.end(), id) != present.end(); }
    bool isHeld(const std::shared_ptr<QUORVEXDevice>& device) const { return device && device->operationRunning(); }

    int brightnessFor() { return nextBrightness = nextBrightness >= 240 ? 21 : nextBrightness + 7; }

    void plugOne()
    {
        if (int(present.size()) >= kMostDevices)
            return;
        const uint16_t product = kProducts[random.bounded(int(std::size(kProducts)))];
        const int id = sim::profiles::plugProduct(product);
        sim::setRegister(id, 0x6B, uint8_t(brightnessFor()));
        plugged.push_back(id);
        present.push_back(id);
        history << QStringLiteral("  plugged %1 (product %2)").arg(id).arg(product);
    }

    void unplugOne()
    {
        if (present.empty())
            return;
        const size_t at = size_t(random.bounded(int(present.size())));
        const int id = present[at];
        sim::unplug(id);
        present.erase(present.begin() + long(at));
        history << QStringLiteral("  unplugged %1").arg(id);
    }

    void pickOne()
    {
        const int rows = ui->cbxDevice->count();
        if (rows == 0)
            return;
        int row = random.bounded(rows);
        if (row == ui->cbxDevice->currentIndex() && rows > 1)
            row = (row + 1) % rows;
        const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager().getDevices();
        if (row < int(devices.size())) {
            picked = devices[size_t(row)];
            pickedInStep = true;
            pickedFrom = ui->cbxDevice->model();
        }
        history << QStringLiteral("  picked row %1 (%2)").arg(row).arg(simIdOf(picked.lock()));
        ui->cbxDevice->setCurrentIndex(row);
    }

    void holdOne()
    {
        std::vector<std::shared_ptr<QUORVEXDevice>> candidates;
        for (const auto& device : manager().getDevices())
            if (!isHeld(device) && simIdOf(device))
                candidates.push_back(device);
        if (candidates.empty())
            return;
        // The current device half of the time: the one the window reads most.
        std::shared_ptr<QUORVEXDevice> device = candidates[size_t(random.bounded(int(candidates.size())))];
        const std::shared_ptr<QUORVEXDevice> current = manager().getCurrentDevice();
        if (random.bounded(2) && std::find(candidates.begin(), candidates.end(), current) != candidates.end())
            device = current;
        QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*device, kJob);
        if (!mark)
            return;
        const int id = simIdOf(device);
        held[id] = Held{device, std::move(mark)};
        history << QStringLiteral("  a job took %1").arg(id);
    }

    void releaseOne()
    {
        if (held.empty())
            return;
        auto it = held.begin();
        std::advance(it, random.bounded(int(held.size())));
        history << QStringLiteral("  the job let go of %1").arg(it->first);
        if (it->second.device == manager().getCurrentDevice())
            shadeExpected = false;
        held.erase(it);
    }

    void press(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }

    // One step, by the user or a job: what the window does for it is the device work that
    // another step of the user may land in.
    void take(Step step)
    {
        switch (step) {
        case Step::Pick:
            pickOne();
            break;
        case Step::Rescan:
            Access::poll(*window, true);
            break;
        case Step::PlugAndRescan:
            plugOne();
            Access::poll(*window, true);
            break;
        case Step::Poll:
            Access::poll(*window, false);
            break;
        case Step::Plug:
            plugOne();
            break;
        case Step::Unplug:
            unplugOne();
            break;
        case Step::F7:
            press(Qt::Key_F7);
            break;
        case Step::F10:
            press(Qt::Key_F10);
            break;
        case Step::Refresh:
            Access::refreshDevice(*window);
            break;
        case Step::Hold:
            holdOne();
            break;
        case Step::Release:
            releaseOne();
            break;
        }
    }

    // What is wrong now, empty when nothing. windowPolled: the step ended with a poll that no
    // job's taking or letting go came after.
    QString check(bool windowPolled)
    {
        const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager().getDevices();
        const std::shared_ptr<QUORVEXDevice> current = manager().getCurrentDevice();
        const int currentId = simIdOf(current);
        const bool currentHeld = isHeld(current);

        // The list.
        if (int(devices.size()) != ui->cbxDevice->count())
            return QStringLiteral("the list has %1 rows for %2 devices").arg(ui->cbxDevice->count()).arg(devices.size());
        if (devices.empty() != !current)
            return QStringLiteral("current device %1 with %2 devices listed").arg(currentId).arg(devices.size());
        const int row = ui->cbxDevice->currentIndex();
        if (current && (row < 0 || devices[size_t(row)] != current))
            return QStringLiteral("the list shows row %1 (%2), the current device is %3")
                .arg(row)
                .arg(row >= 0 ? simIdOf(devices[size_t(row)]) : 0)
                .arg(currentId);

        // The pages.
        if (!Access::pagesShow(*window, current))
            return QStringLiteral("the pages belong to another device than the current %1").arg(currentId);
        using quorvex::test::shownOnItsPage;
        if (current && shownOnItsPage(ui->lblProductIdValue)
            && ui->lblProductIdValue->text() != QStringLiteral("0x%1").arg(current->productId, 4, 16, QLatin1Char('0')).toUpper().replace(1, 1, u'x'))
            return QStringLiteral("the pages show product %1 for the current device %2").arg(ui->lblProductIdValue->text()).arg(currentId);
        if (shownOnItsPage(ui->lblUniqueIdentifierValue)) {
            // A byte whose read failed (the device went during the build) shows as "-1".
            QString own;
            bool ownOrFailed = ui->lblUniqueIdentifierValue->text().size() == 8;
            for (uint8_t reg = 0x60; reg <= 0x63; ++reg) {
                const QString byte = QStringLiteral("%1").arg(sim::registerValue(currentId, reg), 2, 16, QLatin1Char('0')).toUpper();
                const QString shown = ui->lblUniqueIdentifierValue->text().mid((reg - 0x60) * 2, 2);
                ownOrFailed = ownOrFailed && (shown == byte || shown == QLatin1String("-1"));
                own += byte;
            }
            if (!current || !ownOrFailed)
                return QStringLiteral("the pages show identifier %1, the current device %2 has %3")
                    .arg(ui->lblUniqueIdentifierValue->text())
                    .arg(currentId)
                    .arg(own);
        }
        if (shownOnItsPage(ui->sliderBrightness)) {
            if (!current)
                return QStringLiteral("a brightness is shown without a device");
            const int own = sim::registerValue(currentId, 0x6B);
            if (ui->sliderBrightness->value() != own)
                return QStringLiteral("the slider shows brightness %1, the current device %2 holds %3")
                    .arg(ui->sliderBrightness->value())
                    .arg(currentId)
                    .arg(own);
        }
        if (!current && shownOnItsPage(ui->lblProductIdValue))
            return QStringLiteral("a product is shown without a device");

        // A device the user picked is current unless a job holds it or it has gone, or the list
        // was built afresh after the pick: its rule chooses then (the preferred device, else one
        // of the preferred products, else the first).
        if (const std::shared_ptr<QUORVEXDevice> pick = picked.lock(); pickedInStep && pick) {
            if (pickedFrom != ui->cbxDevice->model()) {
                const QString preferred = GlobalConfig::getInstance().preferredDevice;
                auto chosen = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d->productString == preferred; });
                if (chosen == devices.end())
                    chosen = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d->productId == 24; });
                if (chosen == devices.end())
                    chosen = devices.begin();
                if (chosen != devices.end() && *chosen != current)
                    return QStringLiteral("%1 was picked before the list was built afresh, whose rule chooses %2; %3 is current")
                        .arg(simIdOf(pick))
                        .arg(simIdOf(*chosen))
                        .arg(currentId);
            } else if (!isHeld(pick) && isPresent(simIdOf(pick)) && std::find(devices.begin(), devices.end(), pick) != devices.end()
                       && pick != current) {
                return QStringLiteral("%1 was picked, %2 is current").arg(simIdOf(pick)).arg(currentId);
            }
        }

        // The shade.
        if (windowPolled && current && currentHeld)
            shadeExpected = true;
        if (!currentHeld)
            shadeExpected = false;
        const bool shaded = !ui->btnReset->isEnabled() && !ui->actionReset->isEnabled() && !ui->tabConfig->isEnabled()
                            && !ui->sliderBrightness->isEnabled();
        if (shadeExpected && !shaded)
            return QStringLiteral("the held current device %1 is offered to the user").arg(currentId);
        if (windowPolled && current && !currentHeld && isPresent(currentId) && current->bootedProperly && !ui->btnReset->isEnabled())
            return QStringLiteral("the current device %1 is free but still shaded").arg(currentId);

        // A slider move reaches the current device alone, none while a job holds it. Where the move
        // would reach nothing (the device is held or gone, or there are no pages of a device) it
        // is tried through the slot, as a move queued before the shade came would reach it: the
        // slider then keeps showing what the device holds. The shade of a device the job has let
        // go of is lifted by the next poll.
        const bool reaches = current && !currentHeld && isPresent(currentId);
        const bool movable = reaches && shownOnItsPage(ui->sliderBrightness) && ui->sliderBrightness->isEnabled();
        if (reaches && !movable && windowPolled && current->bootedProperly)
            return QStringLiteral("the slider of the free current device %1 is off").arg(currentId);
        if (reaches && !movable)
            return QString();
        int value = brightnessFor();
        if (value == ui->sliderBrightness->value())
            value = brightnessFor();
        for (int id : plugged)
            sim::clearCommandLog(id);
        if (movable)
            ui->sliderBrightness->setValue(value);
        else
            QMetaObject::invokeMethod(window, "setBrightness", Q_ARG(int, value));
        QCoreApplication::processEvents();
        for (int id : plugged) {
            const int writes = quorvex::test::countOf(sim::commandLog(id), quorvex::test::isRegisterWrite, 0x6B);
            if (id != currentId && writes > 0)
                return QStringLiteral("the slider wrote to %1, the current device is %2").arg(id).arg(currentId);
            if (id == currentId && currentHeld && writes > 0)
                return QStringLiteral("the slider wrote to %1, which a job holds").arg(id);
        }
        if (reaches && sim::registerValue(currentId, 0x6B) != value)
            return QStringLiteral("the slider's %1 did not reach the current device %2").arg(value).arg(currentId);
        return QString();
    }

private slots:
    void initTestCase()
    {
        // F10 turns the administrator mode off and on without asking.
        qputenv("QUORVEX_CONTROL_APP_ADMIN", "1");
        DownloadManager::setHostResolver([](const std::string&, const std::string&) { return false; });
        quorvex::test::openHeldWindow<Access>(window);
        ui = window->ui;
    }

    void cleanupTestCase() { quorvex::test::closeHeldWindow(window); }

    void oneDeviceNamedEverywhere_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void oneDeviceNamedEverywhere()
    {
        QFETCH(quint32, seed);
        quorvex::test::VirtualClock clock;
        // Each row starts alike, whichever rows ran before it.
        random.seed(seed);
        held.clear();
        plugged.clear();
        present.clear();
        history.clear();
        picked.reset();
        shadeExpected = false;
        nextBrightness = 20;
        GlobalConfig::getInstance().adminMode = true;
        sim::clear();
        GlobalConfig::getInstance().preferredDevice = seed % 2 ? QStringLiteral("BRIMOLT") : QString();
        Access::poll(*window, true);
        const int first = 2 + random.bounded(2);
        for (int i = 0; i < first; ++i)
            plugOne();
        Access::poll(*window, true);

        // Two in three of the window's steps run with the user acting while the window reads a
        // device; the user then picks a device more often than anything else, at one of the
        // read's first commands more often than at a later one.
        const Step steps[] = {Step::Pick,   Step::Pick, Step::Rescan, Step::PlugAndRescan, Step::PlugAndRescan,
                              Step::Poll,   Step::Plug, Step::Unplug, Step::F7,            Step::F10,
                              Step::Refresh, Step::Hold, Step::Release};
        const Step inners[] = {Step::Pick, Step::Pick, Step::Pick, Step::Plug, Step::Unplug, Step::Hold, Step::Hold, Step::Release};
        for (int n = 0; n < kSteps; ++n) {
            quorvex::test::exhaustRetries();
            pickedInStep = false;
            const Step step = steps[random.bounded(int(std::size(steps)))];
            bool windowPolled = step == Step::Rescan || step == Step::PlugAndRescan || step == Step::Poll;
            const bool windowWork = windowPolled || step == Step::Pick || step == Step::F7 || step == Step::F10 || step == Step::Refresh;
            if (windowWork && random.bounded(3) > 0) {
                const Step inner = inners[random.bounded(int(std::size(inners)))];
                const int nth = 1 + random.bounded(1 + random.bounded(40));
                history << QStringLiteral("%1: %2, the user acting at command %3").arg(n).arg(QLatin1String(nameOf(step))).arg(nth);
                // The device plugged before the rescan is among those read.
                if (step == Step::PlugAndRescan)
                    plugOne();
                // Every device holds the answer to the nth command that any of them receives.
                auto seen = std::make_shared<std::atomic<int>>(0);
                quorvex::test::UserActsDuringTheWait user(
                    present, [seen, nth](const std::vector<uint8_t>&) { return ++*seen == nth; }, [this, inner] { take(inner); });
                take(step == Step::PlugAndRescan ? Step::Rescan : step);
                user.actIfNotYet();
                history.last() += user.actedDuringTheWait ? QStringLiteral(" (during the read)") : QStringLiteral(" (after it)");
                // A job's taking or letting go after the poll's last look is seen by the next.
                windowPolled = windowPolled && inner != Step::Hold && inner != Step::Release;
            } else {
                history << QStringLiteral("%1: %2").arg(n).arg(QLatin1String(nameOf(step)));
                take(step);
            }
            QCoreApplication::processEvents();
            const QString wrong = check(windowPolled);
            // The steps that led there, the newest last (Qt Test cuts long messages).
            const QStringList last = history.mid(std::max(0, int(history.size()) - 16));
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("seed %1, step %2: %3\n%4").arg(seed).arg(n).arg(wrong, last.join(u'\n'))));
        }
        held.clear();
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<DeviceSequenceTest>(argc, argv); }

#include "tst_devicesequence.moc"
