// Audio listing and monitoring against a private PulseAudio daemon with a null sink and a null
// source: the lists are filled, the monitor runs and stops, and a failed start leaves nothing.
#include "media/audiodetect.h"
#include "media/audiodevices.h"
#include "media/audioplayer.h"
#include "pulseserver.h"

#include <QMediaDevices>
#include <QtTest>

using quorvex::test::PulseServer;

namespace {

// This is not reset between tests; listsFilled can expect exactly 1 because it is the one test
// that hands recordLists to an AudioDetect.
int callbackCalls = 0;
QList<QString> lastInputs;
QList<QString> lastOutputs;
void recordLists(QList<QString> inputs, QList<QString> outputs)
{
    ++callbackCalls;
    lastInputs = inputs;
    lastOutputs = outputs;
}

// The names identify devices in the daemon's own answers, as in stateOf, while the descriptions
// are what AudioDetect lists and playDevice is asked for, so the two kinds are not
// interchangeable.
const QString kSink = QLatin1String(PulseServer::kSinkName);
const QString kSource = QLatin1String(PulseServer::kSourceName);
const QString kOut = QLatin1String(PulseServer::kSinkDescription);
const QString kIn = QLatin1String(PulseServer::kSourceDescription);

// Counts over the whole daemon, not per player: in PulseAudio a "source-output" is a recording
// stream and a "sink-input" a playing one. The tests can compare exact counts because the daemon
// is private to them.
int streams(const QString& kind)
{
    return int(PulseServer::listShort(kind).size());
}

// A second sink and a second source with the same descriptions as the server's own, removed
// again when this goes.
class Twins {
public:
    static constexpr const char* kSinkName = "quorvex_test_out_twin";
    static constexpr const char* kSourceName = "quorvex_test_in_twin";

    Twins()
    {
        load(QStringLiteral("module-null-sink"),
             QStringLiteral("sink_name=%1 sink_properties=device.description=%2").arg(QLatin1String(kSinkName), kOut));
        load(QStringLiteral("module-null-source"),
             QStringLiteral("source_name=%1 description=%2").arg(QLatin1String(kSourceName), kIn));
    }
    ~Twins()
    {
        for (const QString& module : modules)
            PulseServer::pactl({QStringLiteral("unload-module"), module});
    }
    // A failed load adds nothing to the list, so 2 means that both the sink and the source exist.
    // If just one loaded, the destructor still unloads that one.
    bool loaded() const { return modules.size() == 2; }

private:
    void load(const QString& module, const QString& arguments)
    {
        // The arguments are cut at every space, so "a=1 b=2" reaches pactl as two arguments; a
        // description containing a space would be torn apart. On success pactl prints the index of
        // the new module, which is trimmed of its newline and later passed to unload-module.
        const auto [code, output] = PulseServer::pactl(
            QStringList{QStringLiteral("load-module"), module} + arguments.split(QLatin1Char(' ')));
        if (code == 0)
            modules << output.trimmed();
    }
    QStringList modules;
};

// Asks Qt rather than the daemon, because Qt's device list can lag behind a module that pactl has
// just loaded.
int devicesDescribed(QAudioDevice::Mode mode, const QString& description)
{
    int n = 0;
    for (const QAudioDevice& device : mode == QAudioDevice::Input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs())
        n += device.description() == description ? 1 : 0;
    return n;
}

} // namespace

