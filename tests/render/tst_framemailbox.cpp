// The latest-frame hand-over: the capture side never waits and never piles frames up; the GUI
// side always gets the newest, with one wake-up pending at most.
#include "media/framemailbox.h"

#include <QtTest>

#include <atomic>
#include <thread>

class TestFrameMailbox : public QObject {
    Q_OBJECT

private slots:
    void newestReplacesWaiting()
    {
        FrameMailbox box;
        QVERIFY(!box.take().has_value());
        VideoFrame a;
        a.width = 1;
        VideoFrame b;
        b.width = 2;
        QVERIFY(box.post(a));  // empty: wake the GUI
        QVERIFY(!box.post(b)); // a wake-up is already pending
        QCOMPARE(box.replacedFrames(), 1ull);
        const auto taken = box.take();
        QVERIFY(taken.has_value());
        QCOMPARE(taken->width, 2);
        QVERIFY(!box.take().has_value());
        QVERIFY(box.post(a));
        box.clear();
        QVERIFY(!box.take().has_value());
    }

    void fastProducerSlowConsumer()
    {
        // The consumer runs only when woken, as the queued signal would make it.
        LatestFrameMailbox<int> box;
        std::atomic<int> wakeUps{0};
        constexpr int kFrames = 20000;
        std::thread capture([&] {
            for (int i = 1; i <= kFrames; ++i)
                if (box.post(i))
                    wakeUps.fetch_add(1);
        });
        int lastSeen = 0;
        int taken = 0;
        int handled = 0;
        while (lastSeen != kFrames) {
            if (wakeUps.load() == handled)
                continue;
            ++handled;
            if (auto frame = box.take()) {
                QVERIFY(*frame > lastSeen); // never an older frame after a newer one
                lastSeen = *frame;
                ++taken;
            }
        }
        capture.join();
        // Every wake-up found a frame or a frame taken by an earlier wake-up; none is pending.
        QVERIFY(taken <= wakeUps.load());
        QCOMPARE(wakeUps.load(), handled);
        QVERIFY(!box.take().has_value());
        QCOMPARE(qulonglong(box.replacedFrames()) + qulonglong(taken), qulonglong(kFrames));
    }
};

QTEST_GUILESS_MAIN(TestFrameMailbox)
#include "tst_framemailbox.moc"
