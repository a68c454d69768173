// Frame checksums: the standard CRC-32C, the masking of packed pictures read as zeros, black
// frames, dump files and their names, the checksum-change rate and the stop on a full disk.
#include "media/crcchecker.h"

#include "device/globalconfig.h"
#include "outputcapture.h"
#include "virtualclock.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <isa-l/crc.h>

#include <chrono>

namespace {

// Plain CRC-32C straight from ISA-L over one contiguous buffer: the reference.
uint32_t referenceCrc(const QByteArray& bytes)
{
    // ISA-L's crc32_iscsi starts from the value given and does not invert its result, so the
    // all-ones start and the final inversion of CRC-32C are supplied here. The cast is needed
    // because the function takes a non-const pointer.
    return ~crc32_iscsi(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData())),
                        int(bytes.size()), 0xFFFFFFFFu);
}

// The masking rule applied to a copy of the plane, written out as the rule reads.
QByteArray maskedCopy(QByteArray plane, int width)
{
    const qint64 size = plane.size();
    // Stops at the end of the plane, since the last row may be cut short: with width 64 and 1297
    // bytes the row at 1280 has just 17 bytes, though 64 are to be cleared.
    auto zero = [&](qint64 at, qint64 count) {
        for (qint64 i = at; i < at + count && i < size; ++i)
            plane[i] = 0;
    };
    // A step is two bytes per pixel, also for YUVJ, where it spans two luma rows. For 64x40 YUYV
    // the size is 5120, so steps starting from 1280 to 3840, rows 10 to 30 with both ends
    // included, take the middle rule.
    for (qint64 r = 0; r < size; r += 2 * qint64(width)) {
        if (size / 4 <= r && r <= (3 * size) / 4) {
            // With width 64 this clears bytes 0..15 and 48..63, leaving 16..47 and the right half
            // 64..127. The divisions round down: width 7 clears just bytes 0 and 5, and width 3
            // clears nothing in these rows.
            zero(r, width / 4);
            zero(r + (3 * qint64(width)) / 4, width / 4);
        } else {
            zero(r, width);
        }
    }
    return plane;
}

// The same size and seed give the same bytes on every run, so a failure can be repeated. The
// buffer may start uninitialised because the loop writes each byte.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Chroma is interleaved at half height, so its rows are as wide as the luma rows: 1920x1080 gives
// 2073600 luma and 1036800 chroma bytes.
VideoFrame nv12Frame(int width, int height, char luma, char chroma)
{
    VideoFrame frame;
    frame.format = VideoFrame::NV12;
    frame.width = width;
    frame.height = height;
    frame.plane0 = QByteArray(qsizetype(width) * height, luma);
    frame.plane1 = QByteArray(qsizetype(width) * (height / 2), chroma);
    frame.linesize0 = width;
    frame.linesize1 = width;
    return frame;
}

VideoFrame yuyvFrame(int width, int height, quint32 seed)
{
    VideoFrame frame;
    frame.format = VideoFrame::YUYV;
    frame.width = width;
    frame.height = height;
    frame.plane0 = randomBytes(qsizetype(width) * 2 * height, seed);
    frame.linesize0 = width * 2;
    return frame;
}

// Runs f with the standard output going to a file and returns what it printed.
template <typename F>
QByteArray captureStdout(F&& f)
{
    // The capture has to exist before f runs, or the first output would escape it.
    quorvex::test::OutputCapture output;
    f();
    return output.take();
}

// A square frame of the data row's format and planes (its columns "format", "p0", "p1", "p2").
VideoFrame rowFrame(int side)
{
    // QFETCH reads the current data row by column name, which also works from a helper, but only
    // while a test whose table has these four columns is running. The planes are taken as they are
    // and need not fit the side length; the line sizes keep their defaults.
    QFETCH(int, format);
    QFETCH(QByteArray, p0);
    QFETCH(QByteArray, p1);
    QFETCH(QByteArray, p2);
    VideoFrame frame;
    frame.format = VideoFrame::PixelFormat(format);
    frame.width = side;
    frame.height = side;
    frame.plane0 = p0;
    frame.plane1 = p1;
    frame.plane2 = p2;
    return frame;
}

QStringList statusLines;
void recordStatus(QString text, QString iconPath)
{
    statusLines.append(text + QLatin1Char('|') + iconPath);
}

} // namespace

