// The streaming appliances' board console over the device's UART: single lines, reads, file
// transfers, and the installation of the streaming program onto the simulated board, with its
// failures and the names it refuses to type into the board's shell.
#include "flashhelpers.h"
#include "sim/board.h"
#include "update/quorvexupdatepackage.h"
#include "virtualclock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;

namespace {

QByteArray h(const char* hexText) { return fromHex(hexText); }

// The text of a UART write command, empty for any other command.
QByteArray uartText(const QByteArray& message)
{
    // A message shorter than two bytes has no length byte, so it is turned away before that byte
    // is read on the way out.
    if (message.size() < 2 || uint8_t(message[0]) != 0x0A)
        return QByteArray();
    // The length byte counts four bytes in front of the text as well as the text, which itself
    // starts at offset 6. For 0A 08 00 00 00 00 6C 73 0D 0A the length is 8, so 8 - 4 = 4 bytes
    // are taken, "ls\r\n", and any padding after them is left out.
    return message.mid(6, uint8_t(message[1]) - 4);
}

QByteArray uartMessage(const QByteArray& text)
{
    // The inverse of uartText. The length byte is the text size plus the four zero bytes, so
    // "ls\r\n" gets 08 and a full 56-byte text gets 3C. The size is not checked here, so callers
    // pass texts that fit one write.
    return QByteArray("\x0A", 1) + char(text.size() + 4) + QByteArray(4, '\0') + text;
}

// The bytes of a command message that carry meaning (the rest of a report is padding).
QByteArray meaningful(const QByteArray& m)
{
    // The first byte decides how much counts: a UART write says so in its length byte, a register
    // write is command, length, register and value, and a register read is the first three of
    // these. Other commands come back whole, padding included. The message must not be empty,
    // since its first byte is read unasked.
    switch (uint8_t(m[0])) {
    case 0x0A:
        return m.left(2 + uint8_t(m[1]));
    case 0x08:
        return m.left(4);
    case 0x09:
        return m.left(3);
    default:
        return m;
    }
}

// UART writes of exactly this text.
long writesOf(int id, const QByteArray& text)
{
    // The whole text has to match, so a longer line that merely contains the wanted one does not
    // count. Searching the joined text of uartReceived instead would also find matches that span
    // two writes.
    long n = 0;
    for (const QByteArray& m : received(id, 0x0A))
        n += uartText(m) == text ? 1 : 0;
    return n;
}

QByteArray uartReceived(int id) { return bytesOf(sim::uartReceived(id)); }

bool isRegisterFour(const QByteArray& m)
{
    // Both a read (09 01 04) and a write (08 02 04) of register 4 count, so a test can prove that
    // the register was not even looked at.
    return (m.startsWith(h("09 01 04")) || m.startsWith(h("08 02 04")));
}

// An update package on disk, read back through the package reader as the update does.
struct PackageFiles {
    // The defaults make a complete package that installs. Clearing a name leaves that part out of
    // the package, both its line in the ini file and its file on disk. The 3210 bytes of the
    // application take 65 pieces of 50 bytes, the last one of 10, and their count appears
    // literally in the dd line of nameLengthBound.
    QString edidName = QStringLiteral("edid-hdmi.bin");
    QByteArray edid = pattern(256, 1);
    QString appName = QStringLiteral("StreamerApp");
    QByteArray app = pattern(3210, 2);
    QString scriptName = QStringLiteral("StreamerApp.sh");
    QByteArray script = "#!/bin/sh\n# start the streamer\n/home/root/StreamerApp &\n";
};

// Returns null if a file could not be written in full, for example because its name does not suit
// the file system. Otherwise the result may still be a package that was read as invalid, so tests
// that depend on its content check the valid member too.
std::unique_ptr<QUORVEXUpdatePackage> writePackage(const QString& dir, const PackageFiles& f)
{
    // The firmware section has to stay last: the lines that add() appends below for the EDID, the
    // application and the script belong to it.
    QByteArray ini = "[File Version]\nversion=1.0\n"
                     "[Hardware]\nDevice Type=MORGALT\n"
                     "[Device Version]\nUSB Controller=1.40\nVideo Processor=2.1\nSTREAMERAPP=1.2.3\n"
                     "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor=vp.bin\n";
    QMap<QString, QByteArray> files{{QStringLiteral("usb.img"), usbCtrlImage(100, 3)}, {QStringLiteral("vp.bin"), pattern(100, 4)}};
    // Keeps the ini line and the file on disk in step. With an empty name neither is made, so the
    // package has no trace of that part.
    const auto add = [&](const char* key, const QString& name, const QByteArray& data) {
        if (name.isEmpty())
            return;
        ini += QByteArray(key) + '=' + name.toUtf8() + '\n';
        files[name] = data;
    };
    add("EDID", f.edidName, f.edid);
    add("STREAMERAPP", f.appName, f.app);
    add("SCRIPT", f.scriptName, f.script);
    // The map takes a copy of the text, so this has to follow the last add(); a line appended
    // later would not reach the disk.
    files[QStringLiteral("Updater.ini")] = ini;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // The file object lives for one pass of the loop, and its destructor closes and flushes
        // the file. Everything is therefore on disk before the package reader opens the ini file.
        QFile file(dir + QLatin1Char('/') + it.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return nullptr;
    }
    return std::make_unique<QUORVEXUpdatePackage>(dir + QStringLiteral("/Updater.ini"));
}

Plugged plugAppliance(int product, sim::BoardOptions options = {})
{
    // The id from plugging is needed to attach the board. Register 4 starts at 0x05 rather than
    // zero so that tests can see that setting bit 7 (0x85) and clearing it again leave the other
    // bits as they were.
    Plugged p = plugDevice(product, 0x00);
    sim::attachBoard(p.id, options);
    sim::setRegister(p.id, 0x04, 0x05);
    return p;
}

// The shell lines a good installation runs once the shell answered.
QStringList installLines(int deviceId, const PackageFiles& f, bool withEdid)
{
    // The order matters: raw mode without echo comes before the first dd, so that the terminal
    // passes file bytes on unchanged, and is undone after the last one. With bs=1 the count of a
    // dd line is the file size in bytes. The blank at the end of these lines is sent in front of
    // the carriage return and stays in the board's record.
    QStringList lines{QStringLiteral("echo DEVICEID=%1 > StreamerApp.conf").arg(deviceId), QStringLiteral("stty -F /dev/ttymxc0 raw -echo")};
    if (withEdid)
        lines << QStringLiteral("dd count=%1 bs=1 of=EDID_HDMI_INPUT.bin ").arg(f.edid.size());
    // The dd lines name no folder, so the change to /etc/init.d puts the script there and the
    // change back lets the relative chmod and ./StreamerApp find the program. Several lines spell
    // out the default names, so this list fits packages that keep the names StreamerApp and
    // StreamerApp.sh.
    lines << QStringLiteral("dd count=%1 bs=1 of=%2 ").arg(f.app.size()).arg(f.appName) << QStringLiteral("cd /etc/init.d")
          << QStringLiteral("dd count=%1 bs=1 of=%2 ").arg(f.script.size()).arg(f.scriptName) << QStringLiteral("cd /home/root")
          << QStringLiteral("/bin/chmod +x %1").arg(f.appName) << QStringLiteral("/bin/chmod +x /etc/init.d/StreamerApp.sh")
          << QStringLiteral("/usr/sbin/update-rc.d StreamerApp.sh defaults") << QStringLiteral("stty -F /dev/ttymxc0 -raw echo")
          << QStringLiteral("./StreamerApp version") << QStringLiteral("reboot -f");
    return lines;
}

// The board's shell lines after its last "uname -a" (the shell check may take a few).
QStringList linesAfterShellCheck(const sim::Board& board)
{
    // Starting over at each "uname -a" leaves what followed the last one, however many checks the
    // shell needed. Without such a line the whole record is returned.
    QStringList lines;
    for (const std::string& line : board.commands) {
        if (line == "uname -a")
            lines.clear();
        else
            lines << QString::fromStdString(line);
    }
    return lines;
}

QByteArray boardFile(const sim::Board& board, const char* path)
{
    // A file that does not exist and an empty one both give an empty array. Where the difference
    // matters, as for a package without EDID, the test counts the entry in board.files as well.
    const auto it = board.files.find(path);
    return it == board.files.end() ? QByteArray() : bytesOf(it->second);
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The tests plug a simulated device, call one device method and then compare
// its result with the commands the simulator received, the state of the board and what the user
// was told.
class TestConsole : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row too. Checks on the first status or on the number of
    // progress reports rely on starting without anything from an earlier row.
    void init() { Told::install(); }
    // This also runs after a failed check, which leaves the test function early, so the next row
    // does not inherit a plugged device or a forced answer.
    void cleanup() { sim::clear(); }

    void writeModule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArrayList>("messages");

        // 56 bytes is the most that one write takes: the length byte is then 60, or 3C. One more
        // byte is refused outright rather than split over two writes.
        const QString text56 = QString(56, QLatin1Char('x'));
        QTest::newRow("empty") << QString() << false << QByteArrayList{};
        QTest::newRow("ls") << "ls\r\n" << true << QByteArrayList{h("0A 08 00 00 00 00 6C 73 0D 0A")};
        QTest::newRow("56 bytes") << text56 << true << QByteArrayList{uartMessage(text56.toLatin1())};
        QTest::newRow("57 bytes") << QString(57, QLatin1Char('x')) << false << QByteArrayList{};
        // The text ends at its first zero byte, so "ab" is sent and "cd" dropped. The explicit
        // length of 5 gets the zero into the string at all. In the next row the cut leaves
        // nothing, and that is refused like an empty text.
        QTest::newRow("cut at a zero byte") << QString::fromLatin1("ab\0cd", 5) << true << QByteArrayList{uartMessage("ab")};
        QTest::newRow("zero byte first") << QString::fromLatin1("\0cd", 3) << false << QByteArrayList{};
    }