class TestAudio : public QObject {
    Q_OBJECT

private:
    PulseServer server;

private slots:
    void initTestCase()
    {
        // The socket is chosen before the server starts and before any test touches audio. If the
        // check below fails, Qt Test runs none of the test functions.
        quorvex::test::useOnlyPulseSocket(quorvex::test::pulseSocketPath());
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }
    void cleanupTestCase()
    {
        server.stop();
    }
    // Qt Test runs this after each test function and each data row, also after a failed one. It
    // drops a device lister left by openedDeviceTakesTheFormat and waits for both stream counts to
    // reach 0, since the next test compares exact counts.
    void cleanup()
    {
        quorvex::installAudioDeviceLister({});
        // Each wait may use a third of the time that is left, so several in a row still fit before
        // the deadline: with 90 s left the first gets 30 s, and if it uses them all the next gets
        // 20 s of the remaining 60.
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("source-outputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
    }

    void listsFilled()
    {
        AudioDetect detect(recordLists);
        // The "stale" entries show that detectChange replaces the contents of the caller's lists
        // instead of appending to them.
        QList<QString> inputs{QStringLiteral("stale")};
        QList<QString> outputs{QStringLiteral("stale")};
        detect.detectChange(inputs, outputs);
        QVERIFY2(inputs.contains(kIn), qPrintable(inputs.join(QLatin1Char(','))));
        QVERIFY(!inputs.contains(QStringLiteral("stale")));
        QVERIFY2(outputs.contains(kOut), qPrintable(outputs.join(QLatin1Char(','))));
        QCOMPARE(callbackCalls, 1);
        QCOMPARE(lastInputs, inputs);
        QCOMPARE(lastOutputs, outputs);

        // Without a callback the lists must still be filled, and the counter must stay at 1.
        AudioDetect silent(nullptr);
        silent.detectChange(inputs, outputs);
        QCOMPARE(callbackCalls, 1);
        QVERIFY(inputs.contains(kIn));
    }

    void monitorStartsAndStops()
    {
        AudioPlayer player;
        QVERIFY(player.playDevice(kIn, kOut));
        // One stream records from the source and one plays into the sink, both running.
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("source-outputs")), 1, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 1, quorvex::test::msUntilTestDeadline() / 3);
        // A stream can exist without carrying sound, so the device states are checked as well:
        // PulseAudio reports RUNNING for a device in active use and IDLE or SUSPENDED otherwise.
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::stateOf(QStringLiteral("sources"), kSource), QStringLiteral("RUNNING"), quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::stateOf(QStringLiteral("sinks"), kSink), QStringLiteral("RUNNING"), quorvex::test::msUntilTestDeadline() / 3);

        // A new start ends the running monitor first.
        QVERIFY(player.playDevice(kIn, kOut));
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("source-outputs")), 1, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 1, quorvex::test::msUntilTestDeadline() / 3);

        player.stop();
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("source-outputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
        player.stop(); // harmless
    }

    // There is no call to stop here: leaving the inner scope destroys the player, and that alone
    // has to end both streams.
    void monitorEndsWithPlayer()
    {
        {
            AudioPlayer player;
            QVERIFY(player.playDevice(kIn, kOut));
            QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 1, quorvex::test::msUntilTestDeadline() / 3);
        }
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("source-outputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
    }

    void failedStartLeavesNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("unknown output") << kIn << QStringLiteral("No such output");
        QTest::newRow("unknown input") << QStringLiteral("No such input") << kOut;
        // The text is a real description, but of an input, so the output must be looked up among
        // outputs alone.
        QTest::newRow("output named as input") << kIn << kIn;
        QTest::newRow("description only a prefix") << QStringLiteral("QuorvexTest") << kOut;
    }
    void failedStartLeavesNothing()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        AudioPlayer player;
        // A working monitor is started and seen first, so that the counts of 0 below show streams
        // that ended, not streams that never began.
        QVERIFY(player.playDevice(kIn, kOut));
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 1, quorvex::test::msUntilTestDeadline() / 3);
        // A failed start also ends the monitor that ran before it.
        QVERIFY(!player.playDevice(input, output));
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("source-outputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(streams(QStringLiteral("sink-inputs")), 0, quorvex::test::msUntilTestDeadline() / 3);
    }

    // Two devices share a description and the first listed does not take the format: the
    // monitor opens the second; when none of them takes it, nothing is opened.
    void openedDeviceTakesTheFormat_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("refused"); // a device name, or "all" of the description
        QTest::addColumn<QString>("expected"); // the device that runs; empty: none
        QTest::newRow("outputs, the first refuses") << int(QAudioDevice::Output) << kSink << QString::fromLatin1(Twins::kSinkName);
        QTest::newRow("outputs, the second refuses") << int(QAudioDevice::Output) << QString::fromLatin1(Twins::kSinkName) << kSink;
        QTest::newRow("inputs, the first refuses") << int(QAudioDevice::Input) << kSource << QString::fromLatin1(Twins::kSourceName);
        QTest::newRow("outputs, both refuse") << int(QAudioDevice::Output) << QStringLiteral("all") << QString();
        QTest::newRow("inputs, both refuse") << int(QAudioDevice::Input) << QStringLiteral("all") << QString();
    }
    void openedDeviceTakesTheFormat()
    {
        QFETCH(int, mode);
        QFETCH(QString, refused);
        QFETCH(QString, expected);
        // Declared before the player, so it is destroyed after it: the monitor closes before its
        // devices are unloaded, also when a check returns early.
        const Twins twins;
        QVERIFY(twins.loaded());
        QTRY_COMPARE_WITH_TIMEOUT(devicesDescribed(QAudioDevice::Output, kOut), 2, quorvex::test::msUntilTestDeadline() / 3);
        QTRY_COMPARE_WITH_TIMEOUT(devicesDescribed(QAudioDevice::Input, kIn), 2, quorvex::test::msUntilTestDeadline() / 3);

        // The refusing device of the pair comes first, so that only its answer keeps it out.
        quorvex::installAudioDeviceLister([mode, refused](QAudioDevice::Mode asked, const QAudioFormat& format) {
            std::vector<quorvex::ListedAudioDevice> listed;
            for (const QAudioDevice& d : asked == QAudioDevice::Input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs()) {
                // The device id is compared with the daemon's device name; "all" instead matches
                // by description, which covers both devices of the pair and no others.
                const bool refuses = asked == QAudioDevice::Mode(mode)
                    && (QString::fromUtf8(d.id()) == refused
                        || (refused == QLatin1String("all") && d.description() == (asked == QAudioDevice::Input ? kIn : kOut)));
                const quorvex::ListedAudioDevice entry{d, d.description(), !refuses && d.isFormatSupported(format)};
                if (refuses)
                    listed.insert(listed.begin(), entry);
                else
                    listed.push_back(entry);
            }
            return listed;
        });

        AudioPlayer player;
        const QString kind = mode == QAudioDevice::Input ? QStringLiteral("sources") : QStringLiteral("sinks");
        if (expected.isEmpty()) {
            QVERIFY(!player.playDevice(kIn, kOut));
            // Compared at once, without a wait: no monitor ran earlier in this row, so a stream
            // seen here could only come from the refused start.
            QCOMPARE(streams(QStringLiteral("source-outputs")), 0);
            QCOMPARE(streams(QStringLiteral("sink-inputs")), 0);
            return;
        }
        QVERIFY(player.playDevice(kIn, kOut));
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::stateOf(kind, expected), QStringLiteral("RUNNING"), quorvex::test::msUntilTestDeadline() / 3);
        // Picks the other device of the pair: if kSink is expected this is the twin sink, and if
        // the twin sink is expected the first two tests fail and the mode leads to kSink. It must
        // not run, or the monitor opened the wrong device or both.
        const QString other = expected == kSink ? QString::fromLatin1(Twins::kSinkName)
            : expected == kSource               ? QString::fromLatin1(Twins::kSourceName)
            : mode == QAudioDevice::Input       ? kSource
                                                : kSink;
        QVERIFY(PulseServer::stateOf(kind, other) != QLatin1String("RUNNING"));
        player.stop();
    }
};

QTEST_GUILESS_MAIN(TestAudio)
#include "tst_audio.moc"
