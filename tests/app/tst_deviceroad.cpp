// The window's main road on the simulated bus, set up the way the simulator build of the
// application runs: plug notifications of the simulated bus reach the window as USB hot-plug
// notifications do, the poll runs on its own 1000 ms timer, and the window starts at 1000x800.
// Then the pages of two products, at the window's first size and at the form's own size: no
// visible group may be squeezed below the height it needs.
#include "windowtest.h"

#include "eventwitness.h"
#include "useractsduringthewait.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "keepgldrivers.h"
#include "platform/usbhotplug.h"
#include "sim/hotplughook.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QGroupBox>
#include <QSignalSpy>
#include <QTimer>

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <memory>

namespace sim = quorvex::sim;
using quorvex::test::saveScreenshot;
using quorvex::test::shownOnItsPage;

namespace {

// A wait for the device poll: as long as the test may still run, a third of it for QTRY_*, which
// waits twice as long again to report a failure.
int pollWaitMs() { return quorvex::test::msUntilTestDeadline() / 3; }

// Lets the window lay itself out after a size or page change, without waiting for real.
void settleLayout()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

class DeviceRoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        GlobalConfig& config = GlobalConfig::getInstance();
        QCOMPARE(libusb_init(&config.libusbContext), 0);
        window = new MainWindow();
        hotplug = std::make_unique<UsbHotplug>(config.libusbContext, [] { setDeviceRetryForHotplug(); });
        QVERIFY(hotplug->start() != UsbHotplug::StartResult::Failed);
        setDeviceRetryForHotplug();
        sim::setPlugListener(notifyUsbHotplug);
        window->resize(1000, 800);
        window->readSettings();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, quorvex::test::msUntilTestDeadline()));
        quorvex::test::keepGlDriversLoaded();
    }

    // A test that failed half-way leaves no device to the next.
    void cleanup()
    {
        sim::clear();
        QTRY_VERIFY_WITH_TIMEOUT(window->ui->cbxDevice->count() == 0, pollWaitMs());
    }

    void cleanupTestCase()
    {
        sim::setPlugListener(nullptr);
        hotplug->stop();
        delete window;
        window = nullptr;
        hotplug.reset();
        sim::clear();
        libusb_exit(GlobalConfig::getInstance().libusbContext);
        GlobalConfig::getInstance().libusbContext = nullptr;
    }

    // No device → product 4 plugged → its pages, a picture control at work → unplugged.
    void theRoad()
    {
        Ui_MainWindow* ui = window->ui;
        QSignalSpy polls(window->devicePollTimer, &QTimer::timeout);

        // The first poll builds the no-device pages and disables the controls.
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 1, pollWaitMs());
        QCOMPARE(ui->cbxDevice->count(), 0);
        expectNoDevicePages();
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-1-no-device"));

        sim::profiles::Profile profile = sim::profiles::profileOf(4);
        profile.firmwareMajor = 8;
        profile.firmwareMinor = 40;
        profile.hardwareCode = 0x20;
        profile.serial = "BML2101234";
        const int device = sim::profiles::plugProfile(profile);

        polls.clear();
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        auto pagesOfProduct4 = [&] {
            const std::shared_ptr<QUORVEXDevice> current = manager->getCurrentDevice();
            return current && current->bootedProperly && ui->cbxDevice->count() == 1 && ui->cbxDevice->currentText() == QLatin1String("BRIMOLT")
                && ui->tabWidget->isTabVisible(1) && shownOnItsPage(ui->groupBox_videoFormats) && shownOnItsPage(ui->gbxColorControls)
                && ui->lblProductIdValue->text() == QLatin1String("0x0004");
        };
        QTRY_VERIFY_WITH_TIMEOUT(pagesOfProduct4(), pollWaitMs());
        QVERIFY2(polls.count() <= 5, qPrintable(QString::number(polls.count())));
        QVERIFY(window->controlsEnabled);
        QVERIFY(ui->gbxColorControls->isEnabled());
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Connected"));
        QCOMPARE(ui->lblUsbVersion->text(), QStringLiteral("8.40"));
        QCOMPARE(ui->lblHwVerValue->text(), QStringLiteral("3.0 (S7)"));
        QCOMPARE(ui->lblSerialNumValue->text(), QStringLiteral("BML2101234"));

        ui->tabWidget->setCurrentIndex(1);
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-2-product4-configuration"));

        QCOMPARE(ui->sliderBrightness->value(), 128);
        ui->sliderBrightness->setValue(200);
        QCOMPARE(sim::registerValue(device, 0x6B), uint8_t(200));
        QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("200"));

        sim::unplug(device);
        polls.clear();
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !manager->getCurrentDevice(), pollWaitMs());
        QTRY_VERIFY_WITH_TIMEOUT(!window->controlsEnabled, pollWaitMs());
        expectNoDevicePages();
        QCOMPARE(ui->tabWidget->currentIndex(), 0);
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-3-unplugged"));
    }

    // Every group the pages show is at least as tall as it asks to be, at the window's first
    // size and at the form's own size, on the Preview and the Configuration tab. Product 24's
    // Configuration page is taller than the first size leaves it: it scrolls there.
    void groupsKeepTheirHeight_data()
    {
        QTest::addColumn<int>("productId");
        QTest::newRow("BRIMOLT") << 4;
        QTest::newRow("CASTRUN") << 24;
    }

    void groupsKeepTheirHeight()
    {
        QFETCH(int, productId);
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        const int device = sim::profiles::plugProduct(uint16_t(productId));
        QTRY_VERIFY_WITH_TIMEOUT(manager->getCurrentDevice() && manager->getCurrentDevice()->productId == productId
                                     && manager->getCurrentDevice()->bootedProperly && ui->tabWidget->isTabVisible(1),
                                 pollWaitMs());

        for (const QSize size : {QSize(1000, 800), QSize(1482, 900)}) {
            window->resize(size);
            QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, quorvex::test::msUntilTestDeadline() / 3);
            for (int tab : {0, 1}) {
                ui->tabWidget->setCurrentIndex(tab);
                settleLayout();
                int groups = 0;
                QStringList squeezed;
                for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
                    if (!group->isVisible())
                        continue;
                    ++groups;
                    if (group->height() < group->sizeHint().height())
                        squeezed << QStringLiteral("%1 %2 high, needs %3").arg(group->objectName()).arg(group->height()).arg(group->sizeHint().height());
                }
                saveScreenshot(window, QStringLiteral("layout-%1-%2x%3-%4")
                                           .arg(productId)
                                           .arg(size.width())
                                           .arg(size.height())
                                           .arg(tab == 0 ? QStringLiteral("preview") : QStringLiteral("configuration")));
                QVERIFY(groups >= 2);
                QVERIFY2(squeezed.isEmpty(), qPrintable(QStringLiteral("at %1x%2, tab %3: %4")
                                                            .arg(size.width())
                                                            .arg(size.height())
                                                            .arg(tab)
                                                            .arg(squeezed.join(QStringLiteral("; ")))));
            }
        }

        window->resize(1000, 800);
        ui->tabWidget->setCurrentIndex(0);
        sim::unplug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !window->controlsEnabled, pollWaitMs());
    }

    // A device whose HID node the user may not open (what a missing udev rule looks like) is
    // listed, but shown as not usable, with the reason in the status line and, once, in the log.
    // Once the node opens, "Refresh device" brings its pages.
    void deviceThatCannotBeOpenedSaysWhy()
    {
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        const QString logPath = GlobalConfig::getQuorvexTempPath() + QStringLiteral("/log.txt");
        const QString reason = QStringLiteral("Cannot open the device: permission denied.");
        const qsizetype logBefore = quorvex::test::readWholeFile(logPath).count(reason.toUtf8());

        const int device = sim::profiles::plugProduct(4);
        sim::injectFault(device, sim::Fault::OpenFailure, sim::kForever);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 1 && ui->btnConn->text() == QLatin1String("Not usable"), pollWaitMs());
        QCOMPARE(ui->cbxDevice->currentText(), QStringLiteral("BRIMOLT"));
        QVERIFY(!ui->btnConn->isEnabled());
        QVERIFY(!ui->btnConn->isChecked());
        QVERIFY(ui->btnRefreshDevice->isEnabled());
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0004"));
        QVERIFY(!shownOnItsPage(ui->lblUsbVersion));
        for (int tab = 1; tab <= 6; ++tab)
            QVERIFY2(!ui->tabWidget->isTabVisible(tab), qPrintable(QString::number(tab)));
        QVERIFY2(ui->lblStatus->text().startsWith(reason), qPrintable(ui->lblStatus->text()));
        QVERIFY(ui->lblStatus->text().contains(QLatin1String("udev rule")));
        QVERIFY(ui->lblStatus->text().contains(QLatin1String("README")));
        QVERIFY(!manager->getCurrentDevice()->bootedProperly);
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-not-usable"));

        // The poll keeps trying while its retries last; the log says it once.
        QVERIFY(deviceRetryRemaining());
        QSignalSpy polls(window->devicePollTimer, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 3, pollWaitMs());
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Not usable"));
        QCOMPARE(quorvex::test::readWholeFile(logPath).count(reason.toUtf8()), logBefore + 1);
        QVERIFY(quorvex::test::readWholeFile(logPath).contains("BRIMOLT"));

        sim::clearFaults(device);
        ui->btnRefreshDevice->click();
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Connected"));
        QVERIFY(ui->tabWidget->isTabVisible(1));
        QVERIFY(manager->getCurrentDevice()->bootedProperly);
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0004"));

        sim::unplug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !window->controlsEnabled, pollWaitMs());
    }

    // A device that opens but whose first reads go unanswered (no answer within the control
    // transfer's time-out, or a read that fails at once): the window handles its events
    // throughout, gives the device up after its few unanswered reads and shows it not usable
    // with the reason, never "Connected". It is read no more until "Refresh device" or until it
    // is plugged again, which each give it the same few tries.
    void silentDeviceIsGivenUp_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("waitsPerRead"); // time-outs that each unanswered read waits out
        QTest::newRow("no answer") << int(sim::Fault::NoAnswer) << 1;
        QTest::newRow("every read fails") << int(sim::Fault::ReadError) << 0;
    }

    void silentDeviceIsGivenUp()
    {
        QFETCH(int, fault);
        QFETCH(int, waitsPerRead);
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        const QString logPath = GlobalConfig::getQuorvexTempPath() + QStringLiteral("/log.txt");
        const QByteArray said = "The device does not answer.";
        const qsizetype logBefore = quorvex::test::readWholeFile(logPath).count(said);
        constexpr int tries = QUORVEXDevice::kUnansweredBeforeGivingUp;

        std::atomic<bool> sawConnected{false};
        quorvex::test::EventWitness witness([&] {
            if (ui->cbxDevice->count() > 0 && ui->btnConn->text() == QLatin1String("Connected"))
                sawConnected = true;
        });
        quorvex::test::WitnessedClock clock(witness);

        const int device = sim::profiles::plugProduct(4);
        sim::injectFault(device, sim::Fault(fault), sim::kForever);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 1 && ui->btnConn->text() == QLatin1String("Not usable"), pollWaitMs());
        QVERIFY(!sawConnected);
        QCOMPARE(int(sim::commandLog(device).size()), tries);
        QCOMPARE(clock.witnessedSleeps(), tries * waitsPerRead);
        QCOMPARE(clock.stalls(), 0);
        QVERIFY2(ui->lblStatus->text().startsWith(QString::fromLatin1(said)), qPrintable(ui->lblStatus->text()));
        QVERIFY(ui->btnRefreshDevice->isEnabled());
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0004"));
        for (int tab = 1; tab <= 6; ++tab)
            QVERIFY2(!ui->tabWidget->isTabVisible(tab), qPrintable(QString::number(tab)));
        QVERIFY(!manager->getCurrentDevice()->bootedProperly);
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-does-not-answer"));

        // Given up: the polls go on, the device is read no more and the log says it once.
        QSignalSpy polls(window->devicePollTimer, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 3, pollWaitMs());
        QCOMPARE(int(sim::commandLog(device).size()), tries);
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Not usable"));
        QCOMPARE(quorvex::test::readWholeFile(logPath).count(said), logBefore + 1);

        // "Refresh device": the same few tries again, with events handled throughout.
        ui->btnRefreshDevice->click();
        QCOMPARE(int(sim::commandLog(device).size()), 2 * tries);
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Not usable"));
        QVERIFY(ui->lblStatus->text().startsWith(QString::fromLatin1(said)));
        QCOMPARE(quorvex::test::readWholeFile(logPath).count(said), logBefore + 2);
        QCOMPARE(clock.stalls(), 0);

        QVERIFY(!sawConnected);

        // Once it answers, "Refresh device" takes it.
        sim::clearFaults(device);
        ui->btnRefreshDevice->click();
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Connected"));
        QVERIFY(manager->getCurrentDevice()->bootedProperly);
        QVERIFY(ui->tabWidget->isTabVisible(1));

        // Silent again and plugged again: a new try, and given up again.
        sim::injectFault(device, sim::Fault(fault), sim::kForever);
        sim::unplug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0, pollWaitMs());
        sim::clearCommandLog(device);
        sawConnected = false;
        sim::replug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 1 && ui->btnConn->text() == QLatin1String("Not usable"), pollWaitMs());
        QCOMPARE(int(sim::commandLog(device).size()), tries);
        QCOMPARE(clock.stalls(), 0);
        QVERIFY(!sawConnected);
        QCOMPARE(quorvex::test::readWholeFile(logPath).count(said), logBefore + 3);

        sim::clearFaults(device);
        sim::unplug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !window->controlsEnabled, pollWaitMs());
    }

    // A device that stops answering (after its first answer, after a few, after many, or once
    // its pages are shown and only the poll reads it) is given up within three time-outs,
    // whenever that happens: "Not usable" with the reason, told once in the log, read no more,
    // the window handling its events throughout. "Refresh device" and a replug at the same node
    // path, before any poll saw the device gone, each try it again; once it answers, its pages
    // are back and the status line no longer says that it does not answer.
    void deviceThatStopsAnsweringIsGivenUp_data()
    {
        QTest::addColumn<int>("answered"); // exchanges answered before it stops; -1: once its pages are shown
        QTest::newRow("after its first answer") << 1;
        QTest::newRow("after 5 answers") << 5;
        QTest::newRow("after 50 answers") << 50;
        QTest::newRow("once its pages are shown") << -1;
    }

    void deviceThatStopsAnsweringIsGivenUp()
    {
        QFETCH(int, answered);
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        constexpr int tries = QUORVEXDevice::kUnansweredBeforeGivingUp;
        const QByteArray said = "The device does not answer.";
        quorvex::test::EventWitness witness;
        quorvex::test::WitnessedClock clock(witness);

        const int device = sim::profiles::plugProduct(4);
        const std::string path = sim::path(device);
        if (answered >= 0) {
            sim::injectFault(device, sim::Fault::NoAnswer, sim::kForever, answered);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(pagesShown(device), shownDevice().constData(), pollWaitMs());
            sim::injectFault(device, sim::Fault::NoAnswer, sim::kForever);
        }
        const qsizetype silentAt = answered >= 0 ? answered : commandsTo(device);
        const int sleepsBefore = clock.witnessedSleeps();
        const qsizetype toldBefore = toldInLog(said);

        // Given up within three time-outs: the three commands it missed, and nothing after them.
        QTRY_VERIFY2_WITH_TIMEOUT(shownNotUsable(device), shownDevice().constData(), pollWaitMs());
        QCOMPARE(commandsTo(device), silentAt + tries);
        QCOMPARE(clock.witnessedSleeps() - sleepsBefore, tries);
        QCOMPARE(clock.stalls(), 0);
        QVERIFY2(ui->lblStatus->text().startsWith(QString::fromLatin1(said)), qPrintable(ui->lblStatus->text()));
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0004"));
        for (int tab = 1; tab <= 6; ++tab)
            QVERIFY2(!ui->tabWidget->isTabVisible(tab), qPrintable(QString::number(tab)));
        QCOMPARE(toldInLog(said), toldBefore + 1);
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-stopped-answering-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

        // The polls go on without reading it, and without saying it again over what was said since.
        const QString since = QStringLiteral("Something else was said since.");
        GlobalConfig::getInstance().setStatus(since, QString::fromLatin1(kStatusIconOk));
        QSignalSpy polls(window->devicePollTimer, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 3, pollWaitMs());
        QCOMPARE(commandsTo(device), silentAt + tries);
        QVERIFY(shownNotUsable(device));
        QCOMPARE(toldInLog(said), toldBefore + 1);
        QCOMPARE(ui->lblStatus->text(), since);

        // "Refresh device": its few tries again, and said again.
        ui->btnRefreshDevice->click();
        QCOMPARE(commandsTo(device), silentAt + 2 * tries);
        QVERIFY(shownNotUsable(device));
        QVERIFY2(ui->lblStatus->text().startsWith(QString::fromLatin1(said)), qPrintable(ui->lblStatus->text()));
        QCOMPARE(toldInLog(said), toldBefore + 2);

        // Plugged again at the same node path within one turn of the event loop, so that no
        // poll sees it gone, once the polls no longer enumerate the devices on their own: its
        // few tries again.
        QTRY_VERIFY_WITH_TIMEOUT(!deviceRetryRemaining(), pollWaitMs());
        const std::shared_ptr<QUORVEXDevice> givenUp = manager->getCurrentDevice();
        sim::unplug(device);
        sim::replug(device);
        QCOMPARE(sim::path(device), path);
        QTRY_VERIFY2_WITH_TIMEOUT(commandsTo(device) == silentAt + 3 * tries && shownNotUsable(device), shownDevice().constData(),
                                  pollWaitMs());
        QVERIFY(manager->getCurrentDevice() != givenUp);
        QCOMPARE(toldInLog(said), toldBefore + 3);

        // Plugged again, answering: its pages, and the status line says no more that it does not.
        sim::clearFaults(device);
        sim::unplug(device);
        sim::replug(device);
        sim::profiles::startAs(device, sim::profiles::profileOf(4));
        QTRY_VERIFY2_WITH_TIMEOUT(pagesShown(device), shownDevice().constData(), pollWaitMs());
        QVERIFY2(!ui->lblStatus->text().contains(QString::fromLatin1(said)), qPrintable(ui->lblStatus->text()));

        // Silent once more while shown, then answering: "Refresh device" brings the pages back.
        sim::injectFault(device, sim::Fault::NoAnswer, sim::kForever);
        QTRY_VERIFY2_WITH_TIMEOUT(shownNotUsable(device), shownDevice().constData(), pollWaitMs());
        QVERIFY(ui->lblStatus->text().startsWith(QString::fromLatin1(said)));
        sim::clearFaults(device);
        ui->btnRefreshDevice->click();
        QVERIFY(pagesShown(device));
        QVERIFY2(!ui->lblStatus->text().contains(QString::fromLatin1(said)), qPrintable(ui->lblStatus->text()));
        QCOMPARE(clock.stalls(), 0);

        sim::unplug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !window->controlsEnabled, pollWaitMs());
    }

    // A device that stops answering while the window reads it holds the other devices up for no
    // longer than its three time-outs: one picked meanwhile is shown with its own values once the
    // silent one is given up, and the silent one, picked again, is shown not usable unread.
    void anotherDeviceIsShownWhileOneStopsAnswering()
    {
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        constexpr int tries = QUORVEXDevice::kUnansweredBeforeGivingUp;
        const QString said = QStringLiteral("The device does not answer.");
        quorvex::test::EventWitness witness;
        quorvex::test::WitnessedClock clock(witness);

        sim::profiles::Profile hanging = sim::profiles::profileOf(24);
        hanging.serial = "CSR2107777";
        sim::profiles::Profile working = sim::profiles::profileOf(4);
        working.serial = "BML2101234"; // shown by product 4 on hardware code 0x20
        working.hardwareCode = 0x20;
        working.picture[0] = 77;
        const int silent = sim::profiles::plugProfile(hanging);
        const int other = sim::profiles::plugProfile(working);
        // Product 24 is chosen first when nobody is preferred.
        QTRY_VERIFY2_WITH_TIMEOUT(pagesShown(silent) && ui->lblSerialNumValue->text() == QLatin1String("CSR2107777"),
                                  shownDevice().constData(), pollWaitMs());
        const std::shared_ptr<QUORVEXDevice> hangingDevice = manager->getCurrentDevice();
        const int otherIndex = ui->cbxDevice->findText(QStringLiteral("BRIMOLT"));
        QVERIFY(otherIndex >= 0);

        const qsizetype silentAt = commandsTo(silent);
        quorvex::test::UserActsDuringTheWait user(
            silent, [](const std::vector<uint8_t>&) { return true; }, [&] { ui->cbxDevice->setCurrentIndex(otherIndex); });
        sim::injectFault(silent, sim::Fault::NoAnswer, sim::kForever);
        QTRY_VERIFY2_WITH_TIMEOUT(pagesShown(other), shownDevice().constData(), pollWaitMs());
        QVERIFY(user.acted);
        QCOMPARE(ui->cbxDevice->currentText(), QStringLiteral("BRIMOLT"));
        QCOMPARE(ui->lblSerialNumValue->text(), QStringLiteral("BML2101234"));
        QCOMPARE(ui->sliderBrightness->value(), 77);
        QVERIFY(hangingDevice->givenUpAsSilent());
        QCOMPARE(commandsTo(silent), silentAt + tries);
        QVERIFY2(!ui->lblStatus->text().contains(said), qPrintable(ui->lblStatus->text()));
        QCOMPARE(clock.stalls(), 0);

        settleLayout();
        saveScreenshot(window, QStringLiteral("road-other-device-while-one-stopped"));

        // Picked again, the silent one is shown not usable at once, without a read.
        ui->cbxDevice->setCurrentIndex(1 - otherIndex);
        QVERIFY(shownNotUsable(silent));
        settleLayout();
        saveScreenshot(window, QStringLiteral("road-stopped-one-picked-again"));
        QVERIFY2(ui->lblStatus->text().startsWith(said), qPrintable(ui->lblStatus->text()));
        QCOMPARE(commandsTo(silent), silentAt + tries);

        // And the other one again: its own values, and no word of the silent one.
        ui->cbxDevice->setCurrentIndex(otherIndex);
        QVERIFY(pagesShown(other));
        QCOMPARE(ui->sliderBrightness->value(), 77);
        QVERIFY2(!ui->lblStatus->text().contains(said), qPrintable(ui->lblStatus->text()));

        sim::unplug(silent);
        sim::unplug(other);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !window->controlsEnabled, pollWaitMs());
    }

    // A device whose first answers come late but within their time-out is taken as usual, and
    // the window handles its events while it waits for each of them.
    void lateDeviceIsTaken()
    {
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        constexpr int lateAnswers = QUORVEXDevice::kUnansweredBeforeGivingUp + 2;
        const QString logPath = GlobalConfig::getQuorvexTempPath() + QStringLiteral("/log.txt");
        const qsizetype givenUpBefore = quorvex::test::readWholeFile(logPath).count("The device does not answer.");
        quorvex::test::EventWitness witness;

        const int device = sim::profiles::plugProduct(4);
        sim::setLatency(device, std::chrono::milliseconds(400));
        std::vector<long> ticksAtCommand;
        sim::setCommandHook(device, [&](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
            ticksAtCommand.push_back(witness.ticks());
            if (int(ticksAtCommand.size()) == lateAnswers + 1)
                sim::setLatency(device, std::chrono::microseconds(0));
            return std::nullopt;
        });
        QTRY_VERIFY_WITH_TIMEOUT(manager->getCurrentDevice() && manager->getCurrentDevice()->bootedProperly
                                     && ui->btnConn->text() == QLatin1String("Connected") && ui->tabWidget->isTabVisible(1),
                                 pollWaitMs());
        sim::setCommandHook(device, {});
        QVERIFY(int(ticksAtCommand.size()) > lateAnswers);
        // Each late answer is waited for with the event loop turning: at least one turn between a
        // command and the next. Not two: on a busy machine a single turn (a repaint through
        // software GL) can outlast what is left of the answer's latency.
        for (int i = 1; i <= lateAnswers; ++i)
            QVERIFY2(ticksAtCommand[size_t(i)] - ticksAtCommand[size_t(i - 1)] >= 1,
                     qPrintable(QStringLiteral("no turn of the event loop between commands %1 and %2").arg(i - 1).arg(i)));
        QCOMPARE(quorvex::test::readWholeFile(logPath).count("The device does not answer."), givenUpBefore);

        sim::unplug(device);
        QTRY_VERIFY_WITH_TIMEOUT(ui->cbxDevice->count() == 0 && !window->controlsEnabled, pollWaitMs());
    }

