#include "media/videoplayer.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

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
        QTest::newRow("NV12") << "nv12" << "NV12" << int(VideoFrame::NV12) << QList<int>{luma, luma / 2, 0};
        QTest::newRow("YUYV") << "yuyv422" << "YUYV" << int(VideoFrame::YUYV) << QList<int>{2 * luma, 0, 0};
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
        const QString graph = QStringLiteral("testsrc2=size=1920x1080:rate=60,format=%1,realtime").arg(sourceFormat);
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
};

QTEST_GUILESS_MAIN(TestVideoPlayerRealtime)
#include "test_videoplayer_realtime.moc"