    void writeModule()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        QFETCH(QByteArrayList, messages);
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        QCOMPARE(device->WriteModule(text), result);
        // checkReceived describes the first difference in words and gives an empty string when the
        // commands match, so the text serves as the failure message. For the refused rows the
        // expected list is empty: nothing may have been sent.
        const QString mismatch = checkReceived(id, messages);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void writeModuleRefusedByTheDevice()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        // The device gets the write but answers with status 9, which the method has to report as a
        // failure although the sending itself worked.
        sim::forceStatus(id, 9);
        QVERIFY(!device->WriteModule(QStringLiteral("ls\n")));
    }

    void readModule_data()
    {
        QTest::addColumn<QByteArray>("queued");
        QTest::addColumn<QStringList>("pieces");

        // Finding nothing to read is a success with an empty text. Callers can therefore tell a
        // quiet board from a failed read, and read in a loop until the text is empty.
        QTest::newRow("nothing to read") << QByteArray() << QStringList{QString()};
        QTest::newRow("a prompt") << QByteArray("imx6 login: ") << QStringList{"imx6 login: "};
        // One read brings at most 50 bytes, so 60 queued bytes come as 50 and then 10.
        QTest::newRow("60 bytes in two pieces") << QByteArray(60, 'a') << QStringList{QString(50, 'a'), QString(10, 'a')};
        QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F") << QStringList{QString::fromUtf8("gr\xC3\xBC\xC3\x9F")};
        QTest::newRow("ends at a zero byte") << QByteArray("ab\0cd", 5) << QStringList{"ab"};
    }

    void readModule()
    {
        QFETCH(QByteArray, queued);
        QFETCH(QStringList, pieces);
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        // The length is passed along because one row has a zero byte in its data; a plain C string
        // would end there and the test would prove nothing about the rest.
        sim::queueUartToHost(id, std::string_view(queued.constData(), size_t(queued.size())));
        QByteArrayList messages;
        for (const QString& expected : pieces) {
            // The old content shows that a read replaces the caller's string instead of adding to
            // it, even when nothing was waiting.
            QString piece = QStringLiteral("old");
            QVERIFY(device->ReadModule(&piece));
            QCOMPARE(piece, expected);
            // The request is the same each time: its last byte, 0x32, asks for 50 bytes even when
            // only 10 are left.
            messages << h("0B 05 00 00 00 00 32");
        }
        const QString mismatch = checkReceived(id, messages);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void readModuleFailures()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        // A null target is refused before the device is asked, so no queued text is lost to a read
        // that has nowhere to put it.
        QVERIFY(!device->ReadModule(nullptr));
        QVERIFY(sim::commandLog(id).empty());
        sim::queueUartToHost(id, "text");
        sim::forceStatus(id, 9);
        // On a failed read the caller's string keeps its content; it is not emptied first.
        QString piece = QStringLiteral("kept");
        QVERIFY(!device->ReadModule(&piece));
        QCOMPARE(piece, QStringLiteral("kept"));
    }

    void sendFileByUart_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QList<int>>("pieces");

        // The remote name goes into the dd line when there is one, else the file name does. The
        // line is wrapped as a byte array because Qt Test stores a bare string literal as a
        // QString, which would not match the column's type.
        QTest::newRow("120 bytes under a remote name") << 120 << "edid.bin" << "EDID_HDMI_INPUT.bin"
                                                       << QByteArray("dd count=120 bs=1 of=EDID_HDMI_INPUT.bin \r") << QList<int>{50, 50, 20};
        QTest::newRow("120 bytes under the file name")
            << 120 << "StreamerApp" << "" << QByteArray("dd count=120 bs=1 of=StreamerApp \r") << QList<int>{50, 50, 20};
        QTest::newRow("100 bytes") << 100 << "a.bin" << "" << QByteArray("dd count=100 bs=1 of=a.bin \r") << QList<int>{50, 50};
        // With no data the dd line is still sent, with a count of 0, and no piece follows it.
        QTest::newRow("nothing") << 0 << "empty.bin" << "" << QByteArray("dd count=0 bs=1 of=empty.bin \r") << QList<int>{};
    }

    void sendFileByUart()
    {
        QFETCH(int, size);
        QFETCH(QString, fileName);
        QFETCH(QString, remoteName);
        QFETCH(QByteArray, line);
        QFETCH(QList<int>, pieces);
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        const QByteArray data = pattern(size, 5);
        QVERIFY(device->SendFileByUart(fileName, data, remoteName));

        // The dd line comes first and the data follows in pieces of at most 50 bytes. For 120
        // bytes the pieces start at 0, 50 and 100 and the last holds 20; 100 bytes end exactly
        // with the second piece and no empty one follows.
        QByteArrayList messages{uartMessage(line)};
        int offset = 0;
        for (int n : pieces) {
            messages << uartMessage(data.mid(offset, n));
            offset += n;
        }
        const QString mismatch = checkReceived(id, messages);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // There is a single wait of 500 ms per transfer, whatever the number of pieces, and an
        // empty transfer has it too.
        QCOMPARE(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{500ms}));
        // There is at most one report per piece, so an empty transfer reports nothing, and asking
        // for its last report would read an empty list.
        QVERIFY(Told::progress.size() <= size_t(pieces.size()));
        if (!pieces.isEmpty())
            QCOMPARE(Told::progress.back(), 100);
    }

    // The board's dd waits for the announced count: a piece that did not arrive ends the
    // transfer there instead of sending the rest into a broken file.
    void sendFileStopsAtAFailedPiece()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        sim::forceStatus(id, 9, 1, 2); // the line and one piece pass
        QVERIFY(!device->SendFileByUart(QStringLiteral("a.bin"), pattern(200, 6), QString()));
        // A complete transfer of 200 bytes would be five writes, the line and four pieces. Three
        // means that the second piece failed and was neither repeated nor followed by another.
        QCOMPARE(countCommands(id, 0x0A), 3L);
    }

    void programApplication_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("streamerAppRunning");
        QTest::addColumn<bool>("versionKnown");
        QTest::addColumn<bool>("withEdid");
        QTest::addColumn<int>("deviceId");

        // The device id written to the board's configuration follows from the product: 0 for
        // product 26 and 1 for product 27.
        QTest::newRow("product 26") << 26 << true << false << true << 0;
        QTest::newRow("product 27") << 27 << true << false << true << 1;
        QTest::newRow("product 27 at its login prompt") << 27 << false << false << true << 1;
        QTest::newRow("product 26 without EDID") << 26 << true << false << false << 0;
        // The version the test then gives the device, 1.2.3, equals the one in the package. The
        // install runs in full all the same; the known version changes just its opening.
        QTest::newRow("product 26 with a known StreamerApp version") << 26 << true << true << true << 0;
    }

    // From a package on disk to the files on the board, end to end.
    void programApplication()
    {
        QFETCH(int, product);
        QFETCH(bool, streamerAppRunning);
        QFETCH(bool, versionKnown);
        QFETCH(bool, withEdid);
        QFETCH(int, deviceId);

        VirtualClock clock;
        QTemporaryDir dir;
        PackageFiles files;
        // These 11 bytes and 245 of the pattern make the usual 256. They include zeros, a carriage
        // return, a line feed and 0x04, the end-of-file character of a terminal, so the file
        // arrives intact only if the terminal is in raw mode during the transfer.
        files.edid = QByteArray("\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\r\n\x04", 11) + pattern(245, 1);
        files.app[0] = '\n'; // raw bytes: line ends and zeros reach the file unchanged
        files.app[1] = '\0';
        if (!withEdid)
            files.edidName.clear();
        const auto package = writePackage(dir.path(), files);
        QVERIFY(package && package->valid);
        QCOMPARE(package->streamerAppData, files.app);

        const auto [id, device] = plugAppliance(product, {streamerAppRunning, false});
        if (versionKnown)
            device->streamerAppVersion = {1, 2, 3};
        std::vector<uint8_t> duringTransfers;
        // The callback looks at register 4 in the middle of the transfers, which a check after the
        // call could not do. The id comes from a structured binding, so it is copied into a
        // variable of the lambda's own.
        Told::onProgress = [&, id = id](int) { duringTransfers.push_back(sim::registerValue(id, 0x04)); };

        QVERIFY(device->ProgramApplication(package.get()));

        const sim::Board board = *sim::board(id);
        QCOMPARE(boardFile(board, "/home/root/StreamerApp"), files.app);
        QCOMPARE(boardFile(board, "/etc/init.d/StreamerApp.sh"), files.script);
        // Counting the entry is what shows that no EDID file was made; boardFile would give the
        // same empty result for an empty file.
        QCOMPARE(board.files.count("/home/root/EDID_HDMI_INPUT.bin"), size_t(withEdid ? 1 : 0));
        if (withEdid)
            QCOMPARE(boardFile(board, "/home/root/EDID_HDMI_INPUT.bin"), files.edid);
        QCOMPARE(boardFile(board, "/home/root/StreamerApp.conf"), QStringLiteral("DEVICEID=%1\n").arg(deviceId).toLatin1());
        QCOMPARE(board.services, (std::vector<std::string>{"StreamerApp.sh"}));
        QCOMPARE(board.executable, (std::vector<std::string>{"/home/root/StreamerApp", "/etc/init.d/StreamerApp.sh"}));
        QCOMPARE(linesAfterShellCheck(board), installLines(deviceId, files, withEdid));
        QVERIFY(board.mode == sim::Board::Mode::Rebooted);
        // The echo has to be back before the reboot line is sent, since nothing can be typed into
        // that shell afterwards.
        QVERIFY(board.echoWhenRebooted);

        const QByteArray sent = uartReceived(id);
        // With an unknown version the install begins with one more line, "q\r\n". Both openings
        // then quit twice and end in a bare line feed that asks the board for its prompt.
        const QByteArray opening = versionKnown ? QByteArray("q<QUIT>\r\nq<QUIT>\r\n\n") : QByteArray("q\r\nq<QUIT>\r\nq<QUIT>\r\n\n");
        QVERIFY2(sent.startsWith(opening), sent.left(40).constData());
        QCOMPARE(writesOf(id, "root\n"), 1L);

        // The controller's own UART service was stopped for the transfers only.
        QVERIFY(!duringTransfers.empty());
        // 0x85 is the starting value 0x05 with bit 7 set. The check above that something was
        // recorded matters, because this loop would pass on an empty list.
        for (uint8_t value : duringTransfers)
            QCOMPARE(value, uint8_t(0x85));
        QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x05));

        const auto sleeps = clock.sleeps();
        // The first wait is a full second where the version was unknown and 100 ms where it was
        // known; the last one is the 5 s at the end of the install.
        QCOMPARE(sleeps.front(), std::chrono::nanoseconds(versionKnown ? 100ms : 1s));
        QCOMPARE(sleeps.back(), std::chrono::nanoseconds(5s));
        QCOMPARE(Told::statuses.front().text, QStringLiteral("Programming application..."));
        QCOMPARE(Told::statuses.front().icon, QLatin1String(kStatusIconLoading));
        QCOMPARE(Told::last().text, QStringLiteral("Programming done."));
        QCOMPARE(Told::last().icon, QString());
    }

    // A shell that is already open answers the first line with its prompt: no login is sent
    // and the shell check follows at once.
    void shellAlreadyOpen()
    {
        VirtualClock clock;
        QTemporaryDir dir;
        const auto package = writePackage(dir.path(), PackageFiles());
        const auto [id, device] = plugAppliance(26, {false, false});
        // Logs in by hand, so that the install meets a shell instead of a login prompt.
        QVERIFY(device->WriteModule(QStringLiteral("root\n")));
        QString piece;
        // Reads until an empty text so that no output of this login is left to be taken for an
        // answer to the install's first line.
        while (device->ReadModule(&piece) && !piece.isEmpty()) {
        }
        // Forgets the login typed above; otherwise the count of "root\n" below would be 1 even if
        // the install sent none.
        sim::clearUartReceived(id);
        sim::clearCommandLog(id);

        QVERIFY(device->ProgramApplication(package.get()));
        const QByteArray sent = uartReceived(id);
        QCOMPARE(writesOf(id, "root\n"), 0L);
        QVERIFY2(sent.startsWith("q\r\nq<QUIT>\r\nq<QUIT>\r\n\nuname -a\n"), sent.left(60).constData());
    }

    void silentBoardFails()
    {
        VirtualClock clock;
        QTemporaryDir dir;
        const auto package = writePackage(dir.path(), PackageFiles());
        const auto [id, device] = plugAppliance(27, {true, true});

        QVERIFY(!device->ProgramApplication(package.get()));
        const QByteArray sent = uartReceived(id);
        // A "\r\n" is counted by both terms and drops out, which leaves the bare line feeds. The
        // quit lines end in "\r\n", so what remains is one line feed per attempt and that of the
        // closing stty line.
        QCOMPARE(sent.count("\n") - sent.count("\r\n"), qsizetype(400 + 1)); // 400 attempts, then the echo restore
        QCOMPARE(writesOf(id, "root\n"), 0L);
        QVERIFY(!sent.contains("uname"));
        // The install gave up before the transfers, so register 4 must be neither read nor
        // written, not merely hold its old value at the end.
        for (const QByteArray& m : received(id))
            QVERIFY2(!isRegisterFour(m), qPrintable(hex(m.left(4))));
        QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x05));
        QVERIFY(clock.elapsed() >= std::chrono::nanoseconds(40s));
        QCOMPARE(Told::last().text, QStringLiteral("Application programming failed"));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
        QVERIFY(sim::board(id)->files.empty());
    }

    void failedUartWrite_data()
    {
        QTest::addColumn<bool>("writeError"); // else the device answers the write with an error
        QTest::addColumn<QByteArray>("target"); // the UART write that fails: its text starts so
        QTest::addColumn<int>("skip");          // writes starting so that pass first

        // Both kinds of failure run through the same targets: a report that is lost on the way and
        // one that arrives and is answered with an error.
        for (bool writeError : {true, false}) {
            const char* kind = writeError ? "lost" : "refused";
            const auto row = [&](const char* what, const QByteArray& target, int skip = 0) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(kind), QLatin1String(what)))) << writeError << target << skip;
            };
            row("quit command", "q<QUIT>");
            row("device id line", "echo DEVICEID");
            row("dd line of the EDID", "dd count=256 bs=1 of=EDID_HDMI_INPUT.bin");
            // The pieces are raw file bytes with no text to recognise them by, so an empty target
            // stands for the tenth piece of the application.
            row("piece of StreamerApp", "", 0);
            row("change to /home/root", "cd /home/root");
            row("update-rc.d", "/usr/sbin/update-rc.d");
            row("reboot", "reboot -f");
        }
    }

    // At the first write the board did not get, the install stops: register 4's bit 7 is
    // cleared again if it was set, the board's echo is asked back, and nothing else is sent.
    void failedUartWrite()
    {
        QFETCH(bool, writeError);
        QFETCH(QByteArray, target);
        QFETCH(int, skip);

        VirtualClock clock;
        QTemporaryDir dir;
        PackageFiles files;
        const auto package = writePackage(dir.path(), files);

        // Where the target write falls in a good run.
        const auto good = plugAppliance(26);
        QVERIFY(good.device->ProgramApplication(package.get()));
        const std::vector<QByteArray> goodLog = received(good.id);
        // The index counts all commands, not just UART writes, because the fault is later set by
        // the number of commands to let pass.
        int index = -1, seen = 0;
        bool afterAppLine = false;
        int bitSet = -1, bitCleared = -1;
        for (int i = 0; i < int(goodLog.size()); ++i) {
            const QByteArray& m = goodLog[size_t(i)];
            if (m.startsWith(h("08 02 04")))
                (bitSet < 0 ? bitSet : bitCleared) = i;
            const QByteArray text = uartText(m);
            // Once the target is found the loop still runs on, since the write that clears bit 7
            // may come later in the log.
            if (index >= 0 || text.isEmpty())
                continue;
            if (target.isEmpty()) {
                // The tenth piece of the StreamerApp transfer.
                if (afterAppLine && ++seen == 10)
                    index = i;
                // Set after the test above, so the dd line itself is not counted as the first
                // piece.
                afterAppLine = afterAppLine || text.startsWith("dd count=" + QByteArray::number(files.app.size()));
            } else if (text.startsWith(target) && seen++ == skip) {
                index = i;
            }
        }
        QVERIFY(index > 0 && bitSet > 0 && bitCleared > bitSet);

        const auto bad = plugAppliance(26);
        if (writeError)
            sim::injectFault(bad.id, sim::Fault::WriteError, 1, index);
        else
            sim::forceStatus(bad.id, 9, 1, index);
        QVERIFY(!bad.device->ProgramApplication(package.get()));

        const std::vector<QByteArray> log = received(bad.id);
        const size_t next = size_t(writeError ? index : index + 1); // a lost report never arrived
        QVERIFY(log.size() >= next);
        // The failing run has to match the good one up to the target; otherwise the fault would
        // have hit some other command than the one the row names.
        QVERIFY(std::equal(log.begin(), log.begin() + index, goodLog.begin()));
        QByteArrayList tail;
        for (size_t i = next; i < log.size(); ++i)
            tail << hex(meaningful(log[i]));
        // Register 4 is expected to be touched only if the failure fell between setting and
        // clearing its bit 7. A lost quit command comes before that and leaves just the stty line;
        // a lost piece adds a read and a write of 05 in front of it.
        const bool bitWasSet = index > bitSet && index < bitCleared;
        QByteArrayList expected;
        if (bitWasSet)
            expected << "09 01 04" << "08 02 04 05";
        expected << hex(uartMessage("stty -F /dev/ttymxc0 -raw echo\n"));
        QCOMPARE(tail.join(" | "), expected.join(" | "));

        QCOMPARE(sim::registerValue(bad.id, 0x04) & 0x80, 0);
        QCOMPARE(Told::last().text, QStringLiteral("Application programming failed"));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }

    void unsafeNames_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::newRow("STREAMERAPP with a blank") << "app" << "Streamer App";
        QTest::newRow("STREAMERAPP with a command substitution") << "app" << "StreamerApp$(reboot)";
        QTest::newRow("STREAMERAPP with back quotes") << "app" << "App`id`";
        QTest::newRow("SCRIPT with a pipe") << "script" << "a|b.sh";
        QTest::newRow("SCRIPT with a wildcard") << "script" << "*.sh";
        QTest::newRow("EDID with an ampersand") << "edid" << "edid&x.bin";
        QTest::newRow("EDID with a redirection") << "edid" << "edid>x";
    }

    // A name that is a valid package file name but not safe to type into a shell stops the
    // install before the device hears anything.
    void unsafeNames()
    {
        QFETCH(QString, which);
        QFETCH(QString, name);
        VirtualClock clock;
        QTemporaryDir dir;
        PackageFiles files;
        (which == "app" ? files.appName : which == "script" ? files.scriptName : files.edidName) = name;
        const auto package = writePackage(dir.path(), files);
        QVERIFY(package && package->valid);
        // Shows that the reader passed the name on unchanged, so the refusal below is the
        // install's own decision.
        QCOMPARE(which == "app" ? package->streamerAppFile : which == "script" ? package->scriptFile : package->edidFile, name);

        const auto [id, device] = plugAppliance(27);
        QVERIFY(!device->ProgramApplication(package.get()));
        QVERIFY(sim::commandLog(id).empty());
        QVERIFY(Told::last().text.startsWith(QStringLiteral("Application programming failed")));
        QVERIFY(Told::last().text.contains(name));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }

    // The install's own check holds without the package reader in front of it: a name that
    // only looks safe up to a final line feed, one a command would take for an option, and the
    // parent folder are refused before the device hears anything.
    void namesUnsafeByThemselves_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::newRow("STREAMERAPP ending in a line feed") << "app" << "name\n";
        QTest::newRow("SCRIPT that reads as an option") << "script" << "-x";
        QTest::newRow("EDID that is the parent folder") << "edid" << "..";
        QTest::newRow("STREAMERAPP that is the parent folder") << "app" << "..";
        QTest::newRow("SCRIPT climbing out") << "script" << "a..b";
    }

    void namesUnsafeByThemselves()
    {
        QFETCH(QString, which);
        QFETCH(QString, name);
        VirtualClock clock;
        QUORVEXDevice::ApplicationFiles files;
        // A complete, harmless application is the base of each row, so the name under test is the
        // one reason to refuse.
        files.streamerAppName = QStringLiteral("StreamerApp");
        files.streamerApp = pattern(100, 1);
        if (which == "app") {
            files.streamerAppName = name;
        } else if (which == "script") {
            files.scriptName = name;
            files.script = "echo ok\n";
        } else {
            // The EDID and the script get data along with their name, so the row describes a part
            // that would really be installed.
            files.edidName = name;
            files.edid = pattern(256, 2);
        }
        const auto [id, device] = plugAppliance(27);
        QVERIFY(!device->ProgramApplicationFiles(files));
        QVERIFY(sim::commandLog(id).empty());
        QVERIFY(Told::last().text.startsWith(QStringLiteral("Application programming failed: unsafe file name")));
        QVERIFY(Told::last().text.contains(name));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }

    // A safe name too long for its dd or chmod line would break the install half-way. The
    // STREAMERAPP line "dd count=3210 bs=1 of=<name> \r" fills one 56-byte UART write with a
    // 32-character name.
    void nameLengthBound_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("fits");
        // The fixed text "dd count=3210 bs=1 of=" has 22 characters and " \r" has 2, so 32 more
        // make 56. A name of 33 breaks the dd line but not the chmod line; one of 44 is too long
        // for both, as "/bin/chmod +x " alone adds 14.
        QTest::newRow("STREAMERAPP name at the limit") << 32 << true;
        QTest::newRow("STREAMERAPP name one past the limit") << 33 << false;
        QTest::newRow("STREAMERAPP name of 44 characters") << 44 << false;
    }

    void nameLengthBound()
    {
        QFETCH(int, length);
        QFETCH(bool, fits);
        VirtualClock clock;
        QTemporaryDir dir;
        PackageFiles files;
        files.appName = QString(length, QLatin1Char('a'));
        const auto package = writePackage(dir.path(), files);
        // The package reader has no objection to the long name, so the limit is kept by the
        // install itself.
        QVERIFY(package && package->valid);

        const auto [id, device] = plugAppliance(27);
        QCOMPARE(device->ProgramApplication(package.get()), fits);
        if (!fits) {
            QVERIFY(sim::commandLog(id).empty());
            QCOMPARE(Told::last().text, QStringLiteral("Application programming failed: a file name in the package is too long"));
            return;
        }
        const QByteArray ddLine = QStringLiteral("dd count=3210 bs=1 of=%1 \r").arg(files.appName).toLatin1();
        // Guards the arithmetic of this test: if the size of the sample application changed its
        // number of digits, the row would no longer sit at the limit.
        QCOMPARE(ddLine.size(), 56);
        QCOMPARE(writesOf(id, ddLine), 1L);
        QCOMPARE(boardFile(*sim::board(id), qPrintable(QStringLiteral("/home/root/") + files.appName)), files.app);
        QCOMPARE(Told::last().text, QStringLiteral("Programming done."));
    }

    void refusedWithoutSending()
    {
        VirtualClock clock;
        const auto [id, device] = plugAppliance(26);
        QVERIFY(!device->ProgramApplication(nullptr));

        // Without a name the script's bytes would be typed into the shell.
        QUORVEXDevice::ApplicationFiles files;
        files.streamerAppName = QStringLiteral("StreamerApp");
        files.streamerApp = pattern(100, 1);
        files.script = "reboot -f\n";
        QVERIFY(!device->ProgramApplicationFiles(files));

        // Covers both calls above: neither the missing package nor the unnamed script led to a
        // command.
        QVERIFY(sim::commandLog(id).empty());
    }

    void flashImx6IsNotSupported()
    {
        VirtualClock clock;
        const auto [id, device] = plugAppliance(26);
        // The call fails at once, tells the user so and sends nothing to the device.
        QVERIFY(!device->FlashImx6());
        QVERIFY(sim::commandLog(id).empty());
        QVERIFY(Told::last().text.contains(QStringLiteral("not supported")));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }
};

// Runs the tests with a core application and no GUI. The moc output is included below because the
// class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
