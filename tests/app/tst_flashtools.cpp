// The administrator's flash, identity, module and switch tools of the window against simulated
// devices: what each tool erases, writes and reads back on each flash layout and what it tells
// the user; that while a tool runs the poll is held, the pages are disabled and nothing else
// reaches a device; and the serial number, identity-record, download-stop, board and switch
// tools.
//
// The window runs in this process in administrator mode with its poll held by the user's pause
// reason, so each test decides when a poll runs. Dialogs answer through GlobalConfig's
// callbacks, which the tests replace after the window installed its own.
#include "windowtest.h"
#include "toolscript.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "platform/volumes.h"
#include "sim/board.h"
#include "sim/fakeusbboot.h"
#include "sim/flash.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "update/bootloaderrecovery.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/updatecheck.h"
#include "update/updatefixture.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace sim = quorvex::sim;
using namespace quorvex::test;

class MainWindowTestAccess {
public:
    QUORVEX_WINDOW_POLL_ACCESS
    static bool userPaused(const MainWindow& w) { return w.pollPause.holds(PollPauseReason::User); }
    static bool paused(const MainWindow& w) { return w.pollPause.paused(); }
};

using Access = MainWindowTestAccess;

namespace {

std::vector<uint8_t> bytes(const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// The command messages a device received (report bytes 2 on: command, length, arguments).
std::vector<QByteArray> messages(int id)
{
    std::vector<QByteArray> out;
    for (const auto& report : sim::commandLog(id))
        out.push_back(QByteArray(reinterpret_cast<const char*>(report.data()) + 2, qsizetype(report.size()) - 2));
    return out;
}

int countCommand(int id, uint8_t command)
{
    int n = 0;
    for (const QByteArray& m : messages(id))
        n += uint8_t(m[0]) == command ? 1 : 0;
    return n;
}

// Flash commands: erase 0x04, write 0x02, read 0x03.
int flashCommands(int id) { return countCommand(id, 0x02) + countCommand(id, 0x03) + countCommand(id, 0x04); }

// Where the layouts put each area, as the device firmware expects them.
struct Place {
    std::vector<int> sectors;
    uint32_t address = 0; // of the header for the video-processor images
};

std::vector<int> range(int first, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back(first + i);
    return v;
}

bool sevenProduct(int product)
{
    return product == 12 || product == 13 || product == 14 || product == 15 || product == 20 || product == 26 || product == 27;
}

Place placeOf(const QString& area, int product, int code)
{
    const bool s7 = code == 0x20;
    if (area == QLatin1String("usb"))
        return {range(0, 3), 0};
    if (area == QLatin1String("vp"))
        return {range(3, s7 ? 29 : sevenProduct(product) ? 24 : 10), 0x30000};
    if (area == QLatin1String("mjpeg"))
        return s7 ? Place{range(32, 29), 0x200000} : Place{range(16, 10), 0x100000};
    // EDID
    return s7 ? Place{{63}, 0x3FEF00} : sevenProduct(product) ? Place{{30}, 0x1E0000} : Place{{15}, 0x0FEF00};
}

uint32_t dataAddress(const QString& area, const Place& place)
{
    return area == QLatin1String("vp") || area == QLatin1String("mjpeg") ? place.address + 0x100 : place.address;
}

// How much a dump reads: the smaller layouts reach 2 MiB, but most products' dumps stop at 1 MiB.
uint32_t readBackSizeOf(int product, int code)
{
    if (code == 0x20)
        return 0x400000;
    if (code == 0x10 || product == 24 || product == 31 || sevenProduct(product))
        return 0x200000;
    return 0x100000;
}

QByteArray fileFor(const QString& area, int size, uint32_t seed)
{
    return area == QLatin1String("usb") ? usbCtrlImage(size, seed) : pattern(size, seed);
}

} // namespace

class FlashToolsTest : public QObject {
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    int fileCounter = 0;

    QString writeTemp(const QByteArray& data, const QString& suffix = QStringLiteral(".bin"))
    {
        const QString path = dir.filePath(QStringLiteral("file%1%2").arg(++fileCounter).arg(suffix));
        writeFile(path, data);
        return path;
    }

