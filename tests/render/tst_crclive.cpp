// Checksums of live captured frames: FFmpeg's lavfi source through the capture player and the
// checker, as the window's frame callback drives them. A still picture gives one stable
// checksum, a moving one a new checksum per frame, and live dumps read back bit-equal.
#include "media/crcchecker.h"
#include "media/videoplayer.h"
#include "testdeadline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One frame as the callback saw it. computed tells a failed calculation from a real checksum that
// happens to be 0.
struct Recorded {
    VideoFrame frame;
    uint32_t crc = 0;
    bool computed = false;
};

// Runs the player with a lavfi graph until `count` frames went through the checker.
std::vector<Recorded> capture(CrcChecker& checker, const QString& graph, const QString& format, int count)
{
    // The callback holds references to these three locals. They are declared before the player and
    // so destroyed after it, on the early return as well.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Recorded> frames;
    VideoPlayer player(VideoPlayer::Input::LavfiForTests);
    const bool started = player.playDevice(
        [&](VideoFrame frame) {
            Recorded r;
            r.computed = CrcChecker::calculateCRC(frame, r.crc);
            // A frame without a checksum still passes through the checker under a fixed substitute
            // value, while computed keeps the failure visible to the caller.
            checker.checkCRC(frame, r.computed ? r.crc : 0xDEADDEADu);
            r.frame = frame;
            std::lock_guard lock(mutex);
            // Frames that arrive after the last wanted one have already been checked and perhaps
            // dumped, but are not recorded. The checker may therefore have seen more frames than
            // the caller gets back.
            if (int(frames.size()) < count)
                frames.push_back(r);
            arrived.notify_all();
        },
        graph, QStringLiteral("160x120"), format, QStringLiteral("30"));
    if (!started)
        return {};
    {
        std::unique_lock lock(mutex);
        // At the deadline this returns with fewer frames than asked for, and the caller's size
        // check reports it.
        arrived.wait_until(lock, quorvex::test::testDeadline(), [&] { return int(frames.size()) >= count; });
    }
    // The order matters: the return reads frames without the mutex and relies on the callbacks
    // having ended, and a flush before the stop could be followed by another dump.
    player.stop();
    checker.flushDumps();
    return frames;
}

} // namespace

class TestCrcLive : public QObject {
    Q_OBJECT

private slots:
    void stillAndMovingSources_data()
    {
        QTest::addColumn<QString>("graph");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("moving");
        // word is the format name given to the player, ffmpeg is what the graph's format filter
        // forces, and format is what the frames must carry. In the last row "YUYV" is requested,
        // yet the planar source must arrive as YUVJ.
        const struct {
            const char* word;
            const char* ffmpeg;
            VideoFrame::PixelFormat format;
        } formats[] = {
            {"NV12", "nv12", VideoFrame::NV12},
            {"I420", "yuv420p", VideoFrame::I420},
            {"YUYV", "yuyv422", VideoFrame::YUYV},
            {"YUYV", "yuvj422p", VideoFrame::YUVJ},
        };
        // Rows are named after the FFmpeg format because "YUYV" occurs twice as a word.
        for (const auto& f : formats) {
            QTest::addRow("still %s", f.ffmpeg)
                << QStringLiteral("smptebars=size=160x120:rate=30,format=%1").arg(QLatin1String(f.ffmpeg))
                << QString::fromLatin1(f.word) << int(f.format) << false;
            QTest::addRow("moving %s", f.ffmpeg)
                << QStringLiteral("testsrc=size=160x120:rate=30,format=%1").arg(QLatin1String(f.ffmpeg))
                << QString::fromLatin1(f.word) << int(f.format) << true;
        }
    }
    void stillAndMovingSources()
    {
        QFETCH(QString, graph);
        QFETCH(QString, word);
        QFETCH(int, format);
        QFETCH(bool, moving);
        CrcChecker checker;
        const std::vector<Recorded> frames = capture(checker, graph, word, 12);
        QCOMPARE(int(frames.size()), 12);
        std::set<uint32_t> distinct;
        for (const Recorded& r : frames) {
            QCOMPARE(int(r.frame.format), format);
            QVERIFY(r.computed);
            distinct.insert(r.crc);
        }
        // One repeat is tolerated: of 12 frames, at least 11 must have different checksums.
        if (moving) {
            // Every frame of the scrolling pattern differs in the part that counts.
            QVERIFY2(distinct.size() >= frames.size() - 1, qPrintable(QString::number(distinct.size())));
        } else {
            QCOMPARE(distinct.size(), size_t(1));
        }
        QVERIFY(checker.framesChecked.load() >= 12);
        QVERIFY(checker.blackCrcs.load().empty());
    }

    void liveDumpsReadBack()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CrcChecker checker;
        // The final count demands a dump for each recorded checksum, so no frame may be passed
        // over as warm-up.
        checker.warmupFrames = 0;
        checker.dumpPathPrefix = dir.path() + QStringLiteral("/live");
        const std::vector<Recorded> frames =
            capture(checker, QStringLiteral("testsrc=size=160x120:rate=30,format=yuyv422"), QStringLiteral("YUYV"), 6);
        QCOMPARE(int(frames.size()), 6);
        // emplace keeps the first frame of a checksum, so repeats collapse into one entry.
        std::map<uint32_t, VideoFrame> byCrc;
        for (const Recorded& r : frames)
            byCrc.emplace(r.crc, r.frame);

        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        // Frames checked after the sixth may have left files too, hence no exact count.
        QVERIFY(files.size() >= int(byCrc.size()));
        int matched = 0;
        for (const QString& name : files) {
            QVERIFY2(name.startsWith(QStringLiteral("live_160x120YUYV_frame")), qPrintable(name));
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QString error;
            const VideoFrame back = VideoFrame::loadFromBuffer(bytes, &error);
            QVERIFY2(error.isEmpty(), qPrintable(name + QStringLiteral(": ") + error));
            uint32_t crc = 0;
            // The hexadecimal suffix has no leading zeros: 0x0000ab12 would end the name as
            // "_ab12".
            QVERIFY(CrcChecker::calculateCRC(back, crc));
            // The name ends with the checksum; the frame read back has that very checksum.
            QVERIFY2(name.endsWith(QLatin1Char('_') + QString::number(crc, 16)), qPrintable(name));
            // A dump of an unrecorded later frame is not in the map and is only checked against
            // its own name.
            const auto it = byCrc.find(crc);
            if (it != byCrc.end()) {
                QCOMPARE(bytes, it->second.saveToBuffer());
                ++matched;
            }
        }
        // Each distinct recorded checksum needs exactly one file; a missing or a second one breaks
        // the equality.
        QCOMPARE(matched, int(byCrc.size()));
    }
};

QTEST_GUILESS_MAIN(TestCrcLive)
#include "tst_crclive.moc"
