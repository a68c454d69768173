// The capture-device list and format lists over our V4L2 layer: on recorded answers of real
// node kinds, on a machine without any video device, and the sysfs naming.
#include "media/videodetect.h"
#include "recordedv4l2.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using DeviceList = QList<std::pair<QString, QString>>;
using Rates = std::set<float>;

namespace {

// The listener is a free function with no state of its own, so what it saw is kept at file scope.
// QTest calls init() before each test function and each data row, which puts both back to zero.
int g_callbackCalls = 0;
DeviceList g_callbackList;

// Copies the list out of the reference it is given, so the checks made after detectChange() read
// the test's own copy and not the detector's argument.
void recordingListener(DeviceList& devices)
{
    ++g_callbackCalls;
    g_callbackList = devices;
}

// The macro has to expand to a string literal: it is joined to the path at compile time, which
// keeps the lookup independent of the working directory the test is started from.
QString fixture() { return QStringLiteral(QUORVEX_SOURCE_DIR "/tests/discovery/fixtures/v4l2-recorded.json"); }

} // namespace

class VideoDetectTest : public QObject {
    Q_OBJECT

private slots:
    // VideoDetect is one instance shared by the whole program, so the listener and the counters
    // have to be set anew here or one test's calls would show up in the next.
    void init()
    {
        g_callbackCalls = 0;
        g_callbackList.clear();
        VideoDetect::getInstance()->changeCallback = &recordingListener;
    }
    void cleanup()
    {
        // QTest runs this after a failed test too. The listener goes first, so nothing the change
        // of system may set off can reach it; the default system then replaces one that may point
        // into a deleted temporary directory.
        VideoDetect::getInstance()->changeCallback = nullptr;
        VideoDetect::getInstance()->setSystem(std::make_shared<LinuxV4l2System>());
    }

    void machineWithoutVideoDevices()
    {
        // Two empty directories play /dev and /sys, so the real Linux layer runs but finds no
        // node, whatever hardware the test machine has.
        QTemporaryDir dev, sys;
        QVERIFY(dev.isValid() && sys.isValid());
        VideoDetect* detect = VideoDetect::getInstance();
        detect->setSystem(std::make_shared<LinuxV4l2System>(dev.path(), sys.path()));
        detect->startScan();

        // The list starts with an entry that no device backs. It has to be gone afterwards, which
        // shows that detectChange() replaces the caller's list and does not append to it.
        DeviceList out{{QStringLiteral("9"), QStringLiteral("stale")}};
        detect->detectChange(out);
        QVERIFY(out.isEmpty());
        // The counter runs from init(), so the 1 covers setSystem(), startScan() and
        // detectChange() together. It also shows that the listener hears about an empty list.
        QCOMPARE(g_callbackCalls, 1);
        QVERIFY(g_callbackList.isEmpty());
        QVERIFY(detect->listFormats(QStringLiteral("0")).empty());
        // A text that is no number stands for the first device; with no devices there is no first
        // one, so the answer is an empty map here as well.
        QVERIFY(detect->listFormats(QStringLiteral("no number")).empty());
        QVERIFY(detect->devicePath(QStringLiteral("0")).isEmpty());
        // Pending events are delivered on the event loop; none may upset an empty list.
        QCoreApplication::processEvents();
    }