    // Plugs the device, fills its flash with a pattern (so that what a tool erases shows) and
    // makes it the window's current device.
    int plugCurrent(int product, int code, bool fill = true)
    {
        sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
        profile.hardwareCode = uint8_t(code);
        const int id = sim::profiles::plugProfile(profile);
        if (fill) {
            static std::map<uint32_t, std::vector<uint8_t>> fills;
            std::vector<uint8_t>& content = fills[sim::flashSize(id)];
            if (content.empty()) {
                content = bytes(pattern(qsizetype(sim::flashSize(id)), 5));
                content[0] = 0x43; // still a startable image
            }
            sim::setFlashContents(id, 0, content);
        }
        Access::poll(*window, true);
        // The update check the plug started ends before the test looks: its "cannot be reached"
        // would otherwise land among the statuses of whichever tool runs first in this process.
        UpdateChecks::waitUntilIdle(untilTestDeadline());
        {
            std::lock_guard lock(script().mutex);
            script().statuses.clear();
        }
        sim::clearCommandLog(id);
        sim::clearFlashStats(id);
        return id;
    }

    QByteArray flash(int id) { return bytesOf(sim::flashContents(id, 0, sim::flashSize(id))); }

    void invoke(const char* slot) { QVERIFY(QMetaObject::invokeMethod(window, slot)); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        window = newToolWindow<Access>();
        QVERIFY(quorvex::test::showAtFirstSize(window));
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init()
    {
        sim::clear();
        Access::holdPoll(*window, true);
        // What this poll may say of the last test's device (its update check ends on a worker
        // whenever it ends) belongs to the last test: the record starts after it.
        Access::poll(*window, true);
        resetScript();
        QCOMPARE(window->ui->cbxDevice->count(), 0);
        GlobalConfig::getInstance().askPackageOnRecovery = false;
    }

    // Program, verify and erase of each area on each layout: what the flash holds afterwards
    // and what the user reads.
    void areas_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("tool");  // program, verify, erase
        QTest::addColumn<QString>("area");  // usb, vp, mjpeg, edid
        QTest::addColumn<bool>("refused");  // "Programming failed. Firmware does not fit the device."

        const QStringList areas{QStringLiteral("usb"), QStringLiteral("vp"), QStringLiteral("mjpeg"), QStringLiteral("edid")};
        struct Layout {
            const char* name;
            int product;
            int code;
        };
        const Layout layouts[] = {
            {"0x20", 4, 0x20}, {"0x10", 4, 0x10}, {"0x08", 4, 0x08}, {"0x08 on 24", 24, 0x08},
            {"code 0x00", 4, 0x00}, {"product 12", 12, 0x10}, {"product 13", 13, 0x08}, {"product 14", 14, 0x00},
            {"product 15", 15, 0x00}, {"product 20", 20, 0x00}, {"product 26", 26, 0x10}, {"product 27", 27, 0x08},
        };
        for (const Layout& l : layouts) {
            for (const QString& tool : {QStringLiteral("program"), QStringLiteral("verify"), QStringLiteral("erase")}) {
                for (const QString& area : areas) {
                    // The USB controller's area is the same on every layout.
                    if (area == QLatin1String("usb") && l.code != 0x20 && l.product != 14)
                        continue;
                    // No MJPEG area: on the seven products without the 4 MiB layout, and on
                    // hardware code 0x08 except on products 24 and 31.
                    const bool refused = area == QLatin1String("mjpeg") && l.code != 0x20
                        && (sevenProduct(l.product) || (l.code == 0x08 && l.product != 24 && l.product != 31));
                    QTest::addRow("%s %s %s", l.name, qPrintable(tool), qPrintable(area)) << l.product << l.code << tool << area << refused;
                }
            }
        }
    }

    void areas()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        QFETCH(QString, tool);
        QFETCH(QString, area);
        QFETCH(bool, refused);
        VirtualClock clock;

        const int id = plugCurrent(product, code);
        const Place place = placeOf(area, product, code);
        const QByteArray file = fileFor(area, area == QLatin1String("edid") ? 256 : 0x345, 17);
        // A verify compares with what a programming left there.
        if (tool == QLatin1String("verify") && !refused)
            sim::setFlashContents(id, dataAddress(area, place), bytes(file));
        const QByteArray before = flash(id);
        sim::clearFlashStats(id);

        const char* slot = nullptr;
        const QString stem = area == QLatin1String("usb") ? QStringLiteral("UsbCtrl")
                           : area == QLatin1String("vp")  ? QStringLiteral("VidProc")
                           : area == QLatin1String("mjpeg") ? QStringLiteral("VidProcMjpeg")
                                                            : QStringLiteral("EDID");
        const QByteArray name = (tool + stem).toLatin1();
        slot = name.constData();
        if (tool != QLatin1String("erase"))
            script().fileAnswers << writeTemp(file);
        invoke(slot);

