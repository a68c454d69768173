// Audio without any sound server: empty lists, a monitor that cannot start, and no hang (the
// test's time-out catches one).
#include "media/audiodetect.h"
#include "media/audioplayer.h"
#include "pulseserver.h"

#include <QtTest>

namespace {

int callbackCalls = 0;
void recordLists(QList<QString> inputs, QList<QString> outputs)
{
    ++callbackCalls;
    QVERIFY(inputs.isEmpty());
    QVERIFY(outputs.isEmpty());
}

} // namespace

class TestAudioNoServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A socket nobody listens on, and no daemon may be started on the test's behalf.
        quorvex::test::useOnlyPulseSocket(quorvex::test::pulseSocketPath() + QStringLiteral(".none"));
    }

    void cleanFailure()
    {
        AudioDetect detect(recordLists);
        QList<QString> inputs{QStringLiteral("stale")};
        QList<QString> outputs{QStringLiteral("stale")};
        detect.detectChange(inputs, outputs);
        QVERIFY(inputs.isEmpty());
        QVERIFY(outputs.isEmpty());
        QCOMPARE(callbackCalls, 1);

        AudioPlayer player;
        QVERIFY(!player.playDevice(QStringLiteral("QuorvexTestIn"), QStringLiteral("QuorvexTestOut")));
        player.stop();
    }
};

QTEST_GUILESS_MAIN(TestAudioNoServer)
#include "tst_audio_noserver.moc"
