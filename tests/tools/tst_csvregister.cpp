// The CSV register table on its own, against simulated devices: loading table files (and
// refusing broken ones), the rows' reads and writes with the commands the device received, "Get
// All" and a reload attempted while a row waits on the device.
#include "tools/csvregister.h"

#include "../device/simhost.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/simulator.h"
#include "testdeadline.h"
#include "toolstesting.h"
#include "update/quorvexdevicemanager.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace sim = quorvex::sim;
using quorvex::test::BoxWatcher;
using quorvex::test::checkReceived;
using quorvex::test::connectHost;
using quorvex::test::fromHex;

namespace {

// The line end is part of the constant, so tests append rows directly. This first line of a file
// is skipped by the table and gives no row, as the "header only" case of loading_data() checks.
const QByteArray kHeader = "Protocol;Device;Register;Address\n";

// The files have fixed names in the temporary folder and are overwritten by the next call with the
// same name. The file closes on return, so the bytes are on disk before the table opens it. When
// it can't be opened the path comes back empty, which the table's chooser then hands on exactly
// like a cancelled dialog.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// Takes the texts from the row's widgets, in the order of the file's columns, so that loading()
// can hold both these and the table's stored texts against one expected list.
QStringList rowText(const DevWidgetRegisters& row)
{
    return {row.protocolLabel->text(), row.deviceNameLabel->text(), row.registerNameLabel->text(), row.addressEdit->text()};
}

// One row of the row table: the file line, the product, the device's state, what the test does
// with the row, and what the device must have received and the row then shows.
struct RowCase {
    const char* name;
    // The simulated product to plug in. It decides which chip an I2C name means: the ADV7619 HDMI
    // row reads chip 7A on product 13 but chip 68 on product 4.
    int product;
    // The row as it stands in the file, without its line end, which loadLines() adds. The leading
    // X is the character that the table drops from the protocol.
    QByteArray line;
    // Set takes the value to write from here, and a CUSTOM row takes its chip address from here on
    // Get.
    QString valueBox; // typed into Value(HEX) before the action
    // Prepares the simulated device after it is plugged in and before the host connects to it.
    // Null when the case needs no state.
    std::function<void(int simDevice)> setup;
    const char* action; // "get", "get twice", "set"
    // Counted from just before the first click, because the log is cleared after connecting. An
    // empty list means that the row must not reach the device.
    QByteArrayList received;
    // Value(HEX) after the action. When an entry is refused or the device reports an error, this
    // is still the text typed before.
    QString shownHex;
    // The stored bits, highest first, with an underscore between the two halves and a blank at the
    // end: 0xA5 gives "1 0 1 0_0 1 0 1 ". The label shows the same unless a read failed with a
    // box; then it shows the error text.
    QString shownBin;
    // The value the table keeps for the row, apart from the edit field. Get fills it; it stays
    // empty in the Set cases, even where the write succeeds.
    QString storedHex;
    QString box; // text of the message box shown, empty for none
};

// Builds the list anew on each call. rows_data() names the cases and passes on just an index, with
// which rows() picks the same case from its own copy, so the order must not depend on anything
// outside this function.
std::vector<RowCase> rowCases()
{
    auto h = [](const char* text) { return fromHex(text); };
    // The inner function copies r and v, since it runs long after this call has returned.
    auto reg = [](uint8_t r, uint8_t v) { return [=](int id) { sim::setRegister(id, r, v); }; };
    // Attaches the chip before filling its memory. Cases without this call have no chip at the
    // address, so their I2C reads fail with a box.
    auto chip = [](uint8_t address, uint8_t r, uint8_t v) {
        return [=](int id) {
            sim::attachI2cDevice(id, address);
            sim::setI2cMemory(id, address, r, {v});
        };
    };
    const QString error = QStringLiteral("Error getting register.");
    const QString writing = QStringLiteral("Error writing register.");
    const QString bad = QStringLiteral("Enter valid hex value from 00 to FF.");
    // In the I2C commands the third byte is the chip and the fourth the register: 01 03 7A 31 01
    // reads register 31 of chip 7A. In the FPGA reads the third byte selects the space, 03 for
    // status and 01 for configuration, while the FPGA writes carry 00 there for both names. A
    // failed FX3 read is the odd one out: it shows 0x-1 and zero bits instead of a box.
    return {
        {"FX3 0x05", 4, "XUSB;FX3;STATUS;10", {}, reg(0x10, 0x05), "get", {h("09 01 10")}, "0x05", "0 0 0 0_0 1 0 1 ", "0x05", {}},
        {"FX3 0xFF", 4, "XUSB;FX3;STATUS;10", {}, reg(0x10, 0xFF), "get", {h("09 01 10")}, "0xFF", "1 1 1 1_1 1 1 1 ", "0xFF", {}},
        {"FX3 0xA5", 4, "XUSB;FX3;STATUS;10", {}, reg(0x10, 0xA5), "get", {h("09 01 10")}, "0xA5", "1 0 1 0_0 1 0 1 ", "0xA5", {}},
        {"FX3 failed read shows 0x-1 without a box", 4, "XUSB;FX3;STATUS;10", {},
         [](int id) { sim::failRegisterRead(id, 0x10); }, "get", {h("09 01 10")}, "0x-1", "0 0 0 0_0 0 0 0 ", "0x-1", {}},
        {"FPGA_STATUS reads the status space", 4, "XVP;FPGA_STATUS;S;20", {},
         [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x20, 0x3C); }, "get", {h("07 05 03 20 01")}, "0x3C",
         "0 0 1 1_1 1 0 0 ", "0x3C", {}},
        {"FPGA_CONFIG reads the configuration space", 4, "XVP;FPGA_CONFIG;C;20", {},
         [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x20, 0x81); }, "get", {h("07 05 01 20 01")}, "0x81",
         "1 0 0 0_0 0 0 1 ", "0x81", {}},
        {"FPGA failed read keeps the texts", 4, "XVP;FPGA_STATUS;S;20", {}, [](int id) { sim::forceStatus(id, sim::kStatusBadArgument); },
         "get", {h("07 05 03 20 01")}, "", "", "", error},
        {"FX3 FPGA_STATUS runs both reads", 4, "XUSB;FX3 FPGA_STATUS;S;10", {},
         [](int id) {
             // The name holds both keywords, so one click reads both places. The two values differ
             // to show which one stays: the FPGA read comes second and its 0x02 replaces the 0x01.
             sim::setRegister(id, 0x10, 0x01);
             sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x10, 0x02);
         },
         "get", {h("09 01 10"), h("07 05 03 10 01")}, "0x02", "0 0 0 0_0 0 1 0 ", "0x02", {}},
        {"ADV7619 HDMI on 13", 13, "XI2C;ADV7619;HDMI_MOD;31", {}, chip(0x7A, 0x31, 0x3C), "get", {h("01 03 7A 31 01")}, "0x3C",
         "0 0 1 1_1 1 0 0 ", "0x3C", {}},
        {"ADV7619 HDMI on 4", 4, "XI2C;ADV7619;HDMI_MOD;31", {}, chip(0x68, 0x31, 0x3C), "get", {h("01 03 68 31 01")}, "0x3C",
         "0 0 1 1_1 1 0 0 ", "0x3C", {}},
        {"ADV7842 on 4 reads chip 0", 4, "XI2C;ADV7842;CP;31", {}, nullptr, "get", {h("01 03 00 31 01")}, "", "", "", error},
        {"CS42L52", 4, "XI2C;CS42L52;ANY;02", {}, chip(0x94, 0x02, 0x7E), "get", {h("01 03 94 02 01")}, "0x7E", "0 1 1 1_1 1 1 0 ",
         "0x7E", {}},
        {"CUSTOM takes its chip from Value(HEX), then from the value read", 4, "XI2C;CUSTOM;R;05", "9A",
         [](int id) {
             // The first Get uses the typed 9A as the chip and reads 3C, which then stands in
             // Value(HEX). The second Get takes that 3C as its chip and reads 11, so both chips
             // must answer at register 05.
             sim::attachI2cDevice(id, 0x9A);
             sim::setI2cMemory(id, 0x9A, 0x05, {0x3C});
             sim::attachI2cDevice(id, 0x3C);
             sim::setI2cMemory(id, 0x3C, 0x05, {0x11});
         },
         "get twice", {h("01 03 9A 05 01"), h("01 03 3C 05 01")}, "0x11", "0 0 0 1_0 0 0 1 ", "0x11", {}},
        {"CUSTOM with a bad chip address", 4, "XI2C;CUSTOM;R;05", "ZZ", nullptr, "get", {}, "ZZ", "", "", bad},
        {"Set writes the USB-controller register", 4, "XUSB;FX3;R;10", "0x5A", nullptr, "set", {h("08 02 10 5A")}, "0x5A", "", "", {}},
        {"Set refused by the device", 4, "XUSB;FX3;R;10", "5A", [](int id) { sim::forceStatus(id, sim::kStatusBadArgument); }, "set",
         {h("08 02 10 5A")}, "5A", "", "", writing},
        {"Set with a value out of range", 4, "XUSB;FX3;R;10", "1FF", nullptr, "set", {}, "1FF", "", "", bad},
        {"FPGA_CONFIG Set writes without a space", 4, "XVP;FPGA_CONFIG;C;10", "5A", nullptr, "set", {h("06 03 00 10 5A")}, "5A", "", "", {}},
        {"FPGA_STATUS Set writes the same way", 4, "XVP;FPGA_STATUS;C;10", "5A", nullptr, "set", {h("06 03 00 10 5A")}, "5A", "", "", {}},
        {"I2C Set only reads and shows the chip", 4, "XI2C;ADV7619;HDMI;31", "22", chip(0x68, 0x31, 0x3C), "set", {h("01 03 68 31 01")},
         "0x68", "", "", {}},
        {"I2C Set on a silent chip", 4, "XI2C;ADV7619;KSV;31", "22", nullptr, "set", {h("01 03 64 31 01")}, "22", "", "", error},
        {"a name without a keyword does nothing", 4, "XUSB;fx3;R;10", {}, nullptr, "get", {}, "", "", "", {}},
    };
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data function, with init() before
// and cleanup() after each run. The tests therefore share no table, device or simulator state, but
// they do share the files in the temporary folder.
class CsvRegisterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set once for the whole run. It is what lets queued calls reach the GUI thread while a
        // device command is pending, on which reloadDuringARead() depends.
        GlobalConfig::getInstance().processEventsHandler = [] { QCoreApplication::processEvents(); };
    }

    void init()
    {
        table = std::make_unique<CSVRegister>();
        table->resize(1000, 600);
        table->show();
        // Waits until the window is really on the screen. The bound is the test's own deadline, so
        // a slow display does not count as a failure.
        QVERIFY(QTest::qWaitForWindowExposed(table.get(), quorvex::test::msUntilTestDeadline()));
    }

    // Runs after failed tests too. The table goes first, then the manager lets go of the device,
    // and the simulator is emptied last, so neither of them is left holding a device that has been
    // cleared away.
    void cleanup()
    {
        table.reset();
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(nullptr);
        sim::clear();
    }

    // Each load replaces the whole table, also when the new file gives no rows.
    void loading_data()
    {
        // Either the bytes of the file or a keyword that loading() turns into a path. "link" and
        // "dangling" are keywords as well: the test makes a link of that name instead of writing
        // the word.
        QTest::addColumn<QByteArray>("content"); // "missing" and "cancel" are not written
        // Expected from isFileLoaded(). It says nothing about the result of openCsvFile(), which
        // is true in all of these cases, the missing file included.
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QList<QStringList>>("rows");

        using Rows = QList<QStringList>;
        QTest::newRow("header only") << kHeader << true << Rows{};
        QTest::newRow("header without line end") << QByteArray("P;D;R;A") << true << Rows{};
        QTest::newRow("empty protocol") << kHeader + ";FX3;;0A" << true << Rows{{"", "FX3", "", "0A"}};
        // The first character goes whatever it is, here the opening quote, which leaves USB and
        // the closing quote. Quotes have no meaning to the parser.
        QTest::newRow("first character of the protocol dropped") << kHeader + "\"USB\";FX3;R;0A\n" << true
                                                                 << Rows{{"USB\"", "FX3", "R", "0A\n"}};
        // An empty line counts as a row of four empty texts, so the rows stay in step with the
        // lines of the file.
        QTest::newRow("an empty line is a row") << kHeader + "\nXUSB;FX3;R;05\n" << true << Rows{{"", "", "", ""}, {"USB", "FX3", "R", "05\n"}};
        QTest::newRow("four fields keep the line end") << kHeader + "XUSB;FX3;STATUS;0A\n" << true << Rows{{"USB", "FX3", "STATUS", "0A\n"}};
        QTest::newRow("CRLF reads as LF") << QByteArray("P;D;R;A\r\nXUSB;FX3;STATUS;0A\r\nXVP;FPGA_STATUS;S;1\r\n") << true
                                          << Rows{{"USB", "FX3", "STATUS", "0A\n"}, {"VP", "FPGA_STATUS", "S", "1\n"}};
        QTest::newRow("an empty CRLF line is a row") << QByteArray("P;D;R;A\r\n\r\nXUSB;FX3;R;05\r\n") << true
                                                    << Rows{{"", "", "", ""}, {"USB", "FX3", "R", "05\n"}};
        QTest::newRow("a CR without LF stays") << kHeader + "XUSB;FX3;R;0A\r" << true << Rows{{"USB", "FX3", "R", "0A\r"}};
        // The line end belongs to the last field of the line. With three fields that is the
        // register name, and the address stays empty; with five or more it falls away together
        // with the ignored fields.
        QTest::newRow("three fields") << kHeader + "XI2C;ADV7619;HDMI\n" << true << Rows{{"I2C", "ADV7619", "HDMI\n", ""}};
        QTest::newRow("further fields ignored") << kHeader + "XUSB;FX3;R;0A;FF;1111\n" << true << Rows{{"USB", "FX3", "R", "0A"}};
        QTest::newRow("BOM in the header") << QByteArray("\xEF\xBB\xBFProtocol;Device\nXUSB;FX3;R;0A") << true << Rows{{"USB", "FX3", "R", "0A"}};
        // The X is dropped and each of the three bytes that are not valid UTF-8 becomes one
        // replacement character. The next line must still parse normally.
        QTest::newRow("a broken line leaves the others") << kHeader + "X\xFF\xFE\xC3;;;;;;;\nXUSB;FX3;R;0A\n" << true
                                                         << Rows{{QStringLiteral("\uFFFD\uFFFD\uFFFD"), "", "", ""}, {"USB", "FX3", "R", "0A\n"}};
        QTest::newRow("markup shown as text") << kHeader + "X<b>b</b>;<img src=\"x.png\">;<i>i</i>;01" << true
                                              << Rows{{"<b>b</b>", "<img src=\"x.png\">", "<i>i</i>", "01"}};
        QTest::newRow("missing file") << QByteArray("missing") << false << Rows{};
        // Kept elsewhere, as users do: the link is followed to the table.
        QTest::newRow("a link to a table") << QByteArray("link") << true << Rows{{"USB", "FX3", "R", "0A\n"}};
        QTest::newRow("a link to nothing") << QByteArray("dangling") << false << Rows{};
        QTest::newRow("cancelled dialog") << QByteArray("cancel") << false << Rows{};
    }

    void loading()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        QFETCH(QList<QStringList>, rows);

        // Two rows are loaded first so that the second load has something to replace. Without
        // them, rows left over from an earlier table would go unnoticed.
        const QString previous = writeFile("previous.csv", kHeader + "XUSB;FX3;A;01\nXUSB;FX3;B;02\n");
        // Stands in for the file dialog: the table calls it for a path, and an empty one means
        // that the user cancelled.
        table->setFileChooser([&] { return previous; });
        QVERIFY(table->openCsvFile());
        QCOMPARE(table->rows().size(), 2);

        QString path;
        if (content == "missing") {
            path = QDir::tempPath() + QStringLiteral("/not-there.csv");
        } else if (content == "link" || content == "dangling") {
            // The dangling link points to a name that no test writes.
            const QString kept = content == "link" ? writeFile("kept.csv", kHeader + "XUSB;FX3;R;0A\n") : QDir::tempPath() + QStringLiteral("/gone.csv");
            path = QDir::tempPath() + QStringLiteral("/%1.csv").arg(QString::fromLatin1(content));
            // QFile::link() does not replace an existing file, so a link left by an earlier run
            // would make it fail. Removing takes away the link itself and not the table it points
            // to.
            QFile::remove(path);
            QVERIFY(QFile::link(kept, path));
        } else if (content != "cancel")
            path = writeFile("table.csv", content);
        table->setFileChooser([&] { return path; });
        // A box would block openCsvFile() in its own event loop. The watcher closes it, so an
        // unexpected box ends as a failed check below and not as a hang.
        BoxWatcher boxes;
        // True means that the load was carried out, not that a file was read. It is false when
        // another operation keeps the table from loading.
        QVERIFY(table->openCsvFile());
        QVERIFY(boxes.shown.empty());
        QCOMPARE(table->isFileLoaded(), loaded);
        // The path is kept even when the file could not be read, and is empty after a cancelled
        // choice.
        QCOMPARE(table->chosenFileName(), path);
        QCOMPARE(table->rows().size(), rows.size());
        QCOMPARE(table->rowTexts().size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rowText(table->rows()[i]), rows[i]);
            const DevDataRegisters& data = table->rowTexts()[i];
            QCOMPARE((QStringList{data.protocol, data.deviceName, data.registerName, data.address}), rows[i]);
            QVERIFY(data.valueHex.isEmpty() && data.valueBin.isEmpty());
            QVERIFY(table->rows()[i].valueHexEdit->text().isEmpty());
            // By default a QLabel guesses the format and would render <b>b</b> as bold, while
            // text() returns the same string either way. That is why the format is checked
            // separately from the texts.
            for (QLabel* label : {table->rows()[i].protocolLabel, table->rows()[i].deviceNameLabel, table->rows()[i].registerNameLabel})
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // The old rows went with the old table.
        QCOMPARE(table->findChildren<QPushButton*>().size(), 3 + 2 * rows.size());
        // A second scroll area would mean that the previous table is still in the window. The
        // button count above serves the same end: three for the window, plus Get and Set for each
        // row.
        QCOMPARE(table->findChildren<QScrollArea*>().size(), 1);
    }

    // Files beyond the table's limits are refused whole, with a message naming the file.
    void oversizedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        // The header comes on top of the full limit, so the file is too large by the header's 33
        // bytes.
        QTest::newRow("over 1 MiB") << kHeader + QByteArray(CSVRegister::kMaxFileBytes, 'x') << "larger than 1048576 bytes";
        QByteArray many = kHeader;
        // The <= makes one row more than allowed, 4097. At 14 bytes a row that is about 57 kB, far
        // below the size limit, so the number of rows alone can cause the refusal.
        for (int i = 0; i <= CSVRegister::kMaxRows; ++i)
            many += "XUSB;FX3;R;01\n";
        QTest::newRow("too many rows") << many << "more than 4096 rows";
    }

    void oversizedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        const QString path = writeFile("big.csv", content);
        table->setFileChooser([&] { return path; });
        BoxWatcher boxes;
        // Still true: the load ran to its end and left an empty table, after the box was answered.
        QVERIFY(table->openCsvFile());
        QCOMPARE(boxes.shown.size(), size_t(1));
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Error"));
        QVERIFY2(boxes.shown[0].text.contains(why) && boxes.shown[0].text.contains(path), qPrintable(boxes.shown[0].text));
        QVERIFY(!table->isFileLoaded());
        QVERIFY(table->rows().isEmpty());
        QVERIFY(table->findChildren<QLineEdit*>().isEmpty());
    }

    // The file dialog itself: cancelled, it leaves an empty table; a chosen file loads.
    void fileDialog()
    {
        const QString path = writeFile("dialog.csv", kHeader + "XUSB;FX3;R;0A\n");
        // The choice comes first and the cancel second, so the second pass shows that cancelling
        // empties a table that had a row.
        for (bool cancel : {false, true}) {
            // The click below does not return while the dialog is open. The timer fires inside the
            // dialog's event loop and acts from there.
            auto* timer = new QTimer(table.get());
            timer->setInterval(5);
            connect(timer, &QTimer::timeout, this, [timer, cancel, path] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible())
                    return;
                // Stops before answering, so that a later tick can't act on the dialog a second
                // time while it closes.
                timer->stop();
                QCOMPARE(dialog->windowTitle(), QStringLiteral("open csv file"));
                QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("csv file(*.csv)")});
                if (cancel) {
                    dialog->reject();
                } else {
                    dialog->selectFile(path);
                    // accept() is protected in QFileDialog but public in QDialog. It is virtual,
                    // so the call through the base class still runs QFileDialog's own version.
                    static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the choice
                }
            });
            timer->start();
            auto* open = table->findChild<QPushButton*>(QStringLiteral("btnOpenCsvFile"));
            QVERIFY(open);
            open->click();
            QCOMPARE(table->rows().size(), cancel ? 0 : 1);
            QCOMPARE(table->isFileLoaded(), !cancel);
            QCOMPARE(table->chosenFileName(), cancel ? QString() : path);
        }
    }

    // Every field that takes an entry reads it the same way; a refused one touches nothing.
    void entries_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0a") << "0a" << true;
        QTest::newRow("0x0A") << "0x0A" << true;
        QTest::newRow("blanks") << " 0A " << true;
        QTest::newRow("1FF") << "1FF" << false;
        QTest::newRow("G1") << "G1" << false;
        QTest::newRow("empty") << "" << false;
    }

    void entries()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        const int id = sim::plug(4);
        // The value sits at 0A while the row is loaded with address 00, so 0x42 can appear only if
        // Get uses the text typed into the address field.
        sim::setRegister(id, 0x0A, 0x42);
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(connectHost(id));
        loadLines({"XUSB;FX3;R;00"});
        sim::clearCommandLog(id);

        table->rows()[0].addressEdit->setText(address);
        BoxWatcher boxes;
        table->rows()[0].getButton->click();
        if (accepted) {
            QVERIFY(boxes.shown.empty());
            const QString mismatch = checkReceived(id, {fromHex("09 01 0A")});
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(table->rows()[0].valueHexEdit->text(), QStringLiteral("0x42"));
        } else {
            QCOMPARE(boxes.shown.size(), size_t(1));
            QCOMPARE(boxes.shown[0].title, QStringLiteral("Bad hex value"));
            QCOMPARE(boxes.shown[0].text, QStringLiteral("Enter valid hex value from 00 to FF."));
            // The entry is checked before anything is sent: 1FF is refused, not cut down to FF.
            QVERIFY(sim::commandLog(id).empty());
            QVERIFY(table->rows()[0].valueHexEdit->text().isEmpty());
        }
    }

    void rows_data()
    {
        QTest::addColumn<int>("row");
        const std::vector<RowCase> cases = rowCases();
        for (size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void rows()
    {
        QFETCH(int, row);
        // Copied, because the vector from rowCases() is gone at the end of this statement.
        const RowCase c = rowCases()[size_t(row)];
        const int id = sim::plug(uint16_t(c.product));
        if (c.setup)
            c.setup(id);
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(connectHost(id));
        loadLines({c.line});
        QCOMPARE(table->rows().size(), 1);
        const DevWidgetRegisters& w = table->rows()[0];
        // Must follow the load, which creates the row with an empty Value(HEX).
        w.valueHexEdit->setText(c.valueBox);
        sim::clearCommandLog(id);

        BoxWatcher boxes;
        const QString action = QString::fromLatin1(c.action);
        // "get twice" starts with the Get button too; its second click follows below.
        QPushButton* button = action == QLatin1String("set") ? w.setButton : w.getButton;
        button->click();
        if (action == QLatin1String("get twice"))
            button->click();

        const QString mismatch = checkReceived(id, c.received);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(w.valueHexEdit->text(), c.shownHex);
        // A read that failed says so on its row too, where the bits would be.
        const bool readFailed = c.box == QLatin1String("Error getting register.");
        QCOMPARE(w.valueBinLabel->text(), readFailed ? c.box : c.shownBin);
        // The stored texts are compared apart from the widgets because they can differ: after a
        // Set the field shows 0x5A and nothing is stored.
        QCOMPARE(table->rowTexts()[0].valueHex, c.storedHex);
        QCOMPARE(table->rowTexts()[0].valueBin, c.shownBin);
        if (c.box.isEmpty()) {
            QVERIFY2(boxes.shown.empty(), qPrintable(boxes.shown.empty() ? QString() : boxes.shown[0].text));
        } else {
            QCOMPARE(boxes.shown.size(), size_t(1));
            QCOMPARE(boxes.shown[0].text, c.box);
        }
    }

    // Without a device the rows' buttons and "Get All" do nothing but give back the stored texts.
    void withoutADevice()
    {
        const int id = sim::plug(4);
        sim::setRegister(id, 0x10, 0x05);
        // A device is needed at first, so that the first row has a stored value to give back
        // later. The second row's name holds no keyword, so it has none.
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(connectHost(id));
        loadLines({"XUSB;FX3;R;10", "XUSB;none;R;11"});
        table->rows()[0].getButton->click();
        QCOMPARE(table->rows()[0].valueHexEdit->text(), QStringLiteral("0x05"));

        QUORVEXDeviceManager::getInstance()->setCurrentDevice(nullptr);
        sim::clearCommandLog(id);
        table->rows()[0].valueHexEdit->setText(QStringLiteral("77"));
        table->rows()[1].valueHexEdit->setText(QStringLiteral("88"));
        table->rows()[0].setButton->click();
        table->rows()[0].getButton->click();
        // The row's own Get leaves the typed 77 alone, although 0x05 is stored. The stored text
        // returns with "Get All" further down.
        QCOMPARE(table->rows()[0].valueHexEdit->text(), QStringLiteral("77"));
        QCOMPARE(table->FindI2cAddress2(0), uint8_t(0));

        table->findChild<QPushButton*>(QStringLiteral("btnClearAllRegisters"))->click();
        QVERIFY(table->rows()[0].valueHexEdit->text().isEmpty());
        QVERIFY(table->rows()[0].valueBinLabel->text().isEmpty());
        // Clearing empties what is shown and keeps what is stored, which is why "Get All" can
        // bring the 0x05 back without a device.
        QCOMPARE(table->rowTexts()[0].valueHex, QStringLiteral("0x05"));

        table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"))->click();
        QCOMPARE(table->rows()[0].valueHexEdit->text(), QStringLiteral("0x05"));
        QCOMPARE(table->rows()[0].valueBinLabel->text(), QStringLiteral("0 0 0 0_0 1 0 1 "));
        QCOMPARE(table->rows()[1].valueHexEdit->text(), QString());
        QVERIFY(sim::commandLog(id).empty());
    }

    // "Get All" reads the rows one after another; rows without a keyword only get their texts.
    void getAll()
    {
        const int id = sim::plug(4);
        sim::setRegister(id, 0x10, 0x05);
        sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x11, 0x06);
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(connectHost(id));
        loadLines({"XUSB;FX3;R;10", "X;;;", "XVP;FPGA_CONFIG;C;11"});
        sim::clearCommandLog(id);
        table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"))->click();
        // The commands come in the order of the rows, with nothing sent for the empty row between
        // them.
        const QString mismatch = checkReceived(id, {fromHex("09 01 10"), fromHex("07 05 01 11 01")});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(table->rows()[0].valueHexEdit->text(), QStringLiteral("0x05"));
        QCOMPARE(table->rows()[2].valueHexEdit->text(), QStringLiteral("0x06"));
        QVERIFY(!table->operationRunning());
    }

    // A reload attempted while a row waits on the device (the event loop runs meanwhile) is
    // refused; the row the read belongs to is still there when the answer comes.
    void reloadDuringARead_data()
    {
        QTest::addColumn<bool>("getAll");
        QTest::newRow("a row's Get") << false;
        QTest::newRow("Get All") << true;
    }

    void reloadDuringARead()
    {
        QFETCH(bool, getAll);
        const int id = sim::plug(4);
        sim::setRegister(id, 0x10, 0x05);
        sim::setRegister(id, 0x11, 0x06);
        auto device = connectHost(id);
        device->bootedProperly = true; // lets the event loop run while the device answers
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(device);
        loadLines({"XUSB;FX3;R;10", "XUSB;FX3;R;11"});
        const QString other = writeFile("other.csv", kHeader + "XUSB;FX3;OTHER;20\n");
        table->setFileChooser([other] { return other; });

        // Runs on the device's exchange thread: the reload goes to the GUI thread, and the
        // device answers only once the GUI thread has tried it.
        std::vector<int> reloads;
        // This counter and the list of results are touched on the GUI thread alone, so they need
        // no lock. The flag after them is set on the exchange thread and is therefore atomic.
        int attempts = 0;
        std::atomic<bool> waitedOut{false};
        CSVRegister* t = table.get();
        sim::setCommandHook(id, [&, t](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
            // Shared, because the queued call may still be waiting when the hook has given up and
            // returned. It must then find a promise that still exists.
            auto tried = std::make_shared<std::promise<void>>();
            std::future<void> done = tried->get_future();
            QMetaObject::invokeMethod(
                t,
                [&, t, tried] {
                    ++attempts;
                    reloads.push_back(t->openCsvFile() ? 1 : 0);
                    tried->set_value();
                },
                Qt::QueuedConnection);
            // Without a bound, a GUI thread that ran no events would wait for the device while the
            // device waits for it.
            if (done.wait_until(quorvex::test::testDeadline()) == std::future_status::timeout)
                waitedOut = true;
            // No status of its own: the simulated device goes on to answer the command normally.
            return std::nullopt;
        });

        if (getAll)
            table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"))->click();
        else
            table->rows()[0].getButton->click();
        // The hook refers to local variables, so it has to be gone before they are.
        sim::setCommandHook(id, nullptr);

        QVERIFY2(!waitedOut, "the GUI thread never tried the reload while the device waited for it");
        // One attempt per command: a single Get sends one, "Get All" over two rows sends two.
        // Every attempt must have been refused, hence the list of zeros.
        QCOMPARE(attempts, getAll ? 2 : 1);
        QCOMPARE(reloads, std::vector<int>(size_t(attempts), 0));
        QCOMPARE(table->rows().size(), 2);
        QCOMPARE(table->rows()[0].registerNameLabel->text(), QStringLiteral("R"));
        QCOMPARE(table->rows()[0].valueHexEdit->text(), QStringLiteral("0x05"));
        QCOMPARE(table->rows()[1].valueHexEdit->text(), getAll ? QStringLiteral("0x06") : QString());
        QVERIFY(!table->operationRunning());
        // Once the reads are over, the reload goes through.
        QVERIFY(table->openCsvFile());
        QCOMPARE(table->rows().size(), 1);
        QCOMPARE(table->rows()[0].registerNameLabel->text(), QStringLiteral("OTHER"));
    }

    // The window's device operation: while another one runs, the rows and "Get All" leave the
    // device alone and a load is refused; "Get All" holds it while it reads.
    void operationGate()
    {
        const int id = sim::plug(4);
        QUORVEXDeviceManager::getInstance()->setCurrentDevice(connectHost(id));
        loadLines({"XUSB;FX3;R;10"});
        bool otherRunning = true;
        bool refuseTheHold = false;
        int holds = 0;
        QString heldFor;
        bool heldDuringRead = false;
        // The first function tells whether the window is busy. The second takes the operation
        // under a name and returns a token, or null when it can't be had. The operation lasts as
        // long as the token lives.
        table->setOperationGate({[&] { return otherRunning || holds > 0; },
                                 [&](const QString& name) -> std::shared_ptr<void> {
                                     if (otherRunning || refuseTheHold || holds > 0)
                                         return nullptr;
                                     heldFor = name;
                                     ++holds;
                                     // The number is just something for the pointer to own. What
                                     // counts is the deleter, which ends the hold when the last
                                     // copy of the token goes.
                                     return std::shared_ptr<void>(new int(0), [&holds](void* p) {
                                         delete static_cast<int*>(p);
                                         --holds;
                                     });
                                 }});
        sim::clearCommandLog(id);
        table->rows()[0].getButton->click();
        table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"))->click();
        QVERIFY(sim::commandLog(id).empty());
        // Refused outright, so the result is false and the row stays, unlike a load that runs and
        // finds no file.
        QVERIFY(!table->openCsvFile());
        QCOMPARE(table->rows().size(), 1);
        // Another operation that took the window between the look and the hold: nothing is
        // read, and the rows are usable again afterwards.
        otherRunning = false;
        // The first function now reports a free window while the second still returns null, which
        // is how a lost race looks to the table.
        refuseTheHold = true;
        table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"))->click();
        QVERIFY(sim::commandLog(id).empty());
        QVERIFY(table->rows()[0].getButton->isEnabled() && table->rows()[0].addressEdit->isEnabled());
        QVERIFY(!table->operationRunning());

        refuseTheHold = false;
        bool rowsOutOfReach = false;
        sim::setCommandHook(id, [&](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
            // The GUI thread waits in the job's event loop meanwhile.
            heldDuringRead = holds == 1;
            rowsOutOfReach = !table->rows()[0].getButton->isEnabled() && !table->rows()[0].addressEdit->isEnabled();
            return std::nullopt;
        });
        table->findChild<QPushButton*>(QStringLiteral("btnGetAllRegisters"))->click();
        sim::setCommandHook(id, nullptr);
        QVERIFY(heldDuringRead);
        QVERIFY(rowsOutOfReach);
        // The rows were out of reach while it read, and are usable again.
        QVERIFY(table->rows()[0].getButton->isEnabled() && table->rows()[0].setButton->isEnabled());
        QCOMPARE(heldFor, QStringLiteral("Get All Registers Values"));
        // The token was released when the reading ended. A token kept any longer would make the
        // load at the end fail.
        QCOMPARE(holds, 0);
        // Exactly one command since the log was cleared, so none of the refused clicks above
        // reached the device.
        QCOMPARE(sim::commandLog(id).size(), size_t(1));
        QVERIFY(table->openCsvFile());
    }

private:
    // Loads a table of these lines under a header.
    void loadLines(const QList<QByteArray>& lines)
    {
        QByteArray content = kHeader;
        for (const QByteArray& line : lines)
            content += line + '\n';
        const QString path = writeFile("rows.csv", content);
        // The path is copied into the chooser because the table keeps it after this function
        // returns; operationGate() loads again through it.
        table->setFileChooser([path] { return path; });
        // A failed QVERIFY leaves just this helper, and the calling test runs on. rows() therefore
        // checks the number of rows before it uses the first one.
        QVERIFY(table->openCsvFile());
    }

    // Made by init() and destroyed by cleanup(), so it is null between tests.
    std::unique_ptr<CSVRegister> table;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // fileDialog() looks for a QFileDialog among Qt's own windows and works it through
    // selectFile() and accept(). A dialog drawn by the platform could not be driven that way.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    CsvRegisterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_csvregister.moc"
