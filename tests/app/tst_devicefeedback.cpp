// What the window tells the user about the devices beyond their pages: a failed update check,
// reboot or clock setting on the status line, and the device list's tooltips that tell two units of
// one product apart.
//
// The window runs in this process with its poll held; each test polls by hand. Qt Test writes
// its report to a file.
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"
#include "update/updatecheck.h"
#include "testdeadline.h"

#include "ui_mainwindow.h"

#include <QDateTime>
#include <QStandardItemModel>
#include <QTextDocument>

#include <chrono>

namespace sim = quorvex::sim;
using namespace std::chrono_literals;

class MainWindowTestAccess {
public:
    QUORVEX_WINDOW_POLL_ACCESS
};

using Access = MainWindowTestAccess;

namespace {

std::shared_ptr<QUORVEXDevice> current() { return QUORVEXDeviceManager::getInstance()->getCurrentDevice(); }

// A tooltip as a user reads it.
QString readTip(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace

class DeviceFeedbackTest : public QObject {
    Q_OBJECT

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
        DownloadManager::setHostResolver(nullptr);
    }

    void init()
    {
        // No name resolves: every update check finds the firmware server out of reach.
        DownloadManager::setHostResolver([](const std::string&, const std::string&) { return false; });
        sim::clear();
        Access::poll(*window, true);
        window->ui->lblStatus->clear();
    }

    // A check that cannot reach the firmware server says so, naming the host it tried and the
    // setting that holds it, with the error icon, at the first poll after it ended; the offer
    // stays hidden. The server is out of reach for every device
    // alike: a second device's failed check adds nothing until a check gets through again.
    void failedUpdateCheckIsTold()
    {
        Ui_MainWindow* ui = window->ui;
        AppSettings::setValue(QLatin1String(ServiceSettings::Key::firmwareServerHost), QStringLiteral("firmware.example.test"));
        const QString told = QStringLiteral("Update check failed: the firmware server \"firmware.example.test\" cannot be reached "
                                            "([service] firmwareServerHost).");
        const auto checked = [this](int product) {
            sim::profiles::plugProduct(uint16_t(product));
            Access::poll(*window, true);
            QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
            window->ui->lblStatus->clear();
            window->ui->imgLblProgStat->hide();
        };
        checked(4);
        QCOMPARE(current()->updateState.load(), FirmwareUpdateState::Offline);
        Access::poll(*window);
        QCOMPARE(ui->lblStatus->text(), told);
        QVERIFY(ui->imgLblProgStat->isVisibleTo(window));
        QVERIFY(!ui->btnAutoUpdate->isVisibleTo(window));

        ui->lblStatus->clear();
        Access::poll(*window);
        QCOMPARE(ui->lblStatus->text(), QString());

        sim::clear();
        checked(24);
        QCOMPARE(current()->productId, 24);
        QCOMPARE(current()->updateState.load(), FirmwareUpdateState::Offline);
        Access::poll(*window);
        QCOMPARE(ui->lblStatus->text(), QString());

        // A check that got through (here: one that found the device up to date) arms it again.
        current()->updateState = FirmwareUpdateState::UpToDate;
        Access::poll(*window);
        current()->updateState = FirmwareUpdateState::Offline;
        Access::poll(*window);
        QCOMPARE(ui->lblStatus->text(), told);
    }

    void failedClockSettingIsTold_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("refusedRegister"); // -1: none, 256: every clock register
        for (const char* button : {"btnSetCurrTime", "btnSetCustomTime"}) {
            QTest::addRow("%s, clock answers", button) << button << -1;
            QTest::addRow("%s, clock does not answer", button) << button << 256;
            QTest::addRow("%s, only the seconds write refused", button) << button << 0x00;
        }
    }