        const Shown shown = lastStatus();
        std::vector<int> erased;
        std::vector<FlashRegion> regions;
        // Reads the video processor cannot do on hardware code 0x08.
        const bool unreadable = tool == QLatin1String("verify") && code == 0x08 && (area == QLatin1String("vp") || area == QLatin1String("mjpeg"));
        if (refused) {
            QCOMPARE(shown.text, QStringLiteral("Programming failed. Firmware does not fit the device."));
            QCOMPARE(shown.icon, kError);
            QCOMPARE(flashCommands(id), 0);
        } else if (tool == QLatin1String("program")) {
            erased = place.sectors;
            if (area == QLatin1String("vp") || area == QLatin1String("mjpeg"))
                regions = {{place.address, vidProcHeader(file.size())}, {place.address + 0x100, file}};
            else
                regions = {{place.address, file}};
            if (area == QLatin1String("edid"))
                QCOMPARE(shown.text, QStringLiteral("Programming done. Reset device for new EDID to take effect."));
            else
                QVERIFY2(QRegularExpression(QStringLiteral("^Programming done in \\d+ ms\\.$")).match(shown.text).hasMatch(), qPrintable(shown.text));
            QCOMPARE(shown.icon, kOk);
        } else if (tool == QLatin1String("erase")) {
            erased = place.sectors;
            QCOMPARE(shown.text, QStringLiteral("Erase done."));
            QCOMPARE(shown.icon, kOk);
        } else if (unreadable) {
            QCOMPARE(shown.text, QStringLiteral("Reading flash failed."));
            QCOMPARE(shown.icon, kError);
        } else {
            QCOMPARE(shown.text, QStringLiteral("Verify done."));
            QCOMPARE(shown.icon, kOk);
            QCOMPARE(countCommand(id, 0x03), (file.size() + 58) / 59);
        }
        const QString differs = checkFlash(id, before, erased, regions);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QCOMPARE(sim::flashStats(id).erasedSectors, erased);
        // The tool took the loading icon while it worked, then gave its own.
        if (!refused)
            QVERIFY(statusTexts().contains(QString()));
    }

