// The hot-plug layer: libusb's notifications on our event thread, delivered on the owning
// thread; and the simulated bus of the test build taking the same path to re-arm the
// device-change retry counter.
#include "app/devicechangeretry.h"
#include "platform/usbhotplug.h"
#include "sim/hotplughook.h"
#include "sim/simulator.h"
#include "testdeadline.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <libusb-1.0/libusb.h>

#include <thread>

namespace {

// The count and its limit change under the one lock that counter() reads them under, so a callback
// running at the same time never meets a half-set pair.
void setCounter(uint32_t count, uint32_t limit)
{
    std::lock_guard lock(changeDeviceMutex);
    changeDeviceRetry = count;
    deviceChangeRetryMax = limit;
}

// Both values are copied under a single lock. The retrying compares below therefore match one
// state, not an old count beside a new limit.
std::pair<uint32_t, uint32_t> counter()
{
    std::lock_guard lock(changeDeviceMutex);
    return {changeDeviceRetry, deviceChangeRetryMax};
}

} // namespace

class UsbHotplugTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(libusb_init(&context), 0); }
    void cleanupTestCase() { libusb_exit(context); }
    // Qt Test runs this after each test function and each data row, also after a failed or skipped
    // one, so simulated devices and the listener don't carry over into the next.
    void cleanup()
    {
        quorvex::sim::setPlugListener(nullptr);
        quorvex::sim::clear();
    }

    void notificationsArriveOnTheOwningThreadInOrder()
    {
        QList<int> seen;
        QList<bool> onOwner;
        int next = 0;
        // The callback writes to seen, onOwner and next by reference. They are declared before
        // hotplug, so they are destroyed after it.
        UsbHotplug hotplug(context, [&] {
            seen.append(next++);
            onOwner.append(QThread::currentThread() == thread());
        });
        const UsbHotplug::StartResult started = hotplug.start();
        if (started == UsbHotplug::StartResult::Unsupported)
            QSKIP("this libusb reports no hot-plug support; the layer then does nothing");
        QCOMPARE(started, UsbHotplug::StartResult::Started);

        // A plain second thread stands in for libusb's event thread. Once it is joined, all three
        // notifications have been made, and this thread has run no events yet, so seen must still
        // be empty.
        std::thread other([&] {
            for (int i = 0; i < 3; ++i)
                hotplug.notify();
        });
        other.join();
        // Posted, never run inside the caller.
        QVERIFY(seen.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(seen, (QList<int>{0, 1, 2}), quorvex::test::msUntilTestDeadline() / 3);
        QCOMPARE(onOwner, (QList<bool>{true, true, true}));

        // The free function has to find the running object by itself; this is the fourth call
        // counted.
        notifyUsbHotplug();
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, quorvex::test::msUntilTestDeadline() / 3);

        hotplug.stop();
        QVERIFY(!hotplug.running());
        // A notification is posted within the call itself, so once the posted events are
        // delivered, one that went out would have arrived.
        notifyUsbHotplug();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(seen.size(), 4);
        hotplug.stop();
    }

    void startsAgainAfterAStop()
    {
        int calls = 0;
        UsbHotplug hotplug(context, [&] { ++calls; });
        if (hotplug.start() == UsbHotplug::StartResult::Unsupported)
            QSKIP("no hot-plug support");
        hotplug.stop();
        // The first start already showed that hot-plug is supported, so any result but Started is
        // a failure here, not a reason to skip.
        QCOMPARE(hotplug.start(), UsbHotplug::StartResult::Started);
        notifyUsbHotplug();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, quorvex::test::msUntilTestDeadline() / 3);
    }

    // Re-arming puts the count back to 0 and lifts the limit to 4 if it is lower: 5 of 4 becomes 0
    // of 4, 1 of 0 becomes 0 of 4, and 61 of 60 becomes 0 of 60.
    void simulatedPlugRearmsTheRetryCounter_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<uint>("limitBefore");
        QTest::addColumn<uint>("limitAfter");
        QTest::newRow("plugged, spent counter") << false << 4u << 4u;
        QTest::newRow("plugged, limit lowered to 0") << false << 0u << 4u;
        QTest::newRow("unplugged, raised limit kept") << true << 60u << 60u;
    }

    void simulatedPlugRearmsTheRetryCounter()
    {
        QFETCH(bool, unplug);
        QFETCH(uint, limitBefore);
        QFETCH(uint, limitAfter);

        // Plugged before the listener is set, so it gives the unplug row a device to remove
        // without re-arming anything itself.
        const int present = quorvex::sim::plug(4);
        UsbHotplug hotplug(context, [] { setDeviceRetryForHotplug(); });
        if (hotplug.start() == UsbHotplug::StartResult::Unsupported)
            QSKIP("no hot-plug support");
        quorvex::sim::setPlugListener(notifyUsbHotplug);
        // One past the limit is a spent counter, so a count of 0 afterwards can only come from the
        // re-arming.
        setCounter(limitBefore + 1, limitBefore);

        if (unplug)
            quorvex::sim::unplug(present);
        else
            quorvex::sim::plug(28);
        QTRY_COMPARE_WITH_TIMEOUT(counter(), std::make_pair(uint32_t{0}, uint32_t{limitAfter}), quorvex::test::msUntilTestDeadline() / 3);
    }

    void noListenerNoChange()
    {
        UsbHotplug hotplug(context, [] { setDeviceRetryForHotplug(); });
        if (hotplug.start() == UsbHotplug::StartResult::Unsupported)
            QSKIP("no hot-plug support");
        // A re-arm would turn 5 of 4 into 0 of 4, so an unchanged pair shows that the callback did
        // not run.
        setCounter(5, 4);
        quorvex::sim::plug(4);
        // With no listener nothing reaches the layer; whatever was posted is delivered here.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(counter(), std::make_pair(uint32_t{5}, uint32_t{4}));
    }

private:
    libusb_context* context = nullptr;
};

// The tests need an event loop for the posted calls but no display, hence the main with a
// QCoreApplication.
QTEST_GUILESS_MAIN(UsbHotplugTest)
#include "tst_usbhotplug.moc"
