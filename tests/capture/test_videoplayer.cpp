#include "media/videoplayer.h"

#include "media/crcchecker.h"
#include "media/framemailbox.h"
#include "testdeadline.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>

using namespace std::chrono_literals;

namespace {

QStringList g_critical;
std::mutex g_messagesMutex;

void collectMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg) {
        std::lock_guard lock(g_messagesMutex);
        g_critical.append(text);
    }
}

using Options = QList<QPair<QByteArray, QByteArray>>;

// Counts frames and tells when the first one came.
struct FrameCounter {
    std::mutex mutex;
    std::condition_variable arrived;
    int frames = 0;
    std::atomic<bool> stopped{false};
    std::atomic<int> framesAfterStop{0};

    std::function<void(VideoFrame)> callback()
    {
        return [this](VideoFrame) {
            if (stopped.load())
                ++framesAfterStop;
            std::lock_guard lock(mutex);
            ++frames;
            arrived.notify_all();
        };
    }
    // At most until the test's end is near.
    bool waitForFrames(int n)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_until(lock, quorvex::test::testDeadline(), [&] { return frames >= n; });
    }
};

const QString kSmallSource = QStringLiteral("testsrc2=size=160x120:rate=60");

} // namespace

class TestVideoPlayer : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        std::lock_guard lock(g_messagesMutex);
        g_critical.clear();
        qInstallMessageHandler(collectMessages);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void inputOptions_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<Options>("expected");
        QTest::newRow("YUYV") << "1920x1080" << "YUYV" << "60"
                              << Options{{"video_size", "1920x1080"}, {"pixel_format", "yuyv422"}, {"framerate", "60"}};
        QTest::newRow("NV12") << "1280x720" << "NV12" << "30"
                              << Options{{"video_size", "1280x720"}, {"pixel_format", "nv12"}, {"framerate", "30"}};
        QTest::newRow("I420") << "640x480" << "I420" << "59.94"
                              << Options{{"video_size", "640x480"}, {"pixel_format", "yuv420p"}, {"framerate", "59.94"}};
        QTest::newRow("MJPG asks for MJPEG") << "1920x1080" << "MJPG" << "60"
                                             << Options{{"video_size", "1920x1080"}, {"input_format", "mjpeg"}, {"framerate", "60"}};
        QTest::newRow("4096x2160 at 24: no rate") << "4096x2160" << "NV12" << "24"
                                                  << Options{{"video_size", "4096x2160"}, {"pixel_format", "nv12"}};
        QTest::newRow("4096x2160 at 30: rate") << "4096x2160" << "NV12" << "30"
                                               << Options{{"video_size", "4096x2160"}, {"pixel_format", "nv12"}, {"framerate", "30"}};
        QTest::newRow("3840x2160 at 24: rate") << "3840x2160" << "YUYV" << "24"
                                               << Options{{"video_size", "3840x2160"}, {"pixel_format", "yuyv422"}, {"framerate", "24"}};
    }

    void inputOptions()
    {
        QFETCH(QString, size);
        QFETCH(QString, format);
        QFETCH(QString, rate);
        QFETCH(Options, expected);
        const auto options = VideoPlayer::inputOptions(size, format, rate);
        QVERIFY(options.has_value());
        QCOMPARE(*options, expected);
    }

    void unknownFormatWordHasNoOptions()
    {
        QVERIFY(!VideoPlayer::inputOptions("1920x1080", "RGB3", "60"));
        QVERIFY(!VideoPlayer::inputOptions("1920x1080", "mjpg", "60"));
    }

    void startFailure_data()
    {
        QTest::addColumn<bool>("lavfi");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("messages");
        const QStringList sixTries(6, QStringLiteral("Can't initialize FFMpeg AVFormatCtx"));
        QTest::newRow("camera index without a device") << false << "99" << "NV12" << sixTries;
        QTest::newRow("camera name that is no index") << false << "/etc/passwd" << "YUYV" << sixTries;
        QTest::newRow("graph that does not build") << true << "no_such_source_at_all" << "NV12" << sixTries;
        QTest::newRow("unknown format word") << true << kSmallSource << "RGB3" << QStringList{"Unknown format"};
        QTest::newRow("first stream is sound") << true << "sine=frequency=1000" << "I420"
                                               << QStringList{"FFMpeg stream is not video"};
    }

    // A start that fails says why, returns false, runs nothing and leaves nothing open
    // (LeakSanitizer checks the last part at exit).
    void startFailure()
    {
        QFETCH(bool, lavfi);
        QFETCH(QString, device);
        QFETCH(QString, format);
        QFETCH(QStringList, messages);
        VideoPlayer player(lavfi ? VideoPlayer::Input::LavfiForTests : VideoPlayer::Input::V4l2);
        FrameCounter counter;
        QVERIFY(!player.playDevice(counter.callback(), device, "1920x1080", format, "60"));
        QVERIFY(player.stopRequested.load());
        QCOMPARE(player.measuredFps.load(), 0.0f);
        std::lock_guard lock(g_messagesMutex);
        QCOMPARE(g_critical, messages);
    }

    void stopOnIdlePlayer()
    {
        VideoPlayer player;
        QVERIFY(player.stopRequested.load());
        // Nothing to join: a stop that waited for a thread would never return.
        auto stopped = std::async(std::launch::async, [&] {
            player.stop();
            player.stop();
        });
        if (stopped.wait_until(quorvex::test::testDeadline()) != std::future_status::ready)
            qFatal("stopping an idle player hangs");
        QVERIFY(player.stopRequested.load());
    }

    // Starts and stops in quick succession, some before the first frame, some while frames
    // flow, some replaced by a new start; no frame ever arrives after stop has returned.
    void quickStopStartCycles()
    {
        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        FrameCounter counter;
        for (int cycle = 0; cycle < 100; ++cycle) {
            counter.stopped = false;
            QVERIFY2(player.playDevice(counter.callback(), kSmallSource, "160x120", "NV12", "60"),
                     qPrintable(QString("cycle %1").arg(cycle)));
            QVERIFY(!player.stopRequested.load());
            if (cycle % 3 == 1) {
                const int before = [&] { std::lock_guard l(counter.mutex); return counter.frames; }();
                QVERIFY(counter.waitForFrames(before + 1));
            }
            if (cycle % 3 == 2)
                continue; // the next start replaces this capture
            player.stop();
            counter.stopped = true;
            QVERIFY(player.stopRequested.load());
            QCOMPARE(player.measuredFps.load(), 0.0f);
        }
        player.stop();
        QCOMPARE(counter.framesAfterStop.load(), 0);
        std::lock_guard lock(g_messagesMutex);
        QVERIFY2(g_critical.isEmpty(), qPrintable(g_critical.join('\n')));
    }

    // A frame callback that stops the player must not wait for its own thread.
    void stopFromFrameCallback()
    {
        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        std::atomic<int> frames{0};
        std::atomic<bool> returned{false};
        QVERIFY(player.playDevice(
            [&](VideoFrame) {
                if (frames++ == 0) {
                    player.stop();
                    returned = true;
                }
            },
            kSmallSource, "160x120", "NV12", "60"));
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), quorvex::test::msUntilTestDeadline() / 3);
        player.stop();
        QVERIFY(player.stopRequested.load());
        QCOMPARE(frames.load(), 1);
    }

    // A frame callback that stops the player while another thread is stopping it (and holds
    // the player for that) must neither wait for that thread nor be waited on for ever.
    void stopFromFrameCallbackWhileAnotherThreadStops()
    {
        VideoPlayer player(VideoPlayer::Input::LavfiForTests);
        std::atomic<bool> inCallback{false};
        std::atomic<bool> outsideStopping{false};
        std::atomic<bool> returned{false};
        QVERIFY(player.playDevice(
            [&](VideoFrame) {
                if (inCallback.exchange(true))
                    return;
                while (!outsideStopping.load())
                    std::this_thread::yield();
                // The other thread asks for the stop once it holds the player, just before it
                // joins this one.
                while (!player.stopRequested.load())
                    std::this_thread::yield();
                player.stop();
                returned = true;
            },
            kSmallSource, "160x120", "NV12", "60"));
        QTRY_VERIFY_WITH_TIMEOUT(inCallback.load(), quorvex::test::msUntilTestDeadline() / 3);
        auto stopped = std::async(std::launch::async, [&] {
            outsideStopping = true;
            player.stop();
        });
        if (stopped.wait_until(quorvex::test::testDeadline()) != std::future_status::ready)
            qFatal("stopping the player from two threads at once hangs");
        QVERIFY(returned.load());
        QVERIFY(player.stopRequested.load());
        QCOMPARE(player.measuredFps.load(), 0.0f);
        // The player still starts and stops as usual afterwards.
        FrameCounter counter;
        QVERIFY(player.playDevice(counter.callback(), kSmallSource, "160x120", "NV12", "60"));
        QVERIFY(counter.waitForFrames(1));
        player.stop();
    }

    void keptFrameStaysIntact_data()
    {
        QTest::addColumn<QString>("graph");
        QTest::newRow("i420") << kSmallSource;
        QTest::newRow("nv12") << QStringLiteral("testsrc2=size=158x90:rate=60,format=nv12");
        QTest::newRow("yuyv") << QStringLiteral("testsrc2=size=100x60:rate=60,format=yuyv422");
    }

    // The window keeps a frame in its mailbox until it is drawn, and keeps it drawn: capture
    // goes on meanwhile (the decoder writing new pictures), and even ends, and the kept frame's
    // planes and checksum stay those it had when it arrived. Frames of a generated source come
    // without a copy.
    void keptFrameStaysIntact()
    {
        QFETCH(QString, graph);
        constexpr int kLater = 30;
        FrameMailbox mailbox;
        std::mutex mutex;
        std::condition_variable arrived;
        int frames = 0;
        bool allShared = true;
        QList<QByteArray> keptBytes;
        QByteArray lastLuma;
        uint32_t keptChecksum = 0;
        {
            VideoPlayer player(VideoPlayer::Input::LavfiForTests);
            QVERIFY(player.playDevice(
                [&](VideoFrame frame) {
                    std::lock_guard lock(mutex);
                    allShared = allShared && frame.sharesDecodedPicture();
                    if (frames == 0) {
                        // Deep copies taken on arrival: what the kept frame must still read.
                        for (const QByteArray* plane : {&frame.plane0, &frame.plane1, &frame.plane2})
                            keptBytes.append(QByteArray(plane->constData(), plane->size()));
                        CrcChecker::calculateCRC(frame, keptChecksum);
                        mailbox.post(frame);
                    } else {
                        lastLuma = QByteArray(frame.plane0.constData(), frame.plane0.size());
                    }
                    ++frames;
                    arrived.notify_all();
                },
                graph, "160x120", "I420", "60"));
            std::unique_lock lock(mutex);
            QVERIFY(arrived.wait_until(lock, quorvex::test::testDeadline(), [&] { return frames > kLater; }));
            lock.unlock();
            const std::optional<VideoFrame> kept = mailbox.take();
            QVERIFY(kept);
            QCOMPARE(kept->plane0, keptBytes[0]);
            QCOMPARE(kept->plane1, keptBytes[1]);
            QCOMPARE(kept->plane2, keptBytes[2]);
            mailbox.post(*kept); // kept on while the player stops and goes away
        }
        QVERIFY(allShared);
        QVERIFY2(lastLuma != keptBytes[0], "the source must change from frame to frame");
        const std::optional<VideoFrame> kept = mailbox.take();
        QCOMPARE(QList<QByteArray>({kept->plane0, kept->plane1, kept->plane2}), keptBytes);
        uint32_t checksum = 0;
        QVERIFY(CrcChecker::calculateCRC(*kept, checksum));
        QCOMPARE(checksum, keptChecksum);
    }

    // The player being destroyed while frames flow joins its thread first: by the time the
    // destructor returns, the capture loop has ended and let go of its frame callback, so no
    // frame can follow.
    void destroyWhileRunning()
    {
        FrameCounter counter;
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> heldByLoop = held;
        {
            VideoPlayer player(VideoPlayer::Input::LavfiForTests);
            QVERIFY(player.playDevice([callback = counter.callback(), held](VideoFrame frame) { callback(frame); },
                                      kSmallSource, "160x120", "I420", "60"));
            held.reset();
            QVERIFY(counter.waitForFrames(3));
            QVERIFY(!heldByLoop.expired());
        }
        QVERIFY(heldByLoop.expired());
    }
};

QTEST_GUILESS_MAIN(TestVideoPlayer)
#include "test_videoplayer.moc"
