// The window's function keys: administrator mode with the environment variable or the access
// code (a secret setting with no default), test-bench mode, the recovery package prompt, the
// terminal tab, frame-file stepping, the poll toggle, and the keys that do nothing. Each row
// presses its keys on the window and looks at the modes, the status line, the dialogs shown and
// whether the pages were rebuilt.
#include "windowtest.h"

#include "app/adminaccess.h"
#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/secretstore.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <optional>

namespace sim = quorvex::sim;

// The poll entry points the tests go through. Other members, such as frameFiles, frameFileIndex
// and deviceOperationName, the test class reads and writes on the window directly.
class MainWindowTestAccess {
public:
    // A direct call, so the poll has finished when it returns and needs no timer. The tests call
    // it after changing the simulated bus, with rescan set.
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    // Two steps: set records who holds the poll, and applyPollPause brings the timer in line with
    // the reasons held. Without the second the timer would keep its old state.
    static void holdPoll(MainWindow& w, bool held)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
    static bool holds(const MainWindow& w, PollPauseReason reason) { return w.pollPause.holds(reason); }
};

// One row of keys: the first half is the state before the presses, the second half the state
// expected after them. The defaults describe a press that changes nothing, so a row names just
// what differs. The rows use designated initializers, which must follow the declaration order; a
// new field has to be placed, and named in the rows, with that in mind.
struct KeyCase {
    // Pressed in this order, with the state checked after the last one. A row with two presses
    // therefore sees the end state and not the one in between.
    QList<int> keys{};
    bool admin = false;       // administrator mode before the keys
    bool environment = false; // QUORVEX_CONTROL_APP_ADMIN is set
    QString code{};           // the configured access code; empty: none
    // Optional, so that accepting an empty entry and cancelling the dialog stay two different
    // cases.
    std::optional<QString> entry{}; // typed into the dialog; nothing: the dialog is cancelled
    int product = 4;          // 0: no device
    int frameFiles = 0;
    int frameIndex = 0;
    bool operationRunning = false;

    // Not derived from admin: a row that starts in administrator mode and should stay there has to
    // set both.
    bool adminAfter = false;
    int dialogs = 0;
    QString status{};         // the status line ends with it; empty: untouched
    // Observed through the identifier reads in the device's command log, so without a device that
    // part is not checked.
    bool rebuilt = false;
    // Compared in every row, so the default also demands index 0 from the rows that have nothing
    // to do with frames.
    int frameIndexAfter = 0;
    QString played{};         // the frame file played last; empty: none
    bool terminalTab = false;
    bool terminalSsh = false; // the terminal's SSH box shown and checked
    bool testbenchAfter = false;
    bool askPackageAfter = false;
};
// Lets QTest::addColumn and QFETCH carry a KeyCase. The macro specializes a Qt template and so has
// to stand outside any namespace.
Q_DECLARE_METATYPE(KeyCase)