    // A file named like a node that is no video device answers no capability query.
    void nodeThatIsNoVideoDevice()
    {
        QTemporaryDir dev, sys;
        // An ordinary empty file can be opened like a node, so its name and a successful open are
        // not enough to be listed.
        QFile fake(dev.filePath(QStringLiteral("video0")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.close();
        VideoDetect::getInstance()->setSystem(std::make_shared<LinuxV4l2System>(dev.path(), sys.path()));
        DeviceList out;
        VideoDetect::getInstance()->detectChange(out);
        QVERIFY(out.isEmpty());
    }

    // The name comes from the USB device above the node's interface, trailing blank kept.
    void usbProductStringFromSysfs()
    {
        QTemporaryDir sys;
        const QString usbDevice = sys.filePath(QStringLiteral("devices/usb1/1-1"));
        // mkpath() makes the parent 1-1 too. The product file lies in that parent, while the
        // node's link points to the interface directory 1-1:1.0 below it, so the link has to be
        // resolved before going one level up: the plain parent of the link is video0, which has no
        // product file.
        QVERIFY(QDir().mkpath(usbDevice + QStringLiteral("/1-1:1.0")));
        QVERIFY(QDir().mkpath(sys.filePath(QStringLiteral("class/video4linux/video0"))));
        QVERIFY(QFile::link(usbDevice + QStringLiteral("/1-1:1.0"), sys.filePath(QStringLiteral("class/video4linux/video0/device"))));
        QFile product(usbDevice + QStringLiteral("/product"));
        QVERIFY(product.open(QIODevice::WriteOnly));
        // The line end is dropped and the blank before it stays, so "HALBEX \n" is read as "HALBEX
        // " with seven characters.
        product.write("HALBEX \n");
        product.close();
        // This node gets no device link, the case in which there is no USB device to ask.
        QVERIFY(QDir().mkpath(sys.filePath(QStringLiteral("class/video4linux/video1"))));

        LinuxV4l2System system(QStringLiteral("/nonexistent"), sys.path());
        QCOMPARE(system.usbProductString(QStringLiteral("video0")), QStringLiteral("HALBEX "));
        // isNull() is stricter than isEmpty(): an empty string that is not null would fail here.
        QVERIFY(system.usbProductString(QStringLiteral("video1")).isNull());
    }

    // Capture nodes only, in node-number order, named by USB product string or else by card.
    void recordedNodes()
    {
        const auto recorded = RecordedV4l2System::fromFile(fixture());
        QVERIFY(recorded);
        VideoDetect::getInstance()->setSystem(recorded);
        DeviceList out;
        VideoDetect::getInstance()->detectChange(out);
        // The first text is the position in the list, not the node number: position 1 is
        // /dev/video2 and position 3 is /dev/video10. Sorting the names as text would put video10
        // before video2. The two devices of the same name stay separate entries, told apart by
        // position alone.
        const DeviceList expected{{QStringLiteral("0"), QStringLiteral("BRIMOLT")},
                                  {QStringLiteral("1"), QStringLiteral("BRIMOLT")},
                                  {QStringLiteral("2"), QStringLiteral("Virtual Camera")},
                                  {QStringLiteral("3"), QStringLiteral("HALBEX ")}};
        QCOMPARE(out, expected);
        QCOMPARE(g_callbackList, expected);
        QCOMPARE(VideoDetect::getInstance()->devicePath(QStringLiteral("3")), QStringLiteral("/dev/video10"));
        QCOMPARE(VideoDetect::getInstance()->devicePath(QStringLiteral("1")), QStringLiteral("/dev/video2"));
        // Each descriptor opened while detecting has to be closed again by now, those of nodes
        // that were left out included.
        QCOMPARE(recorded->openDescriptors(), 0);
    }

    // Each row names one device, size and format and the complete set of rates expected for it; a
    // rate too many fails just like a missing one.
    void recordedFormats_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QString>("format");
        QTest::addColumn<Rates>("rates");

        QTest::newRow("YUYV rates collapse per size") << "0" << "1920x1080" << "YUYV" << Rates{30.0f, 60.0f};
        // The sets are compared with exact float equality, so the NTSC rate is computed as a
        // double and then narrowed: 30000 / 1001 is about 29.97, and 30.0f would not match it.
        QTest::newRow("MJPEG and JPEG both MJPG") << "0" << "1920x1080" << "MJPG"
                                                  << Rates{static_cast<float>(30000.0 / 1001.0), 50.0f, 60.0f};
        QTest::newRow("4K MJPG") << "0" << "3840x2160" << "MJPG" << Rates{30.0f};
        QTest::newRow("NV12") << "0" << "1920x1080" << "NV12" << Rates{60.0f};
        QTest::newRow("YU12 is I420") << "0" << "1280x720" << "I420" << Rates{30.0f};
        QTest::newRow("second device of the same name") << "1" << "1280x720" << "YUYV" << Rates{30.0f};
        QTest::newRow("ranges give their largest size and fastest rate") << "2" << "1920x1080" << "YUYV" << Rates{60.0f};
    }
    void recordedFormats()
    {
        QFETCH(QString, index);
        QFETCH(QString, resolution);
        QFETCH(QString, format);
        QFETCH(Rates, rates);
        VideoDetect::getInstance()->setSystem(RecordedV4l2System::fromFile(fixture()));
        const auto formats = VideoDetect::getInstance()->listFormats(index);
        // Both keys are checked before at() is used, because at() throws on a missing key, while
        // QVERIFY ends the row with a readable failure.
        QVERIFY(formats.count(resolution));
        QVERIFY(formats.at(resolution).count(format));
        QCOMPARE(formats.at(resolution).at(format), rates);
    }

    // What the capture cannot take, and sizes without rates, are left out altogether.
    void recordedFormatsLeaveOut()
    {
        VideoDetect::getInstance()->setSystem(RecordedV4l2System::fromFile(fixture()));
        const auto formats = VideoDetect::getInstance()->listFormats(QStringLiteral("0"));
        QCOMPARE(formats.size(), size_t(3)); // 1280x720, 1920x1080, 3840x2160
        QVERIFY(!formats.count(QStringLiteral("640x480")));
        QCOMPARE(formats.at(QStringLiteral("1920x1080")).size(), size_t(3)); // MJPG, NV12, YUYV: no H264
        QCOMPARE(formats.at(QStringLiteral("1280x720")).size(), size_t(2));  // I420, YUYV

        // Three ways to get nothing: device 3 exists but offers no usable format, 7 is past the
        // end of the four devices, and -1 is a valid number that names no device, so it does not
        // fall back to the first.
        QVERIFY(VideoDetect::getInstance()->listFormats(QStringLiteral("3")).empty());
        QVERIFY(VideoDetect::getInstance()->listFormats(QStringLiteral("7")).empty());
        QVERIFY(VideoDetect::getInstance()->listFormats(QStringLiteral("-1")).empty());
        // A text that is no number stands for the first device.
        QCOMPARE(VideoDetect::getInstance()->listFormats(QStringLiteral("first")), formats);
        // This value is above 2147483647, the largest 32-bit int, and is treated like a text that
        // is no number, unlike 7, which is read and found to be out of range.
        QCOMPARE(VideoDetect::getInstance()->listFormats(QStringLiteral("99999999999")), formats);
    }

    // An empty word marks a pixel format that the capture cannot be asked for. QString compares
    // null and empty as equal, so the rows do not fix which of the two comes back.
    void formatWords_data()
    {
        QTest::addColumn<QString>("fourcc");
        QTest::addColumn<QString>("word");
        QTest::newRow("YUYV") << "YUYV" << "YUYV";
        QTest::newRow("NV12") << "NV12" << "NV12";
        QTest::newRow("YU12") << "YU12" << "I420";
        QTest::newRow("MJPG") << "MJPG" << "MJPG";
        QTest::newRow("JPEG") << "JPEG" << "MJPG";
        QTest::newRow("UYVY cannot be asked for as YUYV") << "UYVY" << "";
        QTest::newRow("H264") << "H264" << "";
    }
    void formatWords()
    {
        QFETCH(QString, fourcc);
        QFETCH(QString, word);
        const QByteArray b = fourcc.toLatin1();
        // V4L2 puts the first character in the lowest byte, so "YUYV" (59 55 59 56 in hex) becomes
        // 0x56595559. The cast to uint8_t comes before the widening because char may be signed and
        // would otherwise spread its sign bit over the upper bytes.
        const uint32_t code = uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 | uint32_t(uint8_t(b[3])) << 24;
        QCOMPARE(v4l2FormatWord(code), word);
    }
};

// Creates a QCoreApplication without a GUI, so the test needs no display and still has the event
// loop that processEvents() works on.
QTEST_GUILESS_MAIN(VideoDetectTest)
#include "tst_videodetect.moc"
