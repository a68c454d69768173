#include "media/videoplayer.h"

#include <QTemporaryFile>
#include <QTest>

#include <ctime>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Sends the standard output into a file for as long as it lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        file_.open();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    QStringList lines()
    {
        restore();
        file_.seek(0);
        return QString::fromLocal8Bit(file_.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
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

    // A 1080p60 source in real time: every frame has the right format and size, the measured
    // rate comes after 15 frames and settles at 60, and stop ends the capture cleanly.
    void capture1080p60()
    {
        QFETCH(QString, sourceFormat);
        QFETCH(QString, word);
        QFETCH(int, expected);
        QFETCH(QList<int>, planeBytes);

        std::mutex mutex;
        int frames = 0;
        int wrong = 0;
        QString firstWrong;
        QList<float> firstRates;
        std::atomic<bool> stopped{false};
        std::atomic<int> afterStop{0};

        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        // A still colour costs little to make, so the rate depends on the capture path, not on a
        // busy machine drawing test patterns.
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
            },
            graph, "1920x1080", word, "60");
        QVERIFY(started);
        QVERIFY(!player.stopRequested.load());

        std::this_thread::sleep_for(2s);
        const float measured = player.measuredFps.load();
        player.stop();
        stopped = true;

        QVERIFY(player.stopRequested.load());
        QCOMPARE(player.measuredFps.load(), 0.0f);
        std::lock_guard lock(mutex);
        QVERIFY2(wrong == 0, qPrintable(firstWrong));
        QVERIFY2(frames >= 100 && frames <= 130, qPrintable(QString::number(frames)));
        QCOMPARE(firstRates.size(), 15);
        for (int i = 0; i < 14; ++i)
            QCOMPARE(firstRates[i], 0.0f);
        QVERIFY(firstRates[14] > 0.0f);
        QVERIFY2(measured >= 57.0f && measured <= 63.0f, qPrintable(QString::number(measured)));
        QCOMPARE(afterStop.load(), 0);
    }

    // A source that stops delivering: the measured rate falls to 0, the capture thread does
    // not spin on the endless read errors, and their log is thinned out.
    void sourceThatEnds()
    {
        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        std::atomic<int> frames{0};
        StdoutCapture output;
        QVERIFY(player.playDevice([&](VideoFrame) { ++frames; },
                                  "testsrc2=size=160x120:rate=60:duration=0.5,realtime", "160x120",
                                  "I420", "60"));
        std::this_thread::sleep_for(450ms);
        const float running = player.measuredFps.load();
        std::this_thread::sleep_for(150ms); // the source has ended by now
        const double cpuBefore = processCpuSeconds();
        std::this_thread::sleep_for(1500ms);
        const double cpuSpent = processCpuSeconds() - cpuBefore;
        const float afterwards = player.measuredFps.load();
        const bool stillRunning = !player.stopRequested.load();
        player.stop();
        const QStringList lines = output.lines();

        QVERIFY2(running > 50.0f && running < 70.0f, qPrintable(QString::number(running)));
        QVERIFY(frames.load() >= 25 && frames.load() <= 31);
        QVERIFY(stillRunning); // read errors never end the capture by themselves
        QCOMPARE(afterwards, 0.0f);
        QVERIFY2(cpuSpent < 0.15, qPrintable(QString("%1 s of CPU while idle").arg(cpuSpent)));
        QVERIFY2(!lines.isEmpty() && lines.size() <= 4, qPrintable(lines.join(" | ")));
        QCOMPARE(lines.first(), QStringLiteral("VideoPlayer::run av_read_frame() error: End of file"));
    }
};

QTEST_GUILESS_MAIN(TestVideoPlayerRealtime)
#include "test_videoplayer_realtime.moc"