namespace {

using Access = MainWindowTestAccess;

// Put into the status line before the keys. Finding it afterwards shows that nothing was written,
// which an empty line could not tell from an empty text being set.
constexpr const char* kUntouched = "untouched";

// Matches bytes 2 to 4 of a logged report. The size test comes first because index 4 is read: a
// report of four bytes is refused before that.
bool isIdentifierRead(const std::vector<uint8_t>& report)
{
    return report.size() > 4 && report[2] == 0x09 && report[3] == 0x01 && report[4] == 0x60;
}

// Asked anew each time, as a poll may change the answer. After a poll of an empty bus it is null,
// which keys relies on for product 0.
std::shared_ptr<QUORVEXDevice> current()
{
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

// What the access dialog looked like and what was done with it.
struct DialogRecord {
    // Counts the dialogs answered; the fields below are overwritten each time and describe the
    // last one.
    int shown = 0;
    QString title;
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString startText;
};

// Answers every text dialog the window shows while it lives: types the entry and accepts, or
// cancels when there is none. A dialog nobody expected is cancelled too, so a test never hangs.
class DialogAnswerer {
public:
    // The entry is copied into the handler, but the record is held by reference and must outlive
    // this object. The connection ends with the timer, so nothing is written after destruction.
    DialogAnswerer(std::optional<QString> entry, DialogRecord& record)
    {
        // A modal dialog keeps the key press from returning until it is closed. Its own event loop
        // still delivers these timeouts, which is how the answer gets in.
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [entry, &record] {
            // The cast gives null both when no modal widget is up and when it is of another class;
            // the next tick then looks again.
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            ++record.shown;
            record.title = dialog->windowTitle();
            record.label = dialog->labelText();
            record.echo = dialog->textEchoMode();
            // Read before the entry is typed, or the record would hold the test's own text instead
            // of what the dialog opened with.
            record.startText = dialog->textValue();
            // Tests whether there is an entry, not whether it has text: "" is typed and accepted,
            // nullopt rejects.
            if (entry) {
                dialog->setTextValue(*entry);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        timer.start();
    }

private:
    QTimer timer;
};

// sendEvent delivers at once and straight to the window, whatever has the focus. A failing QVERIFY
// leaves this helper only, so the caller must ask whether the test has failed.
void pressKey(QWidget* window, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    // The window keeps every key it gets; none goes on to the base class.
    QVERIFY(press.isAccepted());
}

} // namespace

class HotKeysTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A variable inherited from the shell would let F10 through without a dialog.
        qunsetenv("QUORVEX_CONTROL_APP_ADMIN");
        window = new MainWindow();
        // Held before the window is shown, so that no timer poll mixes with the ones the tests
        // start themselves.
        Access::holdPoll(*window, true);
        QVERIFY(quorvex::test::showAtFirstSize(window));
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        sim::clear();
    }

    // Runs before each row: empties the bus, then polls, so that the window lets go of the
    // previous row's device before the next one is plugged.
    void init()
    {
        sim::clear();
        Access::poll(*window, false, true);
    }

    // Qt Test runs this after each row, also after a failed one. The resets stand here because a
    // failed check leaves keys early, while the window, the configuration and the secret store are
    // shared by all rows.
    void cleanup()
    {
        qunsetenv("QUORVEX_CONTROL_APP_ADMIN");
        SecretStore::remove(QString::fromLatin1(AdminAccess::kSecretKey));
        GlobalConfig& config = GlobalConfig::getInstance();
        config.adminMode = false;
        config.testbenchMode = false;
        config.askPackageOnRecovery = false;
        window->deviceOperationName.clear();
        window->terminalTabAllowed = false;
        window->frameFiles.clear();
        window->frameFileIndex = 0;
        // f9Twice releases this hold, so it is taken again for whatever runs next.
        Access::holdPoll(*window, true);
    }

    void keys_data()
    {
        QTest::addColumn<KeyCase>("c");
        const QList<int> f10 = {Qt::Key_F10};
        const QList<int> f11 = {Qt::Key_F11};
        const QList<int> f5 = {Qt::Key_F5};
        const QList<int> f7 = {Qt::Key_F7};

        // Administrator mode.
        QTest::newRow("F10 with the variable: on without asking")
            << KeyCase{.keys = f10, .environment = true, .adminAfter = true, .rebuilt = true};
        QTest::newRow("F10 with the variable, on: off")
            << KeyCase{.keys = f10, .admin = true, .environment = true, .adminAfter = false, .rebuilt = true};
        // Off, on, off: the row ends where it began, yet the pages must have been rebuilt and the
        // administrator tabs must be hidden.
        QTest::newRow("F10 twice with the variable") << KeyCase{.keys = {Qt::Key_F10, Qt::Key_F10}, .environment = true, .rebuilt = true};
        QTest::newRow("F10, on, no variable: off without asking") << KeyCase{.keys = f10, .admin = true, .rebuilt = true};
        QTest::newRow("F10, right code")
            << KeyCase{.keys = f10, .code = "4711", .entry = "4711", .adminAfter = true, .dialogs = 1, .rebuilt = true};
        // A wrong code is refused without a word: one dialog, the status line untouched, no
        // rebuild.
        QTest::newRow("F10, wrong code") << KeyCase{.keys = f10, .code = "4711", .entry = "4712", .dialogs = 1};
        // The entry is not trimmed: "4711 " is not "4711".
        QTest::newRow("F10, code with a blank") << KeyCase{.keys = f10, .code = "4711", .entry = "4711 ", .dialogs = 1};
        QTest::newRow("F10, empty entry") << KeyCase{.keys = f10, .code = "4711", .entry = "", .dialogs = 1};
        QTest::newRow("F10, cancelled") << KeyCase{.keys = f10, .code = "4711", .entry = std::nullopt, .dialogs = 1};
        // No entry can ever match: the user is told that no code is set, and where it goes.
        const QString noCode = QStringLiteral("/QUORVEX/QUORVEX Control App.secrets (see the README).");
        QTest::newRow("F10, no code set, empty entry") << KeyCase{.keys = f10, .entry = "", .dialogs = 1, .status = noCode};
        QTest::newRow("F10, no code set, any entry") << KeyCase{.keys = f10, .entry = "0000", .dialogs = 1, .status = noCode};
        // The entry equals the stored text and is still refused, with the message for no code: a
        // malformed code counts as none.
        QTest::newRow("F10, malformed code") << KeyCase{.keys = f10, .code = "47a1", .entry = "47a1", .dialogs = 1, .status = noCode};
        QTest::newRow("F10, five-digit code") << KeyCase{.keys = f10, .code = "47110", .entry = "47110", .dialogs = 1, .status = noCode};
        // The variable is set, so the press would otherwise succeed without asking; the running
        // operation is what stops it.
        QTest::newRow("F10 while a device operation runs")
            << KeyCase{.keys = f10, .environment = true, .operationRunning = true, .adminAfter = false};

        // Test-bench mode and the recovery package prompt: reported, no rebuild.
        QTest::newRow("F11 outside administrator mode") << KeyCase{.keys = f11};
        QTest::newRow("F11 in administrator mode")
            << KeyCase{.keys = f11, .admin = true, .adminAfter = true, .status = "Testbench mode enabled.", .testbenchAfter = true};
        // The second press undoes the first, and the status line shows the later message.
        QTest::newRow("F11 twice in administrator mode")
            << KeyCase{.keys = {Qt::Key_F11, Qt::Key_F11}, .admin = true, .adminAfter = true, .status = "Testbench mode disabled."};
        QTest::newRow("F5 outside administrator mode") << KeyCase{.keys = f5};
        QTest::newRow("F5 in administrator mode") << KeyCase{.keys = f5, .admin = true, .adminAfter = true,
                                                             .status = "Will ask for update package in debrick.", .askPackageAfter = true};
        QTest::newRow("F5 twice in administrator mode") << KeyCase{.keys = {Qt::Key_F5, Qt::Key_F5}, .admin = true, .adminAfter = true,
                                                                   .status = "Will not ask for update package in debrick."};

        // The terminal tab.
        QTest::newRow("F7 with PRAVON 21: terminal without SSH") << KeyCase{.keys = f7, .product = 21, .rebuilt = true, .terminalTab = true};
        for (int product : {19, 26, 27})
            QTest::addRow("F7 with product %d: terminal without SSH", product)
                << KeyCase{.keys = f7, .product = product, .rebuilt = true, .terminalTab = true};
        for (int product : {30, 32})
            QTest::addRow("F7 with camera %d: terminal over SSH", product)
                << KeyCase{.keys = f7, .product = product, .rebuilt = true, .terminalTab = true, .terminalSsh = true};
        QTest::newRow("F7 without a device") << KeyCase{.keys = f7, .product = 0};
        // The pages are rebuilt although this product gets no terminal, so tab 3 stays hidden.
        QTest::newRow("F7 with product 4: no terminal") << KeyCase{.keys = f7, .rebuilt = true};
        QTest::newRow("F7 while a device operation runs") << KeyCase{.keys = f7, .product = 21, .operationRunning = true};

        // Frame files.
        QTest::newRow("F1 at file 0 of 3") << KeyCase{.keys = {Qt::Key_F1}, .frameFiles = 3, .frameIndex = 0, .played = "frame0"};
        // Stepping stops at the ends. From index 2 of 3 the next would be 3, past the last file,
        // so the index stays 2 and that file is played again.
        QTest::newRow("F2 at file 2 of 3") << KeyCase{.keys = {Qt::Key_F2}, .frameFiles = 3, .frameIndex = 2, .frameIndexAfter = 2,
                                                      .played = "frame2"};
        QTest::newRow("F2 at file 0 of 3") << KeyCase{.keys = {Qt::Key_F2}, .frameFiles = 3, .frameIndex = 0, .frameIndexAfter = 1,
                                                      .played = "frame1"};
        QTest::newRow("F1 at file 2 of 3") << KeyCase{.keys = {Qt::Key_F1}, .frameFiles = 3, .frameIndex = 2, .frameIndexAfter = 1,
                                                      .played = "frame1"};
        QTest::newRow("F1 on no files") << KeyCase{.keys = {Qt::Key_F1}};
        // An index left over from an earlier list falls back to 0 when there are no files, and
        // nothing is played.
        QTest::newRow("F2 on no files") << KeyCase{.keys = {Qt::Key_F2}, .frameIndex = 3, .frameIndexAfter = 0};

        // Keys without a use.
        QTest::newRow("F3, F4, F12 and a letter") << KeyCase{.keys = {Qt::Key_F3, Qt::Key_F4, Qt::Key_F12, Qt::Key_A}};
        QTest::newRow("F3, F4, F12 in administrator mode")
            << KeyCase{.keys = {Qt::Key_F3, Qt::Key_F4, Qt::Key_F12}, .admin = true, .adminAfter = true};
    }

    // The order matters: mode and secrets, then device and poll, then frame files and the running
    // operation, and last the cleared log and the status marker. What the poll itself does must
    // not count as an effect of the keys.
    void keys()
    {
        QFETCH(KeyCase, c);
        GlobalConfig& config = GlobalConfig::getInstance();
        Ui_MainWindow* ui = window->ui;

        if (c.environment)
            qputenv("QUORVEX_CONTROL_APP_ADMIN", "1");
        if (!c.code.isEmpty())
            QVERIFY(SecretStore::setValue(QString::fromLatin1(AdminAccess::kSecretKey), c.code));
        config.adminMode = c.admin;
        // Stays 0 without a device, which is also how the checks below know that there is no
        // command log to read.
        int device = 0;
        if (c.product != 0)
            device = sim::profiles::plugProduct(uint16_t(c.product));
        Access::poll(*window, false, true);
        QCOMPARE(current() != nullptr, c.product != 0);
        // Hidden at the start, so a visible terminal tab at the end is the work of the keys.
        QVERIFY(!ui->tabWidget->isTabVisible(3));

        for (int i = 0; i < c.frameFiles; ++i)
            window->frameFiles << QDir::tempPath() + QStringLiteral("/missing/frame%1").arg(i);
        window->frameFileIndex = c.frameIndex;
        // A name that is not empty stands for a running operation here; no guard is taken.
        if (c.operationRunning)
            window->deviceOperationName = QStringLiteral("test operation");
        // Drops what the poll sent, so the identifier reads counted below come from the key
        // presses.
        if (device)
            sim::clearCommandLog(device);
        ui->lblStatus->setText(QString::fromLatin1(kUntouched));

        DialogRecord dialog;
        {
            // Lives for the key presses only; the record is declared outside the block because the
            // answerer writes to it by reference.
            DialogAnswerer answerer(c.entry, dialog);
            for (int key : c.keys) {
                pressKey(window, key);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QCoreApplication::processEvents();

        QCOMPARE(bool(config.adminMode), c.adminAfter);
        QCOMPARE(bool(config.testbenchMode), c.testbenchAfter);
        QCOMPARE(bool(config.askPackageOnRecovery), c.askPackageAfter);
        QCOMPARE(dialog.shown, c.dialogs);
        if (dialog.shown > 0) {
            QCOMPARE(dialog.title, QStringLiteral("Admin"));
            QCOMPARE(dialog.label, QStringLiteral("Please enter admin password."));
            QCOMPARE(dialog.echo, QLineEdit::Password);
            QVERIFY(dialog.startText.isEmpty());
        }

        const QString status = ui->lblStatus->text();
        // The colon closes the file name: "/missing/frame1:" cannot be found in a line about
        // frame10.
        if (!c.played.isEmpty())
            QVERIFY2(status.contains(QStringLiteral("/missing/") + c.played + QLatin1Char(':')), qPrintable(status));
        else if (c.status.isEmpty())
            QCOMPARE(status, QString::fromLatin1(kUntouched));
        else
            QVERIFY2(status.endsWith(c.status), qPrintable(status));
        QCOMPARE(window->frameFileIndex, c.frameIndexAfter);

        if (device) {
            int identifierReads = 0;
            for (const auto& report : sim::commandLog(device))
                identifierReads += isIdentifierRead(report) ? 1 : 0;
            // Checked both ways: a rebuild reads at least once, and a row without one must not
            // read at all.
            QCOMPARE(identifierReads > 0, c.rebuilt);
        }
        if (c.rebuilt) {
            // The pages follow the mode at once.
            for (int tab : {4, 5, 6})
                QVERIFY2(ui->tabWidget->isTabVisible(tab) == c.adminAfter, qPrintable(QString::number(tab)));
        }
        QCOMPARE(ui->tabWidget->isTabVisible(3), c.terminalTab);
        if (c.terminalTab) {
            // isHidden asks for the box's own state. isVisible would also be false whenever its
            // tab is not the current one.
            QCOMPARE(!ui->checkBox_terminalSSH->isHidden(), c.terminalSsh);
            QCOMPARE(ui->checkBox_terminalSSH->isChecked(), c.terminalSsh);
        }
    }

    // F9 twice leaves the poll as it was, and never lifts a pause held by someone else (an
    // update about to program the device).
    void f9Twice_data()
    {
        QTest::addColumn<bool>("updatePaused");
        QTest::newRow("poll running") << false;
        QTest::newRow("paused by an update") << true;
    }

    void f9Twice()
    {
        QFETCH(bool, updatePaused);
        GlobalConfig& config = GlobalConfig::getInstance();
        // The fixture's hold is the user's pause, the same one F9 toggles, so it has to go before
        // the test can start from a running poll.
        Access::holdPoll(*window, false);
        if (updatePaused)
            config.enableTimerHandler(false);
        QCOMPARE(window->devicePollTimer->isActive(), !updatePaused);

        pressKey(window, Qt::Key_F9);
        pressKey(window, Qt::Key_F9);
        QCoreApplication::processEvents();

        QVERIFY(!Access::holds(*window, PollPauseReason::User));
        // Two presses set and take back the user's pause; the update's pause must come through
        // both unchanged.
        QCOMPARE(Access::holds(*window, PollPauseReason::UpdateEngine), updatePaused);
        QCOMPARE(window->devicePollTimer->isActive(), !updatePaused);
        if (updatePaused) {
            // One resume is enough to restart the timer, so the presses left no pause behind.
            config.enableTimerHandler(true);
            QVERIFY(window->devicePollTimer->isActive());
        }
    }

    // The access code itself: exactly four decimal digits, compared whole; no code, no match.
    void accessCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("matches");
        QTest::newRow("right") << "0815" << "0815" << true;
        QTest::newRow("one digit off") << "0815" << "0816" << false;
        QTest::newRow("shorter") << "0815" << "081" << false;
        QTest::newRow("longer") << "0815" << "08150" << false;
        QTest::newRow("empty entry") << "0815" << "" << false;
        // Two empty strings are equal, but without a code that must not count as a match.
        QTest::newRow("unset") << "" << "" << false;
        QTest::newRow("unset, digits") << "" << "0000" << false;
        QTest::newRow("letters") << "08a5" << "08a5" << false;
        // Decimal digits of another script: code and entry are equal, and still there is no match,
        // as the digits must be 0 to 9.
        QTest::newRow("other digits") << QString::fromUtf8("٠٨١٥") << QString::fromUtf8("٠٨١٥") << false;
        QTest::newRow("three digits") << "081" << "081" << false;
    }

    void accessCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, entry);
        QFETCH(bool, matches);
        // Without a code nothing is stored; cleanup has removed the one of the row before.
        if (!code.isEmpty())
            QVERIFY(SecretStore::setValue(QString::fromLatin1(AdminAccess::kSecretKey), code));
        QCOMPARE(AdminAccess::codeMatches(entry), matches);
    }

private:
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<HotKeysTest>(argc, argv);
}

#include "tst_hotkeys.moc"
