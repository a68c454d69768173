#include "media/videoplayer.h"
#include "device/clock.h"
#include "outputcapture.h"
#include "testdeadline.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The steady clock plus every pause asked of it; a pause really sleeps only a millisecond.
class PausingClock final : public quorvex::Clock {
public:
    PausingClock() { quorvex::installClock(this); }
    ~PausingClock() override { quorvex::installClock(nullptr); }

    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::now() + paused_;
    }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(d);
            paused_ += d;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::chrono::nanoseconds paused() const
    {
        std::lock_guard lock(mutex_);
        return paused_;
    }
    std::vector<std::chrono::nanoseconds> pauses() const
    {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds paused_{0};
    std::vector<std::chrono::nanoseconds> pauses_;
};

} // namespace

class TestVideoPlayerRealtime : public QObject {
    Q_OBJECT
private slots:
    void capture1080p60_data()
    {
        QTest::addColumn<QString>("sourceFormat");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QList<int>>("planeBytes");
        const int luma = 1920 * 1080;
        // The colour is drawn in the planar layout nearest the wanted one, so that turning it into
        // that one is a cheap repacking.
        QTest::newRow("NV12") << "yuv420p,format=nv12" << "NV12" << int(VideoFrame::NV12) << QList<int>{luma, luma / 2, 0};
        QTest::newRow("YUYV") << "yuv422p,format=yuyv422" << "YUYV" << int(VideoFrame::YUYV) << QList<int>{2 * luma, 0, 0};
        QTest::newRow("I420") << "yuv420p" << "I420" << int(VideoFrame::I420) << QList<int>{luma, luma / 4, luma / 4};
        // What a camera's MJPEG decodes to.
        QTest::newRow("YUVJ") << "yuvj422p" << "MJPG" << int(VideoFrame::YUVJ) << QList<int>{luma, luma / 2, luma / 2};
    }

    // A 1080p60 source paced by the wall clock: every frame has the right format and size, the
    // measured rate appears with the 15th frame, and stop ends the capture cleanly. How fast
    // the frames come depends on the machine (under the sanitizers the source itself cannot
    // keep 60 fps), so the test waits for a number of frames, never for a time; the sustained
    // rate is measured by bench_capture.
    void capture1080p60()
    {
        QFETCH(QString, sourceFormat);
        QFETCH(QString, word);
        QFETCH(int, expected);
        QFETCH(QList<int>, planeBytes);

        std::mutex mutex;
        std::condition_variable arrived;
        int frames = 0;
        int wrong = 0;
        QString firstWrong;
        QList<float> firstRates;
        std::atomic<bool> stopped{false};
        std::atomic<int> afterStop{0};

        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        const QString graph = QStringLiteral("color=c=0x4080c0:size=1920x1080:rate=60,format=%1,realtime").arg(sourceFormat);
        const bool started = player.playDevice(
            [&](VideoFrame f) {
                if (stopped)
                    ++afterStop;
                const float rate = player.measuredFps.load();
                const bool ok = int(f.format) == expected && f.width == 1920 && f.height == 1080
                    && f.plane0.size() >= planeBytes[0] && f.plane1.size() >= planeBytes[1]
                    && f.plane2.size() >= planeBytes[2] && f.plane0.size() == qsizetype(f.linesize0) * 1080;
                std::lock_guard lock(mutex);
                if (firstRates.size() < 15)
                    firstRates.append(rate);
                ++frames;
                if (!ok && wrong++ == 0)
                    firstWrong = QString("format %1 %2x%3 planes %4/%5/%6")
                                     .arg(f.format).arg(f.width).arg(f.height)
                                     .arg(f.plane0.size()).arg(f.plane1.size()).arg(f.plane2.size());
                arrived.notify_all();
            },
            graph, "1920x1080", word, "60");
        QVERIFY(started);
        QVERIFY(!player.stopRequested.load());

        constexpr int kWanted = 30;
        bool enough = false;
        {
            std::unique_lock lock(mutex);
            // Only a broken capture lasts until the test's end is near.
            enough = arrived.wait_until(lock, quorvex::test::testDeadline(), [&] { return frames >= kWanted; });
        }
        player.stop();
        stopped = true;

        QVERIFY2(enough, "the capture did not deliver its frames before the test's deadline");
        QVERIFY(player.stopRequested.load());
        QCOMPARE(player.measuredFps.load(), 0.0f);
        std::lock_guard lock(mutex);
        QVERIFY2(wrong == 0, qPrintable(firstWrong));
        QCOMPARE(firstRates.size(), 15);
        for (int i = 0; i < 14; ++i)
            QCOMPARE(firstRates[i], 0.0f);
        QVERIFY(firstRates[14] > 0.0f);
        QCOMPARE(afterStop.load(), 0);
    }

    // A source that stops delivering: every frame it made arrives, the measured rate falls to 0,
    // the capture thread does not spin on the endless read errors (it pauses after each), and
    // their log is thinned out. The pauses go through a clock that adds each one to the time the
    // player sees and really sleeps only a millisecond, so seconds of read errors pass in a
    // fraction of that and the log's thinning is checked against the time the player saw.
    void sourceThatEnds()
    {
        PausingClock clock;
        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        std::atomic<int> frames{0};
        std::atomic<bool> rateSeen{false};
        quorvex::test::OutputCapture output;
        const auto begun = clock.now();
        QVERIFY(player.playDevice(
            [&](VideoFrame) {
                ++frames;
                if (player.measuredFps.load() > 0.0f)
                    rateSeen = true;
            },
            "testsrc2=size=160x120:rate=60:duration=0.5,realtime", "160x120", "I420", "60"));
        // 0.5 s at 60 fps: 30 frames, however long the machine takes to make them.
        QTRY_COMPARE_WITH_TIMEOUT(frames.load(), 30, quorvex::test::msUntilTestDeadline() / 3);
        // The rate falls to 0 once no frame came for a second.
        QTRY_COMPARE_WITH_TIMEOUT(player.measuredFps.load(), 0.0f, quorvex::test::msUntilTestDeadline() / 3);
        // Several seconds of the player's time full of failed reads.
        QTRY_VERIFY_WITH_TIMEOUT(clock.paused() >= 5s, quorvex::test::msUntilTestDeadline() / 3);
        const bool stillRunning = !player.stopRequested.load();
        player.stop();
        const auto seen = clock.now() - begun; // the time the player saw, pauses included
        const std::vector<std::chrono::nanoseconds> pauses = clock.pauses();
        const QStringList lines = QString::fromLocal8Bit(output.take()).split('\n', Qt::SkipEmptyParts);

        QVERIFY(rateSeen.load());
        QCOMPARE(frames.load(), 30);
        QVERIFY(stillRunning); // read errors never end the capture by themselves
        // Every failed read is followed by a pause, never by the next read at once.
        QVERIFY(pauses.size() >= 100);
        for (const auto pause : pauses)
            QVERIFY2(pause >= 1ms, qPrintable(QString("a pause of %1 ns").arg(pause.count())));
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), QStringLiteral("VideoPlayer::run av_read_frame() error: End of file"));
        // Once, then at most once a second with the count of those left out (two lines), so
        // hundreds of failed reads leave a handful of lines.
        const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(seen).count());
        QVERIFY2(lines.size() <= 2 * (seconds + 1), qPrintable(lines.join(" | ")));
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(" | ")));
        for (const QString &line : lines.mid(1))
            QVERIFY2(line.contains("End of file") || line.contains("more such errors"), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestVideoPlayerRealtime)
#include "test_videoplayer_realtime.moc"
