/*
 * Checks the frame rate that FpsCalculator derives from its time points, with a VirtualClock
 * supplying the time so that spans come out exact. Each test creates the clock before the
 * calculator, then alternates sleepFor and addTimestamp and reads the estimate. The cases cover
 * the fifteen points needed for an estimate, the ring of 120, points without a span, silence that
 * clears the ring, and reset.
 */
#include "media/fpscalculator.h"

#include "virtualclock.h"

#include <QTest>

using namespace std::chrono_literals;
using quorvex::test::VirtualClock;

class TestFpsCalculator : public QObject {
    Q_OBJECT
private slots:
    void noEstimateBeforeFifteenPoints()
    {
        VirtualClock clock;
        FpsCalculator rate(60.0f);
        // The nominal rate of 60 must not show through as an estimate while there are too few
        // points.
        for (int i = 1; i <= 14; ++i) {
            rate.addTimestamp();
            QCOMPARE(rate.getFps(), 0.0f);
            clock.sleepFor(16ms);
        }
        // The fifteenth point closes 14 gaps of 16 ms, a span of 224 ms.
        rate.addTimestamp();
        QVERIFY(rate.getFps() > 0.0f);
    }

    // 120 points exactly 1/60 s apart: the millisecond span is truncated to 1983.
    void fullRingAtSixtyHertz()
    {
        VirtualClock clock;
        FpsCalculator rate(0.0f);
        for (int i = 0; i < 120; ++i) {
            // No sleep before the first point, so 120 points span 119 gaps: 119 times 16,666,666
            // ns is just over 1983.3 ms, and the estimate is about 60.01.
            if (i)
                clock.sleepFor(std::chrono::nanoseconds(1'000'000'000LL / 60));
            rate.addTimestamp();
        }
        QCOMPARE(rate.getFps(), 119.0f / 1983.0f * 1000.0f);
        QCOMPARE(rate.points(), 120);
    }

    // Once the ring is full the oldest points go; the estimate follows a new rate.
    void ringFollowsRateChange()
    {
        VirtualClock clock;
        FpsCalculator rate(0.0f);
        for (int i = 0; i < 120; ++i) {
            clock.sleepFor(40ms);
            rate.addTimestamp();
            rate.getFps();
        }
        QVERIFY(qAbs(rate.getFps() - 25.0f) < 0.1f);
        // 600 points replace the ring of 120 five times over, so no 40 ms gap is left in the span.
        for (int i = 0; i < 600; ++i) {
            clock.sleepFor(20ms);
            rate.addTimestamp();
            rate.getFps();
        }
        QVERIFY(qAbs(rate.getFps() - 50.0f) < 0.5f);
        QCOMPARE(rate.points(), 120);
    }

    // Points that arrive within one millisecond give no span to divide by.
    void zeroSpanKeepsEstimate()
    {
        VirtualClock clock;
        FpsCalculator rate(0.0f);
        // Thirty points are more than the fifteen needed, so the 0 here is due to the missing span
        // alone.
        for (int i = 0; i < 30; ++i)
            rate.addTimestamp();
        QCOMPARE(rate.getFps(), 0.0f);
        // All 60 points still fit the ring, half of them at time zero, and now span 300 ms.
        for (int i = 0; i < 30; ++i) {
            clock.sleepFor(10ms);
            rate.addTimestamp();
        }
        const float before = rate.getFps();
        QVERIFY(qIsFinite(before) && before > 0.0f);
    }

    // The rows bracket the cut-off: between 0.5 and 1.5 s of silence for points 16 ms apart,
    // between 1.2 and 2 s for points 500 ms apart.
    void rateFallsToZeroWhenPointsStop_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<bool>("zero");
        QTest::newRow("60 Hz, 0.5 s pause") << 16 << 500 << false;
        QTest::newRow("60 Hz, 1.5 s pause") << 16 << 1500 << true;
        QTest::newRow("2 Hz, 1.2 s pause") << 500 << 1200 << false;
        QTest::newRow("2 Hz, 2 s pause") << 500 << 2000 << true;
    }

    void rateFallsToZeroWhenPointsStop()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, silenceMs);
        QFETCH(bool, zero);
        VirtualClock clock;
        FpsCalculator rate(0.0f);
        for (int i = 0; i < 30; ++i) {
            clock.sleepFor(std::chrono::milliseconds(intervalMs));
            rate.addTimestamp();
            rate.getFps();
        }
        const float running = rate.currentFps();
        QVERIFY(running > 0.0f);
        clock.sleepFor(std::chrono::milliseconds(silenceMs));
        // No point is added after the silence, so reading the rate has to notice the pause by
        // itself.
        QCOMPARE(rate.currentFps() == 0.0f, zero);
        QCOMPARE(rate.getFps() == 0.0f, zero);
        if (zero) {
            // A source that comes back starts a fresh estimate, not one spanning the pause.
            QCOMPARE(rate.points(), 0);
            // Fifteen points are just enough for an estimate. The sleep before the first lies
            // outside the span, leaving 14 gaps: 62.5 at 16 ms, 2 at 500 ms.
            for (int i = 0; i < 15; ++i) {
                clock.sleepFor(std::chrono::milliseconds(intervalMs));
                rate.addTimestamp();
            }
            QVERIFY(qAbs(rate.getFps() - 1000.0f / intervalMs) < 1.0f);
        }
    }

    void resetEmptiesTheRing()
    {
        VirtualClock clock;
        FpsCalculator rate(30.0f);
        for (int i = 0; i < 20; ++i) {
            clock.sleepFor(33ms);
            rate.addTimestamp();
        }
        QVERIFY(rate.getFps() > 0.0f);
        // The new nominal differs from the 30 given at construction, so nominal() shows that it
        // was taken over. The fps field is read before getFps() is called again, so reset itself
        // must have zeroed it.
        rate.reset(25.0f);
        QCOMPARE(rate.fps, 0.0f);
        QCOMPARE(rate.points(), 0);
        QCOMPARE(rate.nominal(), 25.0f);
        rate.addTimestamp();
        QCOMPARE(rate.getFps(), 0.0f);
    }
};

QTEST_GUILESS_MAIN(TestFpsCalculator)
#include "test_fpscalculator.moc"
