// The switching keypad of the mixers and appliances and the USB host switch's modes, against
// simulated devices.
#include "pagetest.h"

#include "app/deviceoperationguard.h"

#include "ui_mainwindow.h"

#include <QTest>

using namespace quorvex;
using namespace quorvex::test;

// Clicks the controls of the switching page and compares the exact commands that reach the
// simulated device and the message boxes that appear. Commands are compared as text in
// hexadecimal: "read 78" is a register read and "EF := 05" a write. The helper writes() lists the
// writes alone, while commands() lists the reads as well, which matters where a slot reads before
// it decides. Most tests put a product in place with makeCurrent; the factory restore needs pages
// that were really built. The window and its message recorder are shared, so every test starts
// without a current device and with no messages pending.
class SwitchingPageTest : public PageTest {
    Q_OBJECT

private slots:
    void init()
    {
        clearCurrent();
        // The result is dropped on purpose: messages left by an earlier test must not turn up in
        // this one's comparison.
        boxes->take();
    }

    // The position is one counter for the whole run, starting at 4: the first click of the run
    // writes 5. Other buttons in between leave it alone; so does another device.
    void pictureInPictureCycles()
    {
        // The counter outlives this test, so the values below hold only if nothing has stepped it
        // earlier in the run. A test that clicks this button has to come after this one.
        SimDevice d = makeCurrent(*window, 14, 1, 53);
        ui->btnPipBR->click();
        ui->btnPipBR->click();
        ui->btnSingle1->click();
        ui->btnPipBR->click();
        // The counter goes from 4 to 5 and 6, the single view writes its own 0 without touching
        // it, and the next click continues with 7.
        QCOMPARE(writes(d.sim), (QStringList{"EF := 05", "EF := 06", "EF := 00", "EF := 07"}));
        d = makeCurrent(*window, 19, 1, 45);
        ui->btnPipBR->click();
        ui->btnPipBR->click();
        // After 7 the position wraps to 4, not to 0, so the cycle is 4, 5, 6, 7. The list starts
        // afresh because it belongs to the second device.
        QCOMPARE(writes(d.sim), (QStringList{"EF := 04", "EF := 05"}));
    }

