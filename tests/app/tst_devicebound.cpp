// Values that belong to one device reach that device only: the page fills of a device picked
// while another one's pages are being built, the slots those fills run, and slider values held
// back while a slow device answers. Two devices of one product on the simulated bus; the user
// changes the selection while the window waits on the first device; afterwards every register
// of both devices is compared with what it held before (and with what the user set).
//
// Also here: the device-change check's reading of the custom-firmware lock, and the address
// edit that "Apply" writes back, which a page set only ever fills with an address read whole.
//
// The window runs in this process with its own poll timer held (the user's pause reason), so
// each test decides when a poll runs.
#include "pollreports.h"
#include "useractsduringthewait.h"
#include "virtualclock.h"
#include "heldwindow.h"
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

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
    static void refreshDevice(MainWindow& w) { w.RefreshCurrentDevice(); }
    static void rebuildPages(MainWindow& w) { w.ManageTabs(); }
};

namespace {

using Access = MainWindowTestAccess;
using quorvex::test::isRegisterRead;
using quorvex::test::isRegisterWrite;
using quorvex::test::UserActsDuringTheWait;

using Registers = std::array<uint8_t, 256>;
// Register values to give a device: register -> value (gains as signed dB).
using Values = std::map<int, int>;

Registers registersOf(int device)
{
    Registers r{};
    for (int reg = 0; reg < 256; ++reg)
        r[size_t(reg)] = sim::registerValue(device, uint8_t(reg));
    return r;
}

// "reg: expected a, holds b" for every register that differs.
QString differences(const Registers& expected, const Registers& actual)
{
    QStringList lines;
    for (size_t reg = 0; reg < expected.size(); ++reg) {
        if (expected[reg] != actual[reg])
            lines << QStringLiteral("%1: expected %2, holds %3")
                         .arg(reg, 2, 16, QLatin1Char('0'))
                         .arg(expected[reg])
                         .arg(actual[reg]);
    }
    return lines.join(QStringLiteral("; "));
}

void setValues(int device, const Values& values)
{
    for (const auto& [reg, value] : values)
        sim::setRegister(device, uint8_t(reg), uint8_t(value & 0xFF));
}

std::shared_ptr<QUORVEXDevice> current()
{
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

// BRIMOLT and CASTRUN with their brightness, not yet listed: {BRIMOLT, CASTRUN}.
std::pair<int, int> plugBrimoltAndCastrun(int brimoltBrightness, int castrunBrightness)
{
    const int brimolt = sim::profiles::plugProduct(4);
    const int castrun = sim::profiles::plugProduct(24);
    sim::setRegister(brimolt, 0x6B, uint8_t(brimoltBrightness));
    sim::setRegister(castrun, 0x6B, uint8_t(castrunBrightness));
    return {brimolt, castrun};
}

// Two devices of each product, with values that tell them apart on every control a fill sets.
// Gains stay inside the ranges their sliders have on that product.
struct ProductValues {
    Values first;
    Values second;
};

ProductValues valuesOf(int product)
{
    switch (product) {
    case 24:
        // Picture, forced EDID, EDID mode, analog input type (microphone / line), audio mode
        // and the gains of the inputs and outputs.
        return {{{0x6B, 10}, {0x6C, 20}, {0x6D, 30}, {0x6E, 40}, {0x72, 1}, {0x73, 0}, {0x74, 1}, {0xB0, 1}, {0xB1, -6},
                 {0xB2, 0}, {0xB3, -20}, {0xB4, 20}, {0xB5, -20}, {0xB8, -6}, {0xBF, -40}, {0xC0, -50}},
                {{0x6B, 110}, {0x6C, 120}, {0x6D, 130}, {0x6E, 140}, {0x72, 0}, {0x73, 1}, {0x74, 0}, {0xB0, 2}, {0xB1, 0},
                 {0xB2, -6}, {0xB3, -30}, {0xB4, -10}, {0xB5, -30}, {0xB8, 0}, {0xBF, -45}, {0xC0, -55}}};
    case 28:
        // Host mode (manual / automatic), fallback, GPIN mode, lock.
        return {{{0x1E, 1}, {0x26, 0}, {0x24, 1}, {0x02, 1}}, {{0x1E, 0}, {0x26, 1}, {0x24, 0}, {0x02, 0}}};
    case 26:
        // The star button's function, the audio mode and the line output's gain.
        return {{{0xC1, 1}, {0xB0, 0}, {0xB5, -20}}, {{0xC1, 0}, {0xB0, 2}, {0xB5, -30}}};
    default:
        return {};
    }
}

// What the pages show of the device's values, as "name: shown, device holds" for each control
// that does not show its device's value.
QStringList notShown(Ui_MainWindow* ui, int product, int device)
{
    QStringList wrong;
    auto value = [device](int reg) { return int(sim::registerValue(device, uint8_t(reg))); };
    auto gain = [device](int reg) { return int(int8_t(sim::registerValue(device, uint8_t(reg)))); };
    auto compare = [&wrong](const char* name, int shown, int held) {
        if (shown != held)
            wrong << QStringLiteral("%1: shows %2, device holds %3").arg(QLatin1String(name)).arg(shown).arg(held);
    };
    switch (product) {
    case 24:
        compare("sliderBrightness", ui->sliderBrightness->value(), value(0x6B));
        compare("lblBrightVal", ui->lblBrightVal->text().toInt(), value(0x6B));
        compare("sliderContrast", ui->sliderContrast->value(), value(0x6C));
        compare("sliderSaturation", ui->sliderSaturation->value(), value(0x6D));
        compare("sliderHue", ui->sliderHue->value(), value(0x6E));
        compare("lblHueVal", ui->lblHueVal->text().toInt(), value(0x6E));
        compare("cbxForceQuoEdid", ui->cbxForceQuoEdid->currentIndex(), value(0x72) > 0 ? 1 : 0);
        compare("cbxEdidMode", ui->cbxEdidMode->currentIndex(), value(0x73) > 0 ? 1 : 0);
        compare("cbxAnaInType", ui->cbxAnaInType->currentIndex(), value(0x74) > 0 ? 1 : 0);
        compare("sliderInput1", ui->sliderInput1->value(), gain(0xB1));
        compare("sliderInput2", ui->sliderInput2->value(), gain(0xB2));
        compare("sliderInput4", ui->sliderInput4->value(), gain(0xB4));
        compare("sliderOutput1", ui->sliderOutput1->value(), gain(0xB5));
        compare("txtOutput1Lvl", ui->txtOutput1Lvl->text().remove(QStringLiteral(" dB")).toInt(), gain(0xB5));
        compare("sliderOutputUsb1", ui->sliderOutputUsb1->value(), gain(0xB8));
        break;
    case 28:
        compare("radioButton_solvekUsbHostAuto", ui->radioButton_solvekUsbHostAuto->isChecked(), value(0x1E) == 0 && value(0x26) == 0);
        compare("radioButton_solvekUsbHostManual_withFallback", ui->radioButton_solvekUsbHostManual_withFallback->isChecked(),
                value(0x26) >= 1);
        compare("radioButton_gpinLevel", ui->radioButton_gpinLevel->isChecked(), value(0x24) != 0);
        compare("radioButton_lockSolvek", ui->radioButton_lockSolvek->isChecked(), value(0x02) != 0);
        break;
    case 26:
        compare("cbxStarBtnFunc", ui->cbxStarBtnFunc->currentIndex(), value(0xC1));
        compare("sliderOutput1", ui->sliderOutput1->value(), gain(0xB5));
        compare("cbxAudioMixer", ui->cbxAudioMixer->isChecked(), value(0xB0) == 2);
        break;
    default:
        break;
    }
    return wrong;
}

} // namespace

class DeviceBoundTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvex::test::openHeldWindow<Access>(window); }

    void cleanupTestCase() { quorvex::test::closeHeldWindow(window); }

    void init() { quorvex::test::startOnEmptyBus<Access>(*window); }

    // The window runs its events while it waits on device A; among them the user's pick of
    // device B. Either A's pages are being built (the switch comes while one of
    // A's page reads waits), or the user has moved one of A's sliders twice and the second value
    // is held back behind the first write. Afterwards each device holds exactly its own
    // registers (A also the user's newest value) and the pages show B's.
    void eachDeviceKeepsItsOwnValues_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("reg");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("newest");

        // A switch while A's build waits on the read of `reg`, the first of that page's fills.
        QTest::newRow("picture, switched during a read") << 24 << 0x6B << QString() << 0 << 0;
        QTest::newRow("configuration, switched during a read") << 24 << 0x73 << QString() << 0 << 0;
        QTest::newRow("audio, switched during a read") << 24 << 0xB5 << QString() << 0 << 0;
        QTest::newRow("switching (host switch), switched during a read") << 28 << 0x1E << QString() << 0 << 0;
        QTest::newRow("switching (keypad), switched during a read") << 26 << 0xC1 << QString() << 0 << 0;
        // A switch while A's write of `first` to `reg` waits and `newest` is held back.
        QTest::newRow("picture, switched during a held-back write") << 24 << 0x6B << "sliderBrightness" << 60 << 70;
        QTest::newRow("configuration, switched during a held-back write") << 24 << 0x6E << "sliderHue" << 90 << 95;
        QTest::newRow("audio, switched during a held-back write") << 24 << 0xB5 << "sliderOutput1" << -40 << -35;
        QTest::newRow("switching (keypad), switched during a held-back write") << 26 << 0xB5 << "sliderOutput1" << -40 << -35;
    }

    void eachDeviceKeepsItsOwnValues()
    {
        QFETCH(int, product);
        QFETCH(int, reg);
        QFETCH(QString, slider);
        QFETCH(int, first);
        QFETCH(int, newest);
        // The switch's build ends with a pause of its own; it costs nothing here.
        quorvex::test::VirtualClock clock;

        const ProductValues values = valuesOf(uint16_t(product));
        const int a = sim::profiles::plugProduct(uint16_t(product));
        const int b = sim::profiles::plugProduct(uint16_t(product));
        setValues(a, values.first);
        setValues(b, values.second);

        Ui_MainWindow* ui = window->ui;
        Access::poll(*window, false, true);
        QCOMPARE(ui->cbxDevice->count(), 2);
        QCOMPARE(ui->cbxDevice->currentIndex(), 0);
        QVERIFY(current()->bootedProperly); // only then do A's reads let events in
        // B's pages, so that A's fills change the controls; for the held-back write A's pages
        // again, whose slider the user moves.
        ui->cbxDevice->setCurrentIndex(1);
        QVERIFY(current()->bootedProperly);
        if (!slider.isEmpty())
            ui->cbxDevice->setCurrentIndex(0);
        quorvex::test::exhaustRetries();
        const std::shared_ptr<QUORVEXDevice> deviceB = QUORVEXDeviceManager::getInstance()->getDevices().at(1);

        Registers expectedA = registersOf(a);
        const Registers expectedB = registersOf(b);
        if (!slider.isEmpty())
            expectedA[size_t(reg)] = uint8_t(newest & 0xFF);

        auto* control = slider.isEmpty() ? nullptr : window->findChild<QSlider*>(slider);
        QVERIFY(slider.isEmpty() || control);
        const bool duringRead = slider.isEmpty();
        bool switched = false;
        {
            const uint8_t r = uint8_t(reg);
            UserActsDuringTheWait user(
                a, [duringRead, r](const std::vector<uint8_t>& report) { return duringRead ? isRegisterRead(report, r) : isRegisterWrite(report, r); },
                [&] {
                    if (control)
                        control->setValue(newest);
                    ui->cbxDevice->setCurrentIndex(1);
                    // A pick during a build's read is taken once the read has ended; one during
                    // a write at once.
                    switched = duringRead ? ui->cbxDevice->currentIndex() == 1 && current() != deviceB : current() == deviceB;
                });
            if (duringRead)
                ui->cbxDevice->setCurrentIndex(0); // the user picks A; its build reads
            else
                control->setValue(first); // the user moves A's slider
            QVERIFY(user.acted);
        }
        QVERIFY(switched);

        QCOMPARE(current(), deviceB);
        QCOMPARE(ui->cbxDevice->currentIndex(), 1);
        QVERIFY2(differences(expectedA, registersOf(a)).isEmpty(), qPrintable(QStringLiteral("A: ") + differences(expectedA, registersOf(a))));
        QVERIFY2(differences(expectedB, registersOf(b)).isEmpty(), qPrintable(QStringLiteral("B: ") + differences(expectedB, registersOf(b))));
        const QStringList wrong = notShown(ui, product, b);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));

        // B's own pages write to B, and nothing reaches A any more.
        sim::clearCommandLog(a);
        sim::clearCommandLog(b);
        if (product == 28) {
            ui->radioButton_solvekUsbHostManual->click();
            QCOMPARE(sim::registerValue(b, 0x1E), uint8_t(1));
        } else {
            ui->sliderOutput1->setValue(-7);
            QCOMPARE(int(int8_t(sim::registerValue(b, 0xB5))), -7);
        }
        QVERIFY(sim::commandLog(a).empty());
    }

    // CASTRUN, the preferred device (brightness 11), and BRIMOLT (66). The user picks BRIMOLT
    // while the window reads CASTRUN: during the rescan that makes CASTRUN current, or during
    // "Refresh device" or a page rebuild on CASTRUN. The pick is taken once that read has ended:
    // the list, the current device and the pages are BRIMOLT's, also after the next poll, and a
    // slider move writes to BRIMOLT alone.
    void aPickDuringAReadIsTaken_data()
    {
        QTest::addColumn<QString>("during");
        // The read the pick lands in: the nth command to CASTRUN, or its nth read of `reg`.
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("nth");
        QTest::newRow("the rescan's second command") << "rescan" << -1 << 2;
        QTest::newRow("the rescan's firmware-lock read") << "rescan" << 0x71 << 1;
        QTest::newRow("the rescan's page read of the brightness") << "rescan" << 0x6B << 1;
        QTest::newRow("the rescan's status panel read") << "rescan" << 0x0B << 2;
        QTest::newRow("Refresh device's first command") << "refresh" << -1 << 1;
        QTest::newRow("a rebuild's page read of the brightness") << "rebuild" << 0x6B << 1;
    }

    void aPickDuringAReadIsTaken()
    {
        QFETCH(QString, during);
        QFETCH(int, reg);
        QFETCH(int, nth);
        Ui_MainWindow* ui = window->ui;
        GlobalConfig::getInstance().preferredDevice = QStringLiteral("CASTRUN");
        const auto [brimolt, castrun] = plugBrimoltAndCastrun(66, 11);
        if (during != QLatin1String("rescan")) {
            Access::poll(*window, false, true);
            QCOMPARE(current()->productId, 24);
            QCOMPARE(ui->sliderBrightness->value(), 11);
        }
        auto brimoltRow = [ui] { return ui->cbxDevice->findText(QStringLiteral("BRIMOLT")); };

        std::atomic<int> seen{0};
        {
            UserActsDuringTheWait user(
                castrun,
                [&](const std::vector<uint8_t>& report) {
                    return (reg < 0 || isRegisterRead(report, uint8_t(reg))) && ++seen == nth;
                },
                [&] { ui->cbxDevice->setCurrentIndex(brimoltRow()); });
            if (during == QLatin1String("rescan"))
                Access::poll(*window, false, true);
            else if (during == QLatin1String("refresh"))
                Access::refreshDevice(*window);
            else
                Access::rebuildPages(*window);
            QVERIFY(user.acted);
        }
        const std::shared_ptr<QUORVEXDevice> picked = QUORVEXDeviceManager::getInstance()->getDevices().at(size_t(brimoltRow()));
        QCOMPARE(int(picked->productId), 4);
        for (int poll = 0; poll < 2; ++poll) {
            QCOMPARE(current(), picked);
            QCOMPARE(ui->cbxDevice->currentIndex(), brimoltRow());
            QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0004"));
            QCOMPARE(ui->sliderBrightness->value(), 66);
            QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("66"));
            Access::poll(*window);
        }

        sim::clearCommandLog(brimolt);
        sim::clearCommandLog(castrun);
        ui->sliderBrightness->setValue(70);
        QCOMPARE(int(sim::registerValue(brimolt, 0x6B)), 70);
        QCOMPARE(int(sim::registerValue(castrun, 0x6B)), 11);
        QCOMPARE(quorvex::test::countOf(sim::commandLog(castrun), isRegisterWrite, 0x6B), 0);
    }

    // A rescan makes a device current that a job holds (CASTRUN, preferred, brightness 11) while
    // BRIMOLT's pages show its brightness 33. The pages show none of BRIMOLT's values any more,
    // only CASTRUN's identity under its busy shade; a slider move reaches no device; once the
    // job lets go, the next poll shows CASTRUN's own values.
    void aHeldDeviceMadeCurrentShowsNoOtherValues()
    {
        Ui_MainWindow* ui = window->ui;
        const auto [brimolt, castrun] = plugBrimoltAndCastrun(33, 11);
        Access::poll(*window, false, true);
        QCOMPARE(current()->productId, 24);
        const std::shared_ptr<QUORVEXDevice> held = current();
        ui->cbxDevice->setCurrentIndex(ui->cbxDevice->findText(QStringLiteral("BRIMOLT")));
        QCOMPARE(current()->productId, 4);
        QCOMPARE(ui->sliderBrightness->value(), 33);
        const QString brimoltIdentifier = ui->lblUniqueIdentifierValue->text();
        GlobalConfig::getInstance().preferredDevice = QStringLiteral("CASTRUN");

        const QString busy = QStringLiteral("The device is busy with a bulk update. Nothing was sent.");
        {
            QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*held, QStringLiteral("a bulk update"));
            QVERIFY(mark);
            sim::clearCommandLog(castrun);
            sim::profiles::plugProduct(16);
            Access::poll(*window, false, true);

            QCOMPARE(current(), held);
            QCOMPARE(ui->cbxDevice->currentText(), QStringLiteral("CASTRUN"));
            QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0018"));
            QVERIFY(quorvex::test::shownOnItsPage(ui->lblProductIdValue));
            QVERIFY(!quorvex::test::shownOnItsPage(ui->sliderBrightness));
            QVERIFY(!quorvex::test::shownOnItsPage(ui->lblUniqueIdentifierValue));
            QVERIFY(!quorvex::test::shownOnItsPage(ui->lblBrightVal));
            QVERIFY2(ui->lblStatus->text().endsWith(busy), qPrintable(ui->lblStatus->text()));
            QVERIFY(!ui->btnReset->isEnabled());
            QVERIFY(sim::commandLog(castrun).empty());
            quorvex::test::saveScreenshot(window, QStringLiteral("held-device-made-current"));

            sim::clearCommandLog(brimolt);
            ui->sliderBrightness->setValue(ui->sliderBrightness->value() == 40 ? 41 : 40);
            Access::poll(*window);
            QVERIFY(sim::commandLog(castrun).empty());
            QCOMPARE(quorvex::test::countOf(sim::commandLog(brimolt), isRegisterWrite, 0x6B), 0);
            QCOMPARE(int(sim::registerValue(brimolt, 0x6B)), 33);
            QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0018"));
            QVERIFY(!quorvex::test::shownOnItsPage(ui->sliderBrightness));
        }
        Access::poll(*window);
        QCOMPARE(current(), held);
        QVERIFY(quorvex::test::shownOnItsPage(ui->sliderBrightness));
        QCOMPARE(ui->sliderBrightness->value(), 11);
        QVERIFY(ui->lblUniqueIdentifierValue->text() != brimoltIdentifier);
        QVERIFY(ui->btnReset->isEnabled());
    }

    // BRIMOLT's pages show its brightness 33; the user picks CASTRUN (11), and a job takes
    // CASTRUN while its pages are read (at its brightness read). The reads the job refused leave
    // no control with BRIMOLT's value: CASTRUN's identity shows, no brightness; once the job
    // lets go, the next poll shows CASTRUN's own.
    void aJobTakingTheDeviceDuringItsBuildLeavesNoOtherValues()
    {
        Ui_MainWindow* ui = window->ui;
        const auto [brimolt, castrun] = plugBrimoltAndCastrun(33, 11);
        Access::poll(*window, false, true);
        ui->cbxDevice->setCurrentIndex(ui->cbxDevice->findText(QStringLiteral("BRIMOLT")));
        QCOMPARE(ui->sliderBrightness->value(), 33);
        const std::shared_ptr<QUORVEXDevice> castrunDevice =
            QUORVEXDeviceManager::getInstance()->getDevices().at(size_t(ui->cbxDevice->findText(QStringLiteral("CASTRUN"))));

        QUORVEXDevice::OperationMark mark;
        {
            UserActsDuringTheWait job(
                castrun, [](const std::vector<uint8_t>& report) { return isRegisterRead(report, 0x6B); },
                [&] { mark = QUORVEXDevice::OperationMark::take(*castrunDevice, QStringLiteral("a bulk update")); });
            ui->cbxDevice->setCurrentIndex(ui->cbxDevice->findText(QStringLiteral("CASTRUN")));
            QVERIFY(job.acted);
        }
        QVERIFY(mark);
        QCOMPARE(current(), castrunDevice);
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0018"));
        QVERIFY2(!quorvex::test::shownOnItsPage(ui->sliderBrightness), qPrintable(QString::number(ui->sliderBrightness->value())));
        QVERIFY(!quorvex::test::shownOnItsPage(ui->lblBrightVal));
        Access::poll(*window);
        QVERIFY(!quorvex::test::shownOnItsPage(ui->sliderBrightness));

        mark.release();
        Access::poll(*window);
        QVERIFY(quorvex::test::shownOnItsPage(ui->sliderBrightness));
        QCOMPARE(ui->sliderBrightness->value(), 11);
        QCOMPARE(int(sim::registerValue(brimolt, 0x6B)), 33);
    }

    // "Apply" on A's configuration page, and the user picks B while its first write waits: A gets what its page held when the user clicked (a box the user
    // unticked included), not B's values, which B's build has put into the page meanwhile.
    void applyWritesWhatThePageHeld()
    {
        const int a = sim::profiles::plugProduct(24);
        const int b = sim::profiles::plugProduct(24);
        setValues(a, {{0xBB, 0x07}, {0xBC, 0x00}, {0xBD, 0x01}, {0xCE, 1}});
        setValues(b, {{0xBB, 0xF0}, {0xBC, 0x3F}, {0xBD, 0x00}, {0xCE, 0}});
        Ui_MainWindow* ui = window->ui;
        Access::poll(*window, false, true);
        ui->cbxDevice->setCurrentIndex(1);
        ui->cbxDevice->setCurrentIndex(0);
        QCOMPARE(ui->cbxDevice->currentIndex(), 0);
        QVERIFY(current()->bootedProperly);
        QVERIFY(ui->cbxEnableHdmiSelfPwrHub->isChecked());
        quorvex::test::exhaustRetries();
        const std::shared_ptr<QUORVEXDevice> deviceB = QUORVEXDeviceManager::getInstance()->getDevices().at(1);

        ui->checkBox_1280x720->setChecked(false);
        Registers expectedA = registersOf(a);
        expectedA[0xBB] = 0x06;
        expectedA[0xF0] = 1;
        const Registers expectedB = registersOf(b);

        bool switched = false;
        // The box that reports the save is answered as soon as it shows.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        answer.start(5);
        {
            UserActsDuringTheWait user(
                a, [](const std::vector<uint8_t>& report) { return isRegisterWrite(report, 0xBB); },
                [&] {
                    ui->cbxDevice->setCurrentIndex(1);
                    switched = current() == deviceB;
                });
            ui->btnApplyConfig->click();
            QVERIFY(user.acted);
        }
        answer.stop();

        QVERIFY(switched);
        QVERIFY2(differences(expectedA, registersOf(a)).isEmpty(), qPrintable(QStringLiteral("A: ") + differences(expectedA, registersOf(a))));
        QVERIFY2(differences(expectedB, registersOf(b)).isEmpty(), qPrintable(QStringLiteral("B: ") + differences(expectedB, registersOf(b))));
        QVERIFY(!ui->cbxEnableHdmiSelfPwrHub->isChecked());
        QVERIFY(!ui->checkBox_1280x720->isChecked());
        QVERIFY(ui->checkBox_1280x1024->isChecked());
    }

    // The device-change check takes the custom-firmware lock from register 0x71: a lock of 1 to
    // 254 marks the firmware as custom in the version row (whatever the register beside it
    // holds).
    void customFirmwareLock_data()
    {
        QTest::addColumn<int>("lock");
        QTest::addColumn<int>("beside");
        QTest::addColumn<QString>("version");
        QTest::newRow("no lock") << 0 << 7 << "1.30";
        QTest::newRow("lock 1") << 1 << 0 << "1.30 (Custom)";
        QTest::newRow("lock 7") << 7 << 0 << "1.30 (Custom)";
        QTest::newRow("lock 254") << 254 << 255 << "1.30 (Custom)";
        QTest::newRow("lock 255 is none") << 255 << 1 << "1.30";
    }

    void customFirmwareLock()
    {
        QFETCH(int, lock);
        QFETCH(int, beside);
        QFETCH(QString, version);
        const int device = sim::profiles::plugProduct(24);
        sim::setRegister(device, 0x71, uint8_t(lock));
        sim::setRegister(device, 0x70, uint8_t(beside));
        Access::poll(*window, false, true);
        QCOMPARE(current()->productId, 24);
        QCOMPARE(int(current()->customFirmwareLock), lock);
        QCOMPARE(window->ui->lblUsbVersion->text(), version);
    }

    // "Apply" writes the address edit back to the device: a page set puts an address there only
    // when all four of its bytes were read, else the edit keeps what it held.
    void addressWithAnUnreadByte_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("label");
        QTest::newRow("14, all read") << 14 << -1 << "192.168.0.80" << "192.168.0.80";
        QTest::newRow("14, 0x90 unread") << 14 << 0x90 << "10.1.2.3" << "Not detected";
        QTest::newRow("14, 0x91 unread") << 14 << 0x91 << "10.1.2.3" << QString();
        QTest::newRow("14, 0x92 unread") << 14 << 0x92 << "10.1.2.3" << QString();
        QTest::newRow("14, 0x93 unread") << 14 << 0x93 << "10.1.2.3" << QString();
        QTest::newRow("26, 0x93 unread") << 26 << 0x93 << "10.1.2.3" << QString();
    }

    void addressWithAnUnreadByte()
    {
        QFETCH(int, product);
        QFETCH(int, unread);
        QFETCH(QString, edit);
        QFETCH(QString, label);
        Ui_MainWindow* ui = window->ui;
        ui->lblIpAddressEdit->setText(QStringLiteral("10.1.2.3"));
        const int device = sim::profiles::plugProduct(uint16_t(product));
        if (unread >= 0)
            sim::failRegisterRead(device, uint8_t(unread), sim::kForever);
        Access::poll(*window, false, true);
        sim::clearFaults(device);
        QCOMPARE(current()->productId, product);
        QCOMPARE(ui->lblIpAddressEdit->text(), edit);
        if (!label.isEmpty())
            QCOMPARE(ui->lblIpAddress->text(), label);
    }

private:
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<DeviceBoundTest>(argc, argv);
}

#include "tst_devicebound.moc"
