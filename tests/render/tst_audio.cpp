// Audio listing and monitoring against a private PulseAudio daemon with a null sink and a null
// source: the lists are filled, the monitor runs and stops, and a failed start leaves nothing.
#include "media/audiodetect.h"
#include "media/audioplayer.h"
#include "pulseserver.h"

#include <QtTest>

using quorvex::test::PulseServer;

namespace {

int callbackCalls = 0;
QList<QString> lastInputs;
QList<QString> lastOutputs;
void recordLists(QList<QString> inputs, QList<QString> outputs)
{
    ++callbackCalls;
    lastInputs = inputs;
    lastOutputs = outputs;
}

const QString kSink = QLatin1String(PulseServer::kSinkName);
const QString kSource = QLatin1String(PulseServer::kSourceName);
const QString kOut = QLatin1String(PulseServer::kSinkDescription);
const QString kIn = QLatin1String(PulseServer::kSourceDescription);

int streams(const QString& kind)
{
    return int(PulseServer::listShort(kind).size());
}

} // namespace

class TestAudio : public QObject {
    Q_OBJECT

private:
    PulseServer server;

private slots:
    void initTestCase()
    {
        quorvex::test::useOnlyPulseSocket(quorvex::test::pulseSocketPath());
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }
    void cleanupTestCase()
    {
        server.stop();
    }
    void cleanup()
    {
        QTRY_COMPARE(streams(QStringLiteral("source-outputs")), 0);
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 0);
    }

    void listsFilled()
    {
        AudioDetect detect(recordLists);
        QList<QString> inputs{QStringLiteral("stale")};
        QList<QString> outputs{QStringLiteral("stale")};
        detect.detectChange(inputs, outputs);
        QVERIFY2(inputs.contains(kIn), qPrintable(inputs.join(QLatin1Char(','))));
        QVERIFY(!inputs.contains(QStringLiteral("stale")));
        QVERIFY2(outputs.contains(kOut), qPrintable(outputs.join(QLatin1Char(','))));
        QCOMPARE(callbackCalls, 1);
        QCOMPARE(lastInputs, inputs);
        QCOMPARE(lastOutputs, outputs);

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
        QTRY_COMPARE(streams(QStringLiteral("source-outputs")), 1);
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 1);
        QTRY_COMPARE(PulseServer::stateOf(QStringLiteral("sources"), kSource), QStringLiteral("RUNNING"));
        QTRY_COMPARE(PulseServer::stateOf(QStringLiteral("sinks"), kSink), QStringLiteral("RUNNING"));

        // A new start ends the running monitor first.
        QVERIFY(player.playDevice(kIn, kOut));
        QTRY_COMPARE(streams(QStringLiteral("source-outputs")), 1);
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 1);

        player.stop();
        QTRY_COMPARE(streams(QStringLiteral("source-outputs")), 0);
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 0);
        player.stop(); // harmless
    }

    void monitorEndsWithPlayer()
    {
        {
            AudioPlayer player;
            QVERIFY(player.playDevice(kIn, kOut));
            QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 1);
        }
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 0);
        QTRY_COMPARE(streams(QStringLiteral("source-outputs")), 0);
    }

    void failedStartLeavesNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("unknown output") << kIn << QStringLiteral("No such output");
        QTest::newRow("unknown input") << QStringLiteral("No such input") << kOut;
        QTest::newRow("output named as input") << kIn << kIn;
        QTest::newRow("description only a prefix") << QStringLiteral("QuorvexTest") << kOut;
    }
    void failedStartLeavesNothing()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        AudioPlayer player;
        QVERIFY(player.playDevice(kIn, kOut));
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 1);
        // A failed start also ends the monitor that ran before it.
        QVERIFY(!player.playDevice(input, output));
        QTRY_COMPARE(streams(QStringLiteral("source-outputs")), 0);
        QTRY_COMPARE(streams(QStringLiteral("sink-inputs")), 0);
    }
};

QTEST_GUILESS_MAIN(TestAudio)
#include "tst_audio.moc"