    // What the file dialogs ask, and the folder every choice leaves behind.
    void dialogs_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("program USB") << "programUsbCtrl" << "Select IMG file|*.img";
        QTest::newRow("verify USB") << "verifyUsbCtrl" << "Select IMG file|*.img";
        QTest::newRow("program video processor") << "programVidProc" << "Select bin file|*.bin";
        QTest::newRow("verify video processor") << "verifyVidProc" << "Select IMG file|*.bin";
        QTest::newRow("program MJPEG lists every file") << "programVidProcMjpeg" << "Select bin file| * .bin";
        QTest::newRow("verify MJPEG") << "verifyVidProcMjpeg" << "Select IMG file|*.bin";
        QTest::newRow("program EDID") << "programEDID" << "Select bin file|*.bin";
        QTest::newRow("custom EDID") << "ProgramCustomEdid" << "Select bin file|*.bin";
        QTest::newRow("verify EDID") << "verifyEDID" << "Select IMG file|*.bin";
    }

    void dialogs()
    {
        QFETCH(QString, slot);
        QFETCH(QString, dialog);
        const int id = plugCurrent(4, 0x20, false);
        QSettings settings(QStringLiteral("QUORVEX"), QStringLiteral("QUORVEX Control App"));
        settings.setValue(QStringLiteral("currDir"), QStringLiteral("/before"));
        settings.sync();

        // Cancelled: nothing happens, the folder stays.
        invoke(slot.toLatin1().constData());
        QCOMPARE(script().fileDialogs, QStringList{dialog});
        QCOMPARE(flashCommands(id), 0);
        QCOMPARE(window->rememberedFolder(), QStringLiteral("/before"));

        // An unreadable file: the program tools say so, the verify tools show the error icon.
        const QString missing = dir.filePath(QStringLiteral("sub/missing.bin"));
        script().fileAnswers << missing;
        invoke(slot.toLatin1().constData());
        QCOMPARE(window->rememberedFolder(), dir.filePath(QStringLiteral("sub")));
        QCOMPARE(flashCommands(id), 0);
        if (slot.startsWith(QLatin1String("verify"))) {
            QVERIFY2(statusTexts().isEmpty(), qPrintable(statusTexts().join(QLatin1Char('|'))));
            QVERIFY(!window->ui->imgLblProgStat->isHidden());
        } else {
            const QString expected = slot.contains(QLatin1String("Mjpeg"))  ? QStringLiteral("Error while reading MJPEG video processor file")
                                   : slot.contains(QLatin1String("VidProc")) ? QStringLiteral("Error while reading video processor file")
                                   : slot.contains(QLatin1String("Usb"))     ? QStringLiteral("Error while reading usb firmware file")
                                                                              : QStringLiteral("Error while reading EDID file");
            QCOMPARE(lastStatus().text, expected);
            QCOMPARE(lastStatus().icon, kError);
        }
    }

    // The USB controller's image: its size and first byte decide before anything is erased.
    void usbControllerImage_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("erased");
        QTest::newRow("0x30000 bytes starting with 0x43") << usbCtrlImage(0x30000, 3) << QString() << true << true;
        QByteArray other = pattern(0x400, 3);
        other[0] = char(0x63);
        QTest::newRow("first byte 0x63") << other << "Bad binary file. Programming failed." << false << false;
        QTest::newRow("empty file") << QByteArray() << "Programming failed." << false << true;
    }

    void usbControllerImage()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, text);
        QFETCH(bool, written);
        QFETCH(bool, erased);
        VirtualClock clock;
        const int id = plugCurrent(4, 0x20);
        const QByteArray before = flash(id);
        script().fileAnswers << writeTemp(image, QStringLiteral(".img"));
        invoke("programUsbCtrl");
        if (text.isEmpty())
            QVERIFY(lastStatus().text.startsWith(QLatin1String("Programming done in ")));
        else
            QCOMPARE(lastStatus().text, text);
        QCOMPARE(lastStatus().icon, written ? kOk : kError);
        const QString differs = checkFlash(id, before, erased ? range(0, 3) : std::vector<int>{},
                                           written ? std::vector<FlashRegion>{{0, image}} : std::vector<FlashRegion>{});
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    // A chosen file is read only when it is a regular file of its own no larger than the area
    // it is meant for: a device, a FIFO, a link or a (sparse) giant is refused before a byte of
    // it is read or anything is sent, with the reason in the status line.
    void refusedFiles_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text"); // %1: the file's name

        const QString usb = QStringLiteral("Error while reading usb firmware file. ");
        const QString vp = QStringLiteral("Error while reading video processor file. ");
        const QString mjpeg = QStringLiteral("Error while reading MJPEG video processor file. ");
        const QString edid = QStringLiteral("Error while reading EDID file. ");
        const QString device = QStringLiteral("Refused the file: %1 is not a regular file");
        const QString link = QStringLiteral("Refused the file: %1 is a symbolic link to a file outside its folder");
        const auto large = [](int limit) {
            return QStringLiteral("Refused the file: %1 is larger than the ") + QString::number(limit) + QStringLiteral(" bytes it may have");
        };
        QTest::newRow("program USB, /dev/zero") << "programUsbCtrl" << "zero" << usb + device;
        QTest::newRow("verify USB, /dev/zero") << "verifyUsbCtrl" << "zero" << device;
        QTest::newRow("verify EDID, a FIFO") << "verifyEDID" << "fifo" << device;
        QTest::newRow("program EDID, a FIFO") << "programEDID" << "fifo" << edid + device;
        QTest::newRow("program video processor, a link to an image in another folder") << "programVidProc" << "link" << vp + link;
        QTest::newRow("verify MJPEG, a link to an image in another folder") << "verifyVidProcMjpeg" << "link" << link;
        QTest::newRow("program USB, one byte over its area") << "programUsbCtrl" << "0x30001" << usb + large(0x30000);
        QTest::newRow("program MJPEG, sparse 1 GiB") << "programVidProcMjpeg" << "sparse" << mjpeg + large(0x1CFF00);
        QTest::newRow("verify video processor, sparse 1 GiB") << "verifyVidProc" << "sparse" << large(0x1CFF00);
        QTest::newRow("verify EDID, sparse 1 GiB") << "verifyEDID" << "sparse" << large(512);
        // Whatever an EDID file holds, a length other than 256 is a bad EDID.
        QTest::newRow("program EDID, sparse 1 GiB") << "programEDID" << "sparse" << "Bad EDID file size.";
    }

    void refusedFiles()
    {
        QFETCH(QString, slot);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const int id = plugCurrent(4, 0x20, false);

        QString path = dir.filePath(QStringLiteral("%1-%2").arg(kind).arg(++fileCounter));
        if (kind == QLatin1String("zero")) {
            path = QStringLiteral("/dev/zero");
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("link")) {
            // A link followed out of the file's folder could read any of the user's files.
            const QString outside = QDir::tempPath() + QStringLiteral("/outside-%1.bin").arg(fileCounter);
            writeFile(outside, usbCtrlImage(0x100, 1));
            QVERIFY(QFile::link(outside, path));
        } else if (kind == QLatin1String("sparse")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(1) << 30));
        } else {
            writeFile(path, usbCtrlImage(kind.toInt(nullptr, 0), 2));
        }
        script().fileAnswers << path;
        invoke(slot.toLatin1().constData());

        QCOMPARE(lastStatus().text, text.contains(QLatin1String("%1")) ? text.arg(QFileInfo(path).fileName()) : text);
        QCOMPARE(lastStatus().icon, kError);
        QVERIFY(!statusTexts().contains(QString())); // never got as far as working
        QCOMPARE(sim::commandLog(id).size(), size_t(0));
        QVERIFY(!window->deviceOperationRunning());
    }

    // A programming the device did not carry out is a failure, whichever way it failed; only a
    // result of 0 is success.
    void edidProgrammingFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hardware code unreadable") << "code";
        QTest::newRow("device stops answering the write") << "silent";
        QTest::newRow("device refuses the write") << "refused";
    }

    void edidProgrammingFailures()
    {
        QFETCH(QString, how);
        VirtualClock clock;
        const int id = plugCurrent(4, 0x20, false);
        if (how == QLatin1String("code")) {
            sim::failRegisterRead(id, 0x02, sim::kForever);
        } else {
            const bool silent = how == QLatin1String("silent");
            sim::setCommandHook(id, [id, silent](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
                if (report[2] != 0x02)
                    return std::nullopt;
                if (!silent)
                    return sim::kStatusBadArgument;
                sim::injectFault(id, sim::Fault::NoAnswer, sim::kForever);
                return std::nullopt;
            });
        }
        script().fileAnswers << writeTemp(pattern(256, 4));
        invoke("programEDID");
        sim::setCommandHook(id, {});
        sim::clearFaults(id);
        QCOMPARE(lastStatus().text, QStringLiteral("Programming failed."));
        QCOMPARE(lastStatus().icon, kError);
        QVERIFY(!statusTexts().contains(QStringLiteral("Programming done. Reset device for new EDID to take effect.")));
    }

    // Only a 256-byte EDID file is sent; the poll is held only while the device works.
    void edidFileSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("255") << 255;
        QTest::newRow("256") << 256;
        QTest::newRow("257") << 257;
    }

    void edidFileSize()
    {
        QFETCH(int, size);
        VirtualClock clock;
        const int id = plugCurrent(4, 0x20);
        Access::holdPoll(*window, false);
        // Looked at from the window's event loop while the first write waits.
        const std::shared_ptr<CommandHold> hold = holdFirstCommand(id, [](const std::vector<uint8_t>& r) { return r[2] == 0x02; });
        bool pausedWhileWriting = false;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (hold->reached && !hold->released) {
                pausedWhileWriting = !window->devicePollTimer->isActive();
                hold->release();
            }
        });
        sampler.start(0);
        script().fileAnswers << writeTemp(pattern(size, 9));
        invoke("programEDID");
        sampler.stop();
        hold->release();
        QVERIFY2(!hold->waitedOut, kHoldWaitedOut);
        sim::setCommandHook(id, {});
        if (size == 256) {
            QCOMPARE(lastStatus().text, QStringLiteral("Programming done. Reset device for new EDID to take effect."));
            QVERIFY(pausedWhileWriting);
            QCOMPARE(sim::flashContents(id, 0x3FEF00, 256), bytes(pattern(256, 9)));
        } else {
            QCOMPARE(lastStatus().text, QStringLiteral("Bad EDID file size."));
            QCOMPARE(lastStatus().icon, kError);
            QCOMPARE(flashCommands(id), 0);
        }
        QVERIFY(window->devicePollTimer->isActive());
        Access::holdPoll(*window, true);
    }

    void verifyShowsTheFirstDifference()
    {
        VirtualClock clock;
        const int id = plugCurrent(4, 0x20);
        QByteArray file = usbCtrlImage(0x2000, 4);
        file[0x1234] = char(0x0a);
        QByteArray inFlash = file;
        inFlash[0x1234] = char(0xff);
        inFlash[0x1500] = char(0x00); // a later difference is not the one reported
        sim::setFlashContents(id, 0, bytes(inFlash));
        script().fileAnswers << writeTemp(file, QStringLiteral(".img"));
        invoke("verifyUsbCtrl");
        QCOMPARE(lastStatus().text, QStringLiteral("Verify failed. Address 0x1234: Data from EEPROM 0xff != Data from file 0x0a"));
        QCOMPARE(lastStatus().icon, kError);

        // Offsets below 0x10 keep two digits.
        inFlash = file;
        inFlash[3] = char(file[3] ^ 0x01);
        sim::setFlashContents(id, 0, bytes(inFlash));
        script().fileAnswers << writeTemp(file, QStringLiteral(".img"));
        invoke("verifyUsbCtrl");
        QVERIFY2(lastStatus().text.startsWith(QLatin1String("Verify failed. Address 0x03: ")), qPrintable(lastStatus().text));

        // A read-back the device does not answer is no comparison at all.
        sim::injectFault(id, sim::Fault::NoAnswer, sim::kForever);
        script().fileAnswers << writeTemp(file, QStringLiteral(".img"));
        invoke("verifyUsbCtrl");
        QCOMPARE(lastStatus().text, QStringLiteral("Reading flash failed."));
        QCOMPARE(lastStatus().icon, kError);
        sim::clearFaults(id);

        // An empty file compares nothing and reads no flash data.
        sim::clearCommandLog(id);
        script().fileAnswers << writeTemp(QByteArray(), QStringLiteral(".img"));
        invoke("verifyUsbCtrl");
        QCOMPARE(lastStatus().text, QStringLiteral("Verify done."));
        QCOMPARE(countCommand(id, 0x03), 0);
    }

    // A refused erase or write is a failure, whatever the tool.
    void deviceRefusals_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("command"); // refused by the device
        QTest::addColumn<QString>("text");
        QTest::newRow("erase USB, erase refused") << "eraseUsbCtrl" << 0x04 << "Erase failed.";
        QTest::newRow("erase EDID, erase refused") << "eraseEDID" << 0x04 << "Erase failed.";
        QTest::newRow("erase MJPEG, erase refused") << "eraseVidProcMjpeg" << 0x04 << "Erase failed.";
        QTest::newRow("program EDID, write refused") << "programEDID" << 0x02 << "Programming failed.";
        QTest::newRow("program video processor, write refused") << "programVidProc" << 0x02 << "Programming failed.";
        QTest::newRow("program MJPEG, write refused") << "programVidProcMjpeg" << 0x02
                                                      << "Programming failed. Firmware does not fit the device.";
    }

    void deviceRefusals()
    {
        QFETCH(QString, slot);
        QFETCH(int, command);
        QFETCH(QString, text);
        VirtualClock clock;
        const int id = plugCurrent(4, 0x20);
        sim::setCommandHook(id, [command](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (report[2] == command)
                return sim::kStatusBadArgument;
            return std::nullopt;
        });
        if (!slot.startsWith(QLatin1String("erase")))
            script().fileAnswers << writeTemp(pattern(256, 2));
        invoke(slot.toLatin1().constData());
        QCOMPARE(lastStatus().text, text);
        QCOMPARE(lastStatus().icon, kError);
        sim::setCommandHook(id, {});
    }

    // While a tool works (on a thread of its own, the window handling its events meanwhile):
    // the poll is held, every page but Preview, the device bar and the update and Admin actions
    // are disabled, F6, F8, F9 and F10 do nothing and another tool
    // returns without a device command. Everything comes back afterwards, also after a failure.
    void whileAToolRuns_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("the tool succeeds") << false;
        QTest::newRow("the device refuses a write") << true;
    }

    void whileAToolRuns()
    {
        QFETCH(bool, failing);
        VirtualClock clock;
        const int id = plugCurrent(4, 0x20);
        Ui_MainWindow* ui = window->ui;
        ui->tabWidget->setCurrentWidget(ui->tabAdmin);
        Access::holdPoll(*window, false);
        QVERIFY(window->devicePollTimer->isActive());
        // The first flash write waits until the window has been looked at (so the job surely
        // runs meanwhile, whatever the clock); when failing, the 20th write is refused.
        auto writes = std::make_shared<std::atomic<int>>(0);
        auto hold = std::make_shared<CommandHold>();
        sim::setCommandHook(id, [writes, hold, failing](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (report[2] != 0x02)
                return std::nullopt;
            const int write = ++*writes;
            if (write == 1) {
                hold->reached = true;
                hold->wait();
            }
            if (failing && write == 20)
                return sim::kStatusBadArgument;
            return std::nullopt;
        });

        QList<QWidget*> pages;
        for (int i = 0; i < ui->tabWidget->count(); ++i)
            if (ui->tabWidget->widget(i) != ui->tabPreview)
                pages << ui->tabWidget->widget(i);
        // The device bar, and the one tool button beside the firmware versions.
        const QList<QWidget*> deviceBar{ui->cbxDevice, ui->btnPreferedDevice, ui->btnConn, ui->btnRefreshDevice, ui->btnReset,
                                        ui->btnProgCustomEdid};
        QList<QAction*> actions = ui->menuUpdate->actions() + ui->menuAdmin->actions();
        actions.removeIf([](QAction* a) { return a->isSeparator(); });
        const auto enabledStates = [&] {
            QList<bool> states;
            for (QWidget* w : pages + deviceBar)
                states << w->isEnabled();
            for (QAction* a : actions)
                states << a->isEnabled();
            return states;
        };
        const QList<bool> before = enabledStates();
        QVERIFY(before.contains(true));

        // The device commands the other tools and the keys would send: erases, identity-record
        // writes, register writes, video-processor register reads.
        const auto otherWork = [id] {
            return countCommand(id, 0x04) + countCommand(id, 0x00) + countCommand(id, 0x08) + countCommand(id, 0x07);
        };
        bool seen = false;
        bool timerActive = true;
        bool running = false;
        QList<bool> during;
        int otherBefore = 0;
        int otherAfter = 0;
        bool adminAfter = false;
        bool userPaused = true;
        QString screenshot;
        // Runs on the window's own event loop: it runs only if the window keeps handling events
        // while the device works.
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (seen || !hold->reached)
                return;
            seen = true;
            timerActive = window->devicePollTimer->isActive();
            running = window->deviceOperationRunning();
            during = enabledStates();
            QVERIFY(ui->tabPreview->isEnabled());
            otherBefore = otherWork();
            for (const char* slot : {"eraseEDID", "eraseUsbCtrl", "eraseEEPROM", "ToggleFpgaDownload", "ProgSerial"})
                QMetaObject::invokeMethod(window, slot);
            for (Qt::Key key : {Qt::Key_F6, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10})
                QTest::keyClick(window, key);
            otherAfter = otherWork();
            adminAfter = GlobalConfig::getInstance().adminMode;
            userPaused = Access::userPaused(*window);
            QTest::qWait(50); // the loading picture and the progress bar are drawn
            screenshot = saveScreenshot(window, failing ? QStringLiteral("tool-mid-operation-failing") : QStringLiteral("tool-mid-operation"));
            hold->release();
        });
        sampler.start(0);
        script().fileAnswers << writeTemp(pattern(0x20000, 8));
        invoke("programVidProc");
        sampler.stop();
        hold->release();
        QVERIFY2(!hold->waitedOut, kHoldWaitedOut);

        QVERIFY(seen);
        QVERIFY(running);
        QVERIFY(!timerActive);
        QCOMPARE(during, QList<bool>(before.size(), false));
        QCOMPARE(otherAfter, otherBefore);
        QVERIFY(adminAfter);
        QVERIFY(!userPaused);
        for (const QString& text : statusTexts())
            QVERIFY2(!text.startsWith(QLatin1String("Timer ")), qPrintable(text));
        QVERIFY(script().textDialogs.isEmpty());
        qInfo("mid-operation screenshot: %s", qPrintable(screenshot));

        QCOMPARE(lastStatus().text.startsWith(QLatin1String("Programming done in ")), !failing);
        if (failing)
            QCOMPARE(lastStatus().text, QStringLiteral("Programming failed."));
        QVERIFY(!window->deviceOperationRunning());
        QCOMPARE(enabledStates(), before);
        QVERIFY(window->devicePollTimer->isActive());
        QCOMPARE(window->devicePollTimer->interval(), 1000);
        Access::holdPoll(*window, true);
        ui->tabWidget->setCurrentWidget(ui->tabPreview);
        sim::setCommandHook(id, {});
    }

    // The dump holds the flash byte for byte from its start, in the read-back size.
    void dump_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::newRow("0x20: 4 MiB") << 4 << 0x20;
        QTest::newRow("another code: 1 MiB") << 4 << 0x00;
        QTest::newRow("product 14: 2 MiB, with its EDID") << 14 << 0x00;
    }

    void dump()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        const int id = plugCurrent(product, code);
        const QString path = dir.filePath(QStringLiteral("dump-%1.img").arg(QTest::currentDataTag()));
        QFile::remove(path);
        const auto answers = whenShownSave(path);
        invoke("SaveFlashToFile");
        QCOMPARE(lastStatus().text, QStringLiteral("Reading flash done."));
        QCOMPARE(lastStatus().icon, kOk);
        const QByteArray saved = readWholeFile(path);
        QCOMPARE(uint32_t(saved.size()), readBackSizeOf(product, code));
        QVERIFY(saved == flash(id).left(saved.size()));
        QCOMPARE(window->rememberedFolder(), dir.path());
    }

    void dumpFailures()
    {
        VirtualClock clock;
        const int id = plugCurrent(4, 0x00);

        // Cancelled: nothing is read.
        auto answers = whenShownSave(QString());
        invoke("SaveFlashToFile");
        QCOMPARE(flashCommands(id), 0);
        QVERIFY(statusTexts().isEmpty());

        // A place that cannot take the file (its folder is a file): the flash is read, the save
        // fails visibly and the dump is not claimed done.
        const QString notAFolder = writeTemp("a file");
        answers = whenShownSave(notAFolder + QStringLiteral("/dump.img"));
        invoke("SaveFlashToFile");
        QCOMPARE(lastStatus().text, QStringLiteral("Saving flash file failed."));
        QCOMPARE(lastStatus().icon, kError);
        QVERIFY(!statusTexts().contains(QStringLiteral("Reading flash done.")));

        // A read that fails half-way writes no file, and an earlier dump stays as it was.
        const QString path = dir.filePath(QStringLiteral("kept.img"));
        writeFile(path, "earlier dump");
        sim::injectFault(id, sim::Fault::NoAnswer, sim::kForever, 1000);
        answers = whenShownSave(path);
        invoke("SaveFlashToFile");
        QCOMPARE(lastStatus().text, QStringLiteral("Reading flash failed."));
        QCOMPARE(lastStatus().icon, kError);
        QCOMPARE(readWholeFile(path), QByteArray("earlier dump"));
        sim::clearFaults(id);
    }

    // "Program FX3 over SPI": the USB controller's first sector is erased and the device reset,
    // so that it comes back in its USB boot mode; the poll's recovery then asks for a local
    // package instead of downloading one.
    void programOverSpi()
    {
        VirtualClock clock;
        const sim::SimulatedUsbBoot usbBoot;
        const int id = plugCurrent(4, 0x20);
        const QByteArray before = flash(id);
        const int resets = sim::resetCount(id);
        invoke("ProgramWithSPI");
        QVERIFY(GlobalConfig::getInstance().askPackageOnRecovery);
        QCOMPARE(sim::flashStats(id).erasedSectors, std::vector<int>{0});
        QVERIFY(checkFlash(id, before, {0}, {}).isEmpty());
        QCOMPARE(sim::resetCount(id), resets + 1);
        QCOMPARE(sim::busMode(id), sim::BusMode::UsbBoot);

        script().itemAnswer = QStringLiteral("BRIMOLT");
        script().messageAnswer = true;
        Access::poll(*window, true);
        QVERIFY(QUORVEXDeviceManager::getInstance()->deviceInBootloader);
        QVERIFY(BootloaderRecovery::waitUntilIdle(untilTestDeadline()));
        QCOMPARE(script().otherDialogs, (QStringList{QStringLiteral("Device in bootloader mode"), QStringLiteral("Confirm device")}));
        QCOMPARE(script().fileDialogs,
                 QStringList{QStringLiteral("Select update package to unbrick device|Update file (*.ini)")});
        // Nothing was downloaded from a server: the package the user chooses is the one.
        QCOMPARE(sim::busMode(id), sim::BusMode::UsbBoot);
        GlobalConfig::getInstance().askPackageOnRecovery = false;
        sim::unplug(id);
        Access::poll(*window, true);
    }

    void programOverSpiLeavesOtherProductsAlone_data()
    {
        QTest::addColumn<int>("product");
        QTest::newRow("switch") << 28;
        QTest::newRow("RAZEL") << 30;
        QTest::newRow("OSKELT") << 32;
    }

    void programOverSpiLeavesOtherProductsAlone()
    {
        QFETCH(int, product);
        const int id = plugCurrent(product, 0, false);
        const int resets = sim::resetCount(id);
        invoke("ProgramWithSPI");
        QVERIFY(GlobalConfig::getInstance().askPackageOnRecovery);
        QCOMPARE(sim::resetCount(id), resets);
        QCOMPARE(countCommand(id, 0x04), 0);
    }

    // "Program RAM" and "Program SPI flash" only remember the folder, also of an empty answer.
    void bootLoaderButtons()
    {
        const QString file = writeTemp("boot", QStringLiteral(".img"));
        script().fileAnswers << file;
        invoke("ProgramRam");
        QCOMPARE(window->rememberedFolder(), dir.path());
        invoke("ProgramSpiFlash");
        QCOMPARE(window->rememberedFolder(), QString());
        QCOMPARE(script().fileDialogs, (QStringList{QStringLiteral("Select image file|*.img"), QStringLiteral("Select image file|*.img")}));
    }

private:
    // Answers the save dialog of "Save flash to file" (an empty path cancels it) and, when the
    // file exists, the question whether to replace it. The answers stop with the returned timer.
    std::unique_ptr<QTimer> whenShownSave(const QString& path)
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(5);
        QObject::connect(timer.get(), &QTimer::timeout, [path, fileDialogDone = false]() mutable {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible() && fileDialogDone) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
            auto* files = qobject_cast<QFileDialog*>(modal);
            if (!files || !files->isVisible() || fileDialogDone)
                return;
            fileDialogDone = true;
            QVERIFY(files->windowTitle() == QStringLiteral("Save flash file"));
            if (path.isEmpty()) {
                files->reject();
                return;
            }
            if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            // Queued: a question the dialog asks runs an event loop of its own, and a timer does
            // not fire again inside its own slot.
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        timer->start();
        return timer;
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<FlashToolsTest>(argc, argv); }

#include "tst_flashtools.moc"