private:
    // The window shows the pages of that simulated device, as a device that answers, and its
    // update check (which reads the device on a thread of its own) has ended.
    bool pagesShown(int simDevice) const
    {
        const std::shared_ptr<QUORVEXDevice> current = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        const FirmwareUpdateState check = current ? current->updateState.load() : FirmwareUpdateState::NotChecked;
        return current && current->path == QString::fromStdString(sim::path(simDevice)) && current->bootedProperly
            && check != FirmwareUpdateState::NotChecked && check != FirmwareUpdateState::Checking
            && window->ui->btnConn->text() == QLatin1String("Connected") && window->ui->tabWidget->isTabVisible(1);
    }
    // The window shows that simulated device as one that does not answer.
    bool shownNotUsable(int simDevice) const
    {
        const std::shared_ptr<QUORVEXDevice> current = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        return current && current->path == QString::fromStdString(sim::path(simDevice)) && current->givenUpAsSilent()
            && window->ui->btnConn->text() == QLatin1String("Not usable") && !window->ui->tabWidget->isTabVisible(1);
    }
    // What the window shows of the current device, for a failure's message.
    QByteArray shownDevice() const
    {
        const std::shared_ptr<QUORVEXDevice> current = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        if (!current)
            return "no current device";
        return QStringLiteral("%1 (%2): %3 read, %4, update state %5, \"%6\", status \"%7\"")
            .arg(current->productString.trimmed(), current->path)
            .arg(current->bootedProperly ? QStringLiteral("fully") : QStringLiteral("not fully"))
            .arg(current->givenUpAsSilent() ? QStringLiteral("given up") : QStringLiteral("not given up"))
            .arg(int(current->updateState.load()))
            .arg(window->ui->btnConn->text(), window->ui->lblStatus->text())
            .toUtf8();
    }
    static qsizetype commandsTo(int simDevice) { return qsizetype(sim::commandLog(simDevice).size()); }
    static qsizetype toldInLog(const QByteArray& text)
    {
        return quorvex::test::readWholeFile(GlobalConfig::getQuorvexTempPath() + QStringLiteral("/log.txt")).count(text);
    }

    void expectNoDevicePages()
    {
        Ui_MainWindow* ui = window->ui;
        for (int tab = 1; tab <= 6; ++tab)
            QVERIFY2(!ui->tabWidget->isTabVisible(tab), qPrintable(QString::number(tab)));
        QVERIFY(ui->tabWidget->isTabVisible(0));
        QVERIFY(!window->controlsEnabled);
        for (QWidget* w : {static_cast<QWidget*>(ui->btnConn), static_cast<QWidget*>(ui->btnReset),
                           static_cast<QWidget*>(ui->btnRefreshDevice), static_cast<QWidget*>(ui->gbxColorControls),
                           static_cast<QWidget*>(ui->gbxImageCtrl), static_cast<QWidget*>(ui->btnSingle1)})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Disconnected"));
        QVERIFY(!ui->btnConn->isChecked());
        QVERIFY(ui->imageLabel->isHidden());
        for (QWidget* w : {static_cast<QWidget*>(ui->lblUsbVersion), static_cast<QWidget*>(ui->lblProductIdValue),
                           static_cast<QWidget*>(ui->lblInput1Res), static_cast<QWidget*>(ui->btnProgCustomEdid)})
            QVERIFY2(!shownOnItsPage(w), qPrintable(w->objectName()));
    }

    MainWindow* window = nullptr;
    std::unique_ptr<UsbHotplug> hotplug;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<DeviceRoadTest>(argc, argv);
}

#include "tst_deviceroad.moc"