    void failedClockSettingIsTold()
    {
        QFETCH(QString, button);
        QFETCH(int, refusedRegister);
        Ui_MainWindow* ui = window->ui;
        const int device = sim::profiles::plugProduct(14);
        Access::poll(*window, true);
        QCOMPARE(current()->productId, 14);
        if (refusedRegister >= 0) {
            sim::setCommandHook(device, [refusedRegister](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
                if (report.size() > 5 && report[2] == 0x00 && report[4] == 0xDE && (refusedRegister > 0xFF || report[5] == refusedRegister))
                    return sim::kStatusI2cNoAcknowledge;
                return std::nullopt;
            });
        }
        ui->cbxDateTime->setDateTime(QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)));
        ui->lblStatus->clear();
        window->findChild<QPushButton*>(button)->click();
        QCOMPARE(ui->lblStatus->text(), refusedRegister < 0 ? QString() : QStringLiteral("Setting the device clock failed."));
    }

    void failedRebootIsTold_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<QString>("status");
        QTest::newRow("device opens") << true << false << QString();
        QTest::newRow("device cannot be opened") << false << false
                                                 << QStringLiteral("Rebooting the device failed: the device cannot be opened.");
        QTest::newRow("device refuses to restart") << true << true
                                                   << QStringLiteral("Rebooting the device failed: the device refused to restart.");
    }

    // "Reboot device" on a device that cannot be opened, or that refuses the restart, says so and
    // keeps the logs; one that restarts does so with nothing said.
    void failedRebootIsTold()
    {
        QFETCH(bool, opens);
        QFETCH(bool, refuses);
        QFETCH(QString, status);
        Ui_MainWindow* ui = window->ui;
        const int device = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        QVERIFY(current());
        if (!opens) {
            sim::injectFault(device, sim::Fault::OpenFailure, sim::kForever);
            // A failed exchange lets go of the handle; no new one can be had.
            sim::injectFault(device, sim::Fault::WriteError, 1);
            QCOMPARE(current()->getUsbCtrlRegister(0x00), -1);
        }
        // The firmware answers the restart request with an error and runs on.
        if (refuses)
            sim::refuseRegisterWrite(device, 0xFF);
        ui->txtLog->setPlainText(QStringLiteral("earlier lines"));
        ui->lblStatus->clear();
        ui->btnReset->click();
        QCOMPARE(ui->lblStatus->text(), status);
        const bool restarted = opens && !refuses;
        QCOMPARE(sim::resetCount(device), restarted ? 1 : 0);
        QCOMPARE(ui->txtLog->toPlainText().isEmpty(), restarted);
    }

    // Two units of a product keep the product's name in the list; the tooltip tells them apart
    // by their serial numbers, or by their unique identifiers once their pages showed them.
    void deviceListTooltips()
    {
        Ui_MainWindow* ui = window->ui;
        sim::DeviceDescription withSerial;
        withSerial.productId = 4;
        withSerial.serialNumber = L"QX40000001";
        sim::plug(withSerial);
        withSerial.serialNumber = L"QX40000002";
        sim::plug(withSerial);
        sim::profiles::Profile bare = sim::profiles::profileOf(4);
        bare.serial.clear();
        bare.uniqueIdentifier = 0x11223344;
        sim::profiles::plugProfile(bare);
        bare.uniqueIdentifier = 0x55667788;
        sim::profiles::plugProfile(bare);
        Access::poll(*window, true);

        auto* model = qobject_cast<QStandardItemModel*>(ui->cbxDevice->model());
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 4);
        const QString name = current()->productString;
        const auto tips = [&] {
            QStringList shown;
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->item(row)->text() != name)
                    shown << QStringLiteral("name changed");
                shown << readTip(model->item(row)->toolTip());
            }
            return shown;
        };
        // The first unit is current: the others' identifiers are not known yet.
        QCOMPARE(tips(), (QStringList{"Serial number: QX40000001", "Serial number: QX40000002", QString(), QString()}));

        ui->cbxDevice->setCurrentIndex(2);
        QCOMPARE(tips(), (QStringList{"Serial number: QX40000001", "Serial number: QX40000002", "Unique identifier: 44332211", QString()}));
        ui->cbxDevice->setCurrentIndex(3);
        QCOMPARE(tips(), (QStringList{"Serial number: QX40000001", "Serial number: QX40000002", "Unique identifier: 44332211",
                                      "Unique identifier: 88776655"}));

        QVERIFY(!ui->btnPreferedDevice->toolTip().isEmpty());
    }

private:
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<DeviceFeedbackTest>(argc, argv);
}

#include "tst_devicefeedback.moc"