    void keypad_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("write");
        // The layouts go to register EF and the inputs to E2. Inputs are counted from 0, so input
        // 4 writes 03.
        QTest::newRow("single view 1") << "btnSingle1" << "EF := 00";
        QTest::newRow("single view 2") << "btnSingle2" << "EF := 01";
        QTest::newRow("big and small") << "btnBigAndSmall" << "EF := 03";
        QTest::newRow("input 1") << "btnInput1" << "E2 := 00";
        QTest::newRow("input 2") << "btnInput2" << "E2 := 01";
        QTest::newRow("input 3") << "btnInput3" << "E2 := 02";
        QTest::newRow("input 4") << "btnInput4" << "E2 := 03";
        QTest::newRow("swap") << "btnSwap" << "EE := 02";
        QTest::newRow("save: the common commit") << "btnSave" << "F0 := 01";
        QTest::newRow("star") << "btnStar" << "E9 := 01";
    }

    void keypad()
    {
        QFETCH(QString, button);
        QFETCH(QString, write);
        auto* b = window->findChild<QPushButton*>(button);
        QVERIFY(b);
        const SimDevice d = makeCurrent(*window, 14, 1, 53);
        b->click();
        QCOMPARE(writes(d.sim), QStringList{write});
        QCOMPARE(boxes->take(), QStringList());
        // Refused writes show nothing either.
        sim::forceStatus(d.sim, sim::kStatusBadArgument);
        b->click();
        QCOMPARE(boxes->take(), QStringList());
        clearCurrent();
        // Clears away the two earlier clicks, so the empty list below speaks for the click without
        // a current device only.
        sim::clearCommandLog(d.sim);
        b->click();
        // Uses commands() and not writes(): without a current device not even a read may go out.
        QCOMPARE(commands(d.sim), QStringList());
    }

    void sideBySide_data()
    {
        QTest::addColumn<int>("variant"); // register 0x78, -1: the read fails
        QTest::addColumn<QString>("write");
        QTest::newRow("variant 0") << 0 << "EF := 02";
        QTest::newRow("variant 1") << 1 << "EF := 02";
        // Layout 21 is 0x15 in the log. Only variant 2 selects it; every other row, the failed
        // read included, falls back to 02.
        QTest::newRow("variant 2: layout 21") << 2 << "EF := 15";
        QTest::newRow("variant 3") << 3 << "EF := 02";
        QTest::newRow("variant unreadable") << -1 << "EF := 02";
    }

    void sideBySide()
    {
        QFETCH(int, variant);
        QFETCH(QString, write);
        const SimDevice d = makeCurrent(*window, 19, 1, 45);
        if (variant < 0)
            sim::failRegisterRead(d.sim, 0x78);
        else
            sim::setRegister(d.sim, 0x78, uint8_t(variant));
        ui->btnSideBySide->click();
        // The order counts: the variant is read at each click before the layout is written, and a
        // failed read still appears in the log.
        QCOMPARE(commands(d.sim), (QStringList{QStringLiteral("read 78"), write}));
    }

    void starFunction()
    {
        const SimDevice d = makeCurrent(*window, 19, 1, 45);
        ui->cbxStarBtnFunc->setCurrentIndex(1);
        // Index -1 means no selection and must write nothing, so two writes are expected from
        // three changes. A combo box reports a change only when the index really differs.
        ui->cbxStarBtnFunc->setCurrentIndex(-1);
        ui->cbxStarBtnFunc->setCurrentIndex(0);
        QCOMPARE(writes(d.sim), (QStringList{"C1 := 01", "C1 := 00"}));
    }

    void hostModes_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QStringList>("writes");
        // Each mode writes both registers, 1E for manual and 26 for the fallback. Auto and plain
        // manual write 26 := 00, so a fallback set earlier does not linger.
        QTest::newRow("auto") << "radioButton_solvekUsbHostAuto" << QStringList{"1E := 00", "26 := 00"};
        QTest::newRow("manual") << "radioButton_solvekUsbHostManual" << QStringList{"1E := 01", "26 := 00"};
        QTest::newRow("manual with fallback") << "radioButton_solvekUsbHostManual_withFallback" << QStringList{"1E := 01", "26 := 01"};
    }

    void hostModes()
    {
        QFETCH(QString, radio);
        QFETCH(QStringList, writes);
        const SimDevice d = makeCurrent(*window, 28, 1, 4);
        auto* button = window->findChild<QRadioButton*>(radio);
        // A radio button already checked still reports its click, and the mode is written again.
        button->setChecked(true);
        button->click();
        // Qualified because the fetched column of the same name hides the helper function.
        QCOMPARE(quorvex::test::writes(d.sim), writes);
    }

    // Lock and GPIN modes are written only when the register holds another value; a failed read
    // counts as another value.
    void writtenOnlyOnChange_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("holds"); // -1: the read fails
        QTest::addColumn<QStringList>("commands");
        // Register 0x02 holds 0 and 1 is wanted, so the read is followed by a write. When it
        // already holds 1 the read is all that is sent.
        QTest::newRow("locked, was unlocked") << "radioButton_lockSolvek" << 0x02 << 0 << QStringList{"read 02", "02 := 01"};
        QTest::newRow("locked, was locked") << "radioButton_lockSolvek" << 0x02 << 1 << QStringList{"read 02"};
        QTest::newRow("locked, unreadable") << "radioButton_lockSolvek" << 0x02 << -1 << QStringList{"read 02", "02 := 01"};
        QTest::newRow("unlocked, was locked") << "radioButton_unlockSolvek" << 0x02 << 1 << QStringList{"read 02", "02 := 00"};
        QTest::newRow("unlocked, was unlocked") << "radioButton_unlockSolvek" << 0x02 << 0 << QStringList{"read 02"};
        // In register 0x24, 0 stands for pulse and 1 for level, so a device on level gets 24 :=
        // 00.
        QTest::newRow("pulse, was level") << "radioButton_gpinToggle" << 0x24 << 1 << QStringList{"read 24", "24 := 00"};
        QTest::newRow("pulse, was pulse") << "radioButton_gpinToggle" << 0x24 << 0 << QStringList{"read 24"};
        QTest::newRow("pulse, unreadable") << "radioButton_gpinToggle" << 0x24 << -1 << QStringList{"read 24", "24 := 00"};
    }

    void writtenOnlyOnChange()
    {
        QFETCH(QString, radio);
        QFETCH(int, reg);
        QFETCH(int, holds);
        QFETCH(QStringList, commands);
        const SimDevice d = makeCurrent(*window, 28, 1, 4);
        if (holds < 0)
            sim::failRegisterRead(d.sim, uint8_t(reg));
        else
            sim::setRegister(d.sim, uint8_t(reg), uint8_t(holds));
        window->findChild<QRadioButton*>(radio)->click();
        QCOMPARE(quorvex::test::commands(d.sim), commands);
        // Neither the failed reads nor the change to pulse may bring up a message.
        QCOMPARE(boxes->take(), QStringList());
    }

    void gpinLevelWarning_data()
    {
        QTest::addColumn<QString>("boardVersion");
        QTest::addColumn<int>("holds");
        QTest::addColumn<bool>("warningFlag");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QStringList>("commands");
        const QStringList write{"read 24", "24 := 01"};
        // The limit lies between 2.0, which still warns, and 2.1, which does not. A text that is
        // no plain version number warns too, whatever it starts with.
        QTest::newRow("2.0") << "2.0" << 0 << true << true << write;
        QTest::newRow("1.5") << "1.5" << 0 << true << true << write;
        QTest::newRow("Not detected") << "Not detected" << 0 << true << true << write;
        QTest::newRow("2.0 with more after it is no version") << "2.0 rev B" << 0 << true << true << write;
        QTest::newRow("2.1") << "2.1" << 0 << true << false << write;
        QTest::newRow("2.10") << "2.10" << 0 << true << false << write;
        // Warning and write are decided separately: the register already holds 1, so only the read
        // is sent, yet the user is still warned.
        QTest::newRow("1.5, already level: warned, nothing written") << "1.5" << 1 << true << true << QStringList{"read 24"};
        // With the flag down the click counts as the program's own and stays silent.
        QTest::newRow("1.5, shown by the page set: no warning") << "1.5" << 1 << false << false << QStringList{"read 24"};
    }

    void gpinLevelWarning()
    {
        QFETCH(QString, boardVersion);
        QFETCH(int, holds);
        QFETCH(bool, warningFlag);
        QFETCH(bool, warned);
        QFETCH(QStringList, commands);
        const SimDevice d = makeCurrent(*window, 28, 1, 4);
        {
            // The text is shared state guarded by infoMutex. The block ends before the click, so
            // the lock is not held while the slot runs.
            std::lock_guard lock(d.host->infoMutex);
            d.host->boardVersionText = boardVersion;
        }
        sim::setRegister(d.sim, 0x24, uint8_t(holds));
        // Set just before the click because it works for one click only: the check at the end
        // finds it raised again, also in the row that lowered it.
        window->gpinLevelWarning = warningFlag;
        ui->radioButton_gpinLevel->click();
        QCOMPARE(quorvex::test::commands(d.sim), commands);
        const QStringList warning{
            QStringLiteral("warning|GPIN Level mode|Please use external power supply when using the GPIN Level mode. ")};
        QCOMPARE(boxes->take(), warned ? warning : QStringList());
        // The user's next click warns again.
        QVERIFY(window->gpinLevelWarning);
    }

    void nothingDuringADeviceOperation_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QStringList>("slotNames");
        // Slots are called by name, so one that is renamed has to be renamed here too, or
        // invokeMethod returns false and the test fails with that name.
        QTest::newRow("keypad") << 14 << 1 << 53
                                << QStringList{"handleSingle1Btn", "handleSingle2Btn", "handleBigAndSmallBtn", "handleSideBySideBtn",
                                               "handlePipBtn", "handleSwapBtn", "handleSaveBtn", "handleStarBtn", "handleInput1Btn",
                                               "handleInput2Btn", "handleInput3Btn", "handleInput4Btn", "SetStarBtnFunc"};
        QTest::newRow("host switch") << 28 << 1 << 4
                                     << QStringList{"solvekHostAutoMode", "solvekHostManualMode", "solvekHostManualModeFallback",
                                                    "solvekUnlockedMode", "solvekLockedMode", "solvekGpinDefault", "solvekGpinLevel",
                                                    "solvekRestoreDefaults"};
    }

    // While a device operation runs (a flash job, an update), the keypad and the switch's modes
    // leave the device alone, though the device stays the current one.
    void nothingDuringADeviceOperation()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QStringList, slotNames);
        const SimDevice d = makeCurrent(*window, uint16_t(product), major, minor);
        // Gives the star function a real selection. With index -1 its slot would have nothing to
        // write, and its silence would prove nothing about the guard.
        ui->cbxStarBtnFunc->setCurrentIndex(2);
        // The selection above may itself have written to the device; that must not count against
        // the guarded calls.
        sim::clearCommandLog(d.sim);
        {
            // The guard lasts to the end of the block. The window lives in this thread, so each
            // slot runs directly inside the loop, while the operation still counts as running.
            const auto guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Programming"));
            QVERIFY(guard);
            for (const QString& name : slotNames)
                QVERIFY2(QMetaObject::invokeMethod(window, qPrintable(name)), qPrintable(name));
        }
        QCOMPARE(commands(d.sim), QStringList());
        QCOMPARE(boxes->take(), QStringList());
    }

    // After a factory restore the pages are built again (to show the switch's modes), once the
    // slot has returned: the rebuild clicks radio buttons whose slots are this page's.
    void factoryRestore()
    {
        const int device = plugAndBuildPages(*window, 28);
        ui->btnSolvekRestore->show();
        // A marker: the label changes only when the pages are built again.
        ui->lblProductIdValue->setText(QStringLiteral("before"));
        sim::clearCommandLog(device);
        ui->btnSolvekRestore->click();
        // Register 25 is written before 1F, and the refused case below relies on this order.
        QCOMPARE(writes(device), (QStringList{"25 := 01", "1F := 01"}));
        QCOMPARE(boxes->take(), QStringList{QStringLiteral("information|Restore|Device restored using factory configuration.")});
        // Still the marker right after the click, so the rebuild did not run inside the slot.
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("before"));
        // Waiting here lets the event loop run the postponed rebuild, which shows product 28 as
        // 0x001C. A third of the remaining time is allowed, so a rebuild that never comes is
        // reported before the test's deadline.
        QTRY_COMPARE_WITH_TIMEOUT(ui->lblProductIdValue->text(), QStringLiteral("0x001C"), quorvex::test::msUntilTestDeadline() / 3);
    }

    void factoryRestoreRefused()
    {
        const SimDevice d = makeCurrent(*window, 28, 1, 4);
        // The first of the two writes is refused, so the restore must end there: 1F stays at 0 and
        // the critical message replaces the success message.
        sim::refuseRegisterWrite(d.sim, 0x25);
        ui->btnSolvekRestore->click();
        QCOMPARE(writes(d.sim), QStringList{"25 := 01"});
        QCOMPARE(sim::registerValue(d.sim, 0x1F), uint8_t(0));
        QCOMPARE(boxes->take(), QStringList{QStringLiteral("critical|Restore|Cannot set factory configuration.")});
    }
};

int main(int argc, char** argv) { return runWindowTest<SwitchingPageTest>(argc, argv); }

#include "tst_switchingpage.moc"