class TestCrcChecker : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. The reporter sits in the GlobalConfig
    // singleton and the lines in a global list, so clearing the list keeps messages of one test
    // out of the counts of the next.
    void init()
    {
        statusLines.clear();
        GlobalConfig::getInstance().statusReporter = recordStatus;
    }

    void standardCheckValue_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("p0");
        QTest::addColumn<QByteArray>("p1");
        QTest::addColumn<QByteArray>("p2");
        // All three rows hold the same nine bytes, cut as 9, 4+5 and 2+4+3. Equal results show
        // that the checksum runs on from plane to plane in order, rather than being started afresh
        // for each.
        QTest::newRow("NV12 one plane") << int(VideoFrame::NV12) << QByteArray("123456789") << QByteArray() << QByteArray();
        QTest::newRow("NV12 split") << int(VideoFrame::NV12) << QByteArray("1234") << QByteArray("56789") << QByteArray();
        QTest::newRow("I420 split in three") << int(VideoFrame::I420) << QByteArray("12") << QByteArray("3456") << QByteArray("789");
    }
    void standardCheckValue()
    {
        const VideoFrame frame = rowFrame(3);
        uint32_t crc = 0;
        QVERIFY(CrcChecker::calculateCRC(frame, crc));
        // The published check value of CRC-32C for the text "123456789".
        QCOMPARE(crc, 0xE3069283u);
    }

    void zeroRunsFoldedWithoutMemory_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<quint32>("seed");
        // The counts take in zero, lengths just below and at word or block sizes, and 4 MiB. The
        // seed varies the bytes that come before the zeros, so each row starts from its own state.
        for (quint64 count : {0ull, 1ull, 3ull, 4ull, 63ull, 960ull, 3840ull, 100000ull, 1ull << 22})
            QTest::addRow("%llu zeros", count) << count << quint32(count * 7 + 1);
    }
    void zeroRunsFoldedWithoutMemory()
    {
        QFETCH(quint64, count);
        QFETCH(quint32, seed);
        const QByteArray head = randomBytes(37, seed);
        // These are running states without the final inversion. Starting after 37 random bytes
        // makes the zeros continue a checksum in progress; the expected value comes from feeding
        // real zero bytes through the plain update.
        const uint32_t start = quorvex::crc32cUpdate(0xFFFFFFFFu, head.constData(), size_t(head.size()));
        const QByteArray zeros(qsizetype(count), '\0');
        const uint32_t expected = quorvex::crc32cUpdate(start, zeros.constData(), size_t(zeros.size()));
        QCOMPARE(quorvex::crc32cZeros(start, count), expected);
        // ZeroRun is checked for non-empty runs only, while crc32cZeros must also take a count of
        // 0 and return the state unchanged.
        if (count > 0)
            QCOMPARE(quorvex::ZeroRun(count).apply(start), expected);
    }

    void maskedFormatsMatchMaskedCopy_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("planeSize");
        QTest::addColumn<int>("reader");
        struct Row {
            const char* name;
            VideoFrame::PixelFormat format;
            int width;
            int planeSize;
        };
        // The odd sizes aim at rounding and at the end of the plane. With width 1001 the counted
        // runs are 1001 bytes in outer rows and 500 and 1002 in middle ones; the extra 1500 bytes
        // are an outer row with 1001 masked bytes and 499 of its counted run.
        const Row rows[] = {
            {"YUYV 640x480", VideoFrame::YUYV, 640, 640 * 2 * 480},
            {"YUYV 1920x1080", VideoFrame::YUYV, 1920, 1920 * 2 * 1080},
            {"YUYV odd width 7", VideoFrame::YUYV, 7, 8 * 2 * 9},
            {"YUYV width 1", VideoFrame::YUYV, 1, 20},
            {"YUYV width 3, plane not whole rows", VideoFrame::YUYV, 3, 61},
            {"YUYV last row cut short", VideoFrame::YUYV, 64, 64 * 2 * 10 + 17},
            {"YUYV 3840 wide", VideoFrame::YUYV, 3840, 3840 * 2 * 24},
            {"YUYV 1001 wide, runs of three lengths", VideoFrame::YUYV, 1001, 1001 * 2 * 40},
            {"YUYV 1001 wide, cut inside a run", VideoFrame::YUYV, 1001, 1001 * 2 * 40 + 1500},
            {"YUVJ luma 1280x720", VideoFrame::YUVJ, 1280, 1280 * 720},
            {"YUVJ luma odd 101x33", VideoFrame::YUVJ, 101, 101 * 33},
            {"empty plane", VideoFrame::YUYV, 16, 0},
        };
        // Each processor reads the runs one way; both ways are checked here on any processor.
        const std::pair<const char*, quorvex::MaskedRunReader> readers[] = {
            {"by processor", quorvex::MaskedRunReader::ByProcessor},
            {"CRC instruction", quorvex::MaskedRunReader::CrcInstruction},
            {"ISA-L", quorvex::MaskedRunReader::Library},
        };
        for (const Row& row : rows) {
            for (const auto& [readerName, reader] : readers)
                QTest::addRow("%s, %s", row.name, readerName) << int(row.format) << row.width << row.planeSize << int(reader);
        }
    }
    void maskedFormatsMatchMaskedCopy()
    {
        QFETCH(int, format);
        QFETCH(int, width);
        QFETCH(int, planeSize);
        QFETCH(int, reader);
        quorvex::setMaskedRunReader(quorvex::MaskedRunReader(reader));
        VideoFrame frame;
        frame.format = VideoFrame::PixelFormat(format);
        frame.width = width;
        // The height stays 1 whatever the plane holds, because the expected value depends on plane
        // size and width alone; a result that used the height would not match.
        frame.height = 1;
        frame.plane0 = randomBytes(planeSize, quint32(width * 31 + planeSize));
        frame.plane1 = randomBytes(64, 5); // chroma planes never count for masked formats
        const QByteArray before = frame.plane0;
        uint32_t crc = 0;
        const bool computed = CrcChecker::calculateCRC(frame, crc);
        // The chosen reader is global state. It is put back before the first check, since a
        // failing QVERIFY returns at once and would leave the choice to later rows and tests.
        quorvex::setMaskedRunReader(quorvex::MaskedRunReader::ByProcessor);
        QVERIFY(computed);
        QCOMPARE(crc, referenceCrc(maskedCopy(frame.plane0, width)));
        QCOMPARE(frame.plane0, before);
    }

    void maskedPartIgnoredRightHalfCounts_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("byteInRow");
        QTest::addColumn<bool>("changes");
        // 64x40 YUYV: rows of 128 bytes; rows 10..30 are the middle half.
        QTest::newRow("top row, left half") << 0 << 10 << false;
        QTest::newRow("top row, right half") << 0 << 100 << true;
        QTest::newRow("middle row, left quarter") << 20 << 5 << false;
        QTest::newRow("middle row, window W/8..3W/8") << 20 << 30 << true;
        QTest::newRow("middle row, 3W/4..W") << 20 << 50 << false;
        QTest::newRow("middle row, right half") << 20 << 70 << true;
        // Bytes 63 and 64 of an outer row are the last masked and the first counted one, so this
        // pair of rows fixes the border exactly.
        QTest::newRow("bottom row, left half") << 39 << 63 << false;
        QTest::newRow("bottom row, right half") << 39 << 64 << true;
    }
    void maskedPartIgnoredRightHalfCounts()
    {
        QFETCH(int, row);
        QFETCH(int, byteInRow);
        QFETCH(bool, changes);
        VideoFrame a = yuyvFrame(64, 40, 11);
        VideoFrame b = a;
        // Flipping bits with a non-zero pattern changes the byte whatever its value, and a CRC
        // catches every change confined to one byte, so the comparison cannot come out equal by
        // chance. Writing detaches b's plane from a's, which keeps its bytes.
        b.plane0[row * 128 + byteInRow] = char(b.plane0[row * 128 + byteInRow] ^ 0x5A);
        uint32_t crcA = 0, crcB = 0;
        QVERIFY(CrcChecker::calculateCRC(a, crcA));
        QVERIFY(CrcChecker::calculateCRC(b, crcB));
        QCOMPARE(crcA != crcB, changes);
    }

    void equalPlanesEqualChecksums()
    {
        VideoFrame a = nv12Frame(64, 32, 40, 100);
        VideoFrame b = nv12Frame(64, 32, 40, 100);
        // Different start values, so that the checksums can only agree if both calls wrote them.
        uint32_t crcA = 1, crcB = 2;
        QVERIFY(CrcChecker::calculateCRC(a, crcA));
        QVERIFY(CrcChecker::calculateCRC(b, crcB));
        QCOMPARE(crcA, crcB);
        // One step in one chroma byte must show: NV12 counts its second plane, unlike the masked
        // formats.
        b.plane1[7] = 101;
        QVERIFY(CrcChecker::calculateCRC(b, crcB));
        QVERIFY(crcA != crcB);
    }

    void uncomputableFramesLeaveCrc_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("width");
        QTest::newRow("None") << int(VideoFrame::None) << 64;
        QTest::newRow("format 5") << 5 << 64;
        QTest::newRow("format -1") << -1 << 64;
        QTest::newRow("YUYV without width") << int(VideoFrame::YUYV) << 0;
        QTest::newRow("YUVJ with negative width") << int(VideoFrame::YUVJ) << -8;
    }
    void uncomputableFramesLeaveCrc()
    {
        QFETCH(int, format);
        QFETCH(int, width);
        VideoFrame frame;
        frame.format = VideoFrame::PixelFormat(format);
        frame.width = width;
        frame.height = 4;
        frame.plane0 = QByteArray(256, 'x');
        // An arbitrary start value that has to survive: on failure calculateCRC returns false and
        // leaves the caller's variable alone.
        uint32_t crc = 0x12345678u;
        QVERIFY(!CrcChecker::calculateCRC(frame, crc));
        QCOMPARE(crc, 0x12345678u);
    }

    void blackFrames_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("p0");
        QTest::addColumn<QByteArray>("p1");
        QTest::addColumn<QByteArray>("p2");
        QTest::addColumn<bool>("black");
        QTest::addColumn<QByteArray>("printed");
        const QByteArray luma(64, 16);
        QByteArray chroma(16, char(128));
        // One chroma byte of 129 is still accepted as black, while 130 (0x82) is not. As a signed
        // char 130 is 130 - 256 = -126, the value that the plane 1 row expects to be printed.
        chroma[3] = char(129);
        QByteArray badChroma = chroma;
        badChroma[5] = char(0x82);
        QTest::newRow("I420 black") << int(VideoFrame::I420) << luma << chroma << chroma << true << QByteArray();
        QTest::newRow("I420 plane1 0x82") << int(VideoFrame::I420) << luma << badChroma << chroma << false << QByteArray(" -126");
        QTest::newRow("I420 plane2 0x82 prints nothing") << int(VideoFrame::I420) << luma << chroma << badChroma << false << QByteArray();
        QByteArray brightLuma = luma;
        // The change sits in the last of the 64 bytes, so a test that looked at only part of the
        // luma plane would miss it.
        brightLuma[63] = 17;
        QTest::newRow("I420 luma 17") << int(VideoFrame::I420) << brightLuma << chroma << chroma << false << QByteArray();
        QTest::newRow("NV12 black") << int(VideoFrame::NV12) << luma << chroma << QByteArray() << true << QByteArray();
        QByteArray pairs;
        for (int i = 0; i < 32; ++i)
            pairs.append(char(16)).append(char(0x80));
        QByteArray brightPair = pairs;
        brightPair[10] = char(200);
        QTest::newRow("YUYV black") << int(VideoFrame::YUYV) << pairs << QByteArray() << QByteArray() << true << QByteArray();
        QTest::newRow("YUYV pair 200") << int(VideoFrame::YUYV) << brightPair << QByteArray() << QByteArray() << false << QByteArray();
        // Dark but coloured: black luma with chroma away from neutral.
        QByteArray tinted = pairs;
        // In each group of four bytes the second and fourth are chroma. They move to opposite
        // sides of 0x80, so their average stays neutral and a test of averages alone would call
        // this picture black.
        for (int i = 1; i < tinted.size(); i += 4) {
            tinted[i] = char(0x60);
            tinted[i + 2] = char(0xA0);
        }
        QTest::newRow("YUYV black luma, coloured") << int(VideoFrame::YUYV) << tinted << QByteArray() << QByteArray() << false << QByteArray();
        QByteArray lastChroma = pairs;
        lastChroma[63] = char(0x90);
        QTest::newRow("YUYV last chroma 0x90") << int(VideoFrame::YUYV) << lastChroma << QByteArray() << QByteArray() << false << QByteArray();
        QTest::newRow("YUVJ black luma, coloured") << int(VideoFrame::YUVJ) << tinted << QByteArray() << QByteArray() << false << QByteArray();
        QTest::newRow("YUVJ black pairs") << int(VideoFrame::YUVJ) << pairs << QByteArray() << QByteArray() << true << QByteArray();
        QTest::newRow("None") << int(VideoFrame::None) << luma << chroma << chroma << false << QByteArray();
        QTest::newRow("NV12 without picture") << int(VideoFrame::NV12) << QByteArray() << QByteArray() << QByteArray() << false << QByteArray();
    }
    void blackFrames()
    {
        QFETCH(bool, black);
        QFETCH(QByteArray, printed);
        const VideoFrame frame = rowFrame(8);
        // Starts as the wrong answer, so the comparison passes only if the captured call really
        // delivered its result.
        bool result = !black;
        const QByteArray out = captureStdout([&] { result = CrcChecker::blackFrameTest(frame); });
        QCOMPARE(result, black);
        QCOMPARE(out, printed);
    }

    void dumpsAfterWarmupOncePerChecksum()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CrcChecker checker;
        checker.dumpPathPrefix = dir.path() + QStringLiteral("/run");
        QCOMPARE(checker.warmupFrames.load(), 10);
        // Ten frames with ten different checksums fill the warm-up exactly, so none of them may
        // leave a file.
        for (int i = 1; i <= 10; ++i) {
            VideoFrame frame = yuyvFrame(16, 4, quint32(i));
            checker.checkCRC(frame, uint32_t(i));
        }
        checker.flushDumps();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);

        VideoFrame eleventh = yuyvFrame(16, 4, 99);
        checker.checkCRC(eleventh, 0xabcdefu);
        // The picture differs from the eleventh but the checksum handed in is the same. Dumps are
        // keyed by that number, so no second file appears, though the frame still counts and
        // brings framesChecked to 12.
        checker.checkCRC(yuyvFrame(16, 4, 100), 0xabcdefu); // same checksum again
        checker.flushDumps();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("run_16x4YUYV_frame11_abcdef")});
        QCOMPARE(checker.framesChecked.load(), 12);
        QVERIFY(checker.savedCrcs.load().count(0xabcdefu));

        // The dump reads back as the same frame, byte for byte.
        QFile file(dir.filePath(QStringLiteral("run_16x4YUYV_frame11_abcdef")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes, eleventh.saveToBuffer());
        QString error;
        const VideoFrame back = VideoFrame::loadFromBuffer(bytes, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(back.format, eleventh.format);
        QCOMPARE(back.width, eleventh.width);
        QCOMPARE(back.height, eleventh.height);
        QCOMPARE(back.plane0, eleventh.plane0);
        QCOMPARE(back.linesize0, eleventh.linesize0);
        uint32_t a = 0, b = 1;
        QVERIFY(CrcChecker::calculateCRC(back, a));
        QVERIFY(CrcChecker::calculateCRC(eleventh, b));
        QCOMPARE(a, b);
    }

    void blackFrameDumpName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CrcChecker checker;
        // The prefix ends in a slash, so the file names begin with the underscore that otherwise
        // follows the prefix.
        checker.dumpPathPrefix = dir.path() + QStringLiteral("/");
        // All eleven frames carry checksum 7 and the eleventh is still dumped: a checksum met
        // during warm-up is not marked as saved.
        for (int i = 1; i <= 11; ++i)
            checker.checkCRC(yuyvFrame(8, 2, 3), 7u);
        const VideoFrame black = nv12Frame(1920, 1080, 16, char(128));
        checker.checkCRC(black, 0x1a2b3cu);
        checker.flushDumps();
        const QString name = QStringLiteral("_1920x1080NV12_frame12_1a2b3c_blackFrame");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{name, QStringLiteral("_8x2YUYV_frame11_7")}));
        QVERIFY(checker.blackCrcs.load().count(0x1a2b3cu));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The planes take 2073600 + 1036800 bytes and the file has 36 more, 3110436 in total.
        QCOMPARE(file.size(), qint64(36 + 1920 * 1080 + 1920 * 540));
        const VideoFrame back = VideoFrame::loadFromBuffer(file.readAll());
        QCOMPARE(back.plane0, black.plane0);
        QCOMPARE(back.plane1, black.plane1);
        QCOMPARE(back.linesize1, 1920);
    }

    void unwritableFolderSkippedSilently()
    {
        QTemporaryDir dir;
        CrcChecker checker;
        checker.warmupFrames = 0;
        // The parent folders do not exist, so the file cannot be created. Unlike a nearly full
        // disk, this must give no status message.
        checker.dumpPathPrefix = dir.path() + QStringLiteral("/missing/folder/x");
        checker.checkCRC(yuyvFrame(8, 2, 1), 5u);
        checker.flushDumps();
        QVERIFY(checker.savedCrcs.load().count(5u)); // counts as dumped: never tried again
        QVERIFY(statusLines.isEmpty());
    }

    void lowDiskStopsDumpingWithStatus()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CrcChecker checker;
        checker.warmupFrames = 0;
        // Ask for more free space than the disk has: as if it were nearly full.
        const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(available > 0);
        // The margin of 2^40 bytes keeps the demand out of reach even if other programs free space
        // while the test runs.
        checker.minimumFreeBytes = available + (qint64(1) << 40);
        checker.dumpPathPrefix = dir.path() + QStringLiteral("/d");
        checker.checkCRC(yuyvFrame(8, 2, 1), 1u);
        // Flushing here settles the first dump, so the next two frames arrive after the stop and
        // must add neither a file nor a second message.
        checker.flushDumps();
        checker.checkCRC(yuyvFrame(8, 2, 2), 2u);
        checker.checkCRC(yuyvFrame(8, 2, 3), 3u);
        checker.flushDumps();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);
        QCOMPARE(statusLines.size(), 1); // said once, not per frame
        QVERIFY2(statusLines[0].contains(QStringLiteral("Frame dumps stopped")), qPrintable(statusLines[0]));
        QVERIFY(statusLines[0].contains(dir.path()));
        QVERIFY(statusLines[0].endsWith(QLatin1String(kStatusIconError)));

        // Space again and the prefix set anew: dumping resumes.
        checker.minimumFreeBytes = 0;
        checker.dumpPathPrefix = dir.path() + QStringLiteral("/e");
        checker.checkCRC(yuyvFrame(8, 2, 4), 4u);
        checker.flushDumps();
        // The name says frame 4: frames are still counted while dumping is stopped.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("e_8x2YUYV_frame4_4")});
    }

    void changeRateFollowsChecksumChanges()
    {
        quorvex::test::VirtualClock clock;
        CrcChecker checker;
        // Integer division gives 16666666 ns, slightly less than a sixtieth of a second, which is
        // well within the tolerance of 1 frame per second used below.
        const auto step = std::chrono::nanoseconds(1'000'000'000 / 60);
        // A new checksum on every frame at 60 frames per second.
        for (int i = 0; i < 60; ++i) {
            checker.checkCRC(VideoFrame(), uint32_t(i));
            clock.sleepFor(step);
        }
        QVERIFY2(std::abs(checker.crcFps.load() - 60.0f) < 1.0f, qPrintable(QString::number(checker.crcFps.load())));
        // A still picture: the same checksum adds no change points.
        for (int i = 0; i < 30; ++i) {
            // 59 is the last checksum of the loop above, so even the first of these frames is no
            // change and the count of points stays at 60.
            checker.checkCRC(VideoFrame(), 59u);
            clock.sleepFor(step);
        }
        QCOMPARE(checker.crcChangeRate.points(), 60);
        checker.resetChangeRate();
        QCOMPARE(checker.crcFps.load(), 0.0f);
        QCOMPARE(checker.crcChangeRate.points(), 0);
    }

    void prefixChangedWhileCapturing()
    {
        // The window sets and clears the prefix while the capture thread records frames.
        QTemporaryDir dir;
        CrcChecker checker;
        checker.warmupFrames = 0;
        std::atomic<bool> done{false};
        // With warm-up off, dumping may start at the first frame. Each frame has its own checksum,
        // so none is passed over as already saved.
        std::thread capture([&] {
            for (uint32_t i = 0; i < 400; ++i)
                checker.checkCRC(yuyvFrame(8, 2, i), i);
            done = true;
        });
        int flips = 0;
        while (!done) {
            // The prefix alternates between a new path and empty, giving p1, empty, p3, empty and
            // so on. Which frames meet which value depends on timing, so the checks below cover
            // the frame count and the form of the names, not the number of files.
            checker.dumpPathPrefix = (flips++ % 2) ? QString() : dir.path() + QStringLiteral("/p") + QString::number(flips);
        }
        // Joined before the flush, so that no further frame can be queued while the dumps are
        // finished and the folder is read.
        capture.join();
        checker.flushDumps();
        QCOMPARE(checker.framesChecked.load(), 400);
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QVERIFY2(name.contains(QStringLiteral("_8x2YUYV_frame")), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestCrcChecker)
#include "tst_crcchecker.moc"
