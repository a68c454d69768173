// The device-change retry counter: every operation from a given count and limit.
#include "app/devicechangeretry.h"

#include <QTest>

#include <limits>

namespace {

// Writes both values directly instead of through the operations under test, so a row can start
// from any pair, such as count 5 with limit 0. The lock ends with the function, before the
// operation under test is called.
void setCounter(uint32_t count, uint32_t limit)
{
    std::lock_guard lock(changeDeviceMutex);
    changeDeviceRetry = count;
    deviceChangeRetryMax = limit;
}

// Reads both values under one lock, so the pair belongs to a single moment.
std::pair<uint32_t, uint32_t> counter()
{
    std::lock_guard lock(changeDeviceMutex);
    return {changeDeviceRetry, deviceChangeRetryMax};
}

// Unscoped, because the rows carry the operation as an int and operation() switches on that int.
enum Operation { Hotplug, SetMax, RaiseMax, Compare, Remaining, Increment };

} // namespace

class DeviceChangeRetryTest : public QObject {
    Q_OBJECT

private slots:
    // Has to stay the first slot: Qt Test runs the slots in declaration order, and the later ones
    // overwrite these globals without restoring them.
    void startValues()
    {
        QCOMPARE(counter(), std::make_pair(uint32_t{0}, uint32_t{4}));
    }

    void operation_data()
    {
        // Each column type must match both the values streamed into the rows and the type in
        // QFETCH, hence the u suffixes and the int() casts below.
        QTest::addColumn<uint>("count");
        QTest::addColumn<uint>("limit");
        QTest::addColumn<int>("operation");
        QTest::addColumn<uint>("argument");
        QTest::addColumn<int>("result"); // bools as 0/1; none: -99
        QTest::addColumn<uint>("countAfter");
        QTest::addColumn<uint>("limitAfter");

        const uint big = std::numeric_limits<uint32_t>::max();
        QTest::newRow("hot-plug: count to 0, limit kept above 4") << 7u << 60u << int(Hotplug) << 0u << -99 << 0u << 60u;
        QTest::newRow("hot-plug: limit 0 becomes 4") << 1u << 0u << int(Hotplug) << 0u << -99 << 0u << 4u;
        QTest::newRow("hot-plug: limit 3 becomes 4") << 9u << 3u << int(Hotplug) << 0u << -99 << 0u << 4u;
        QTest::newRow("hot-plug: limit 5 stays") << 9u << 5u << int(Hotplug) << 0u << -99 << 0u << 5u;
        QTest::newRow("set: lowers") << 2u << 4u << int(SetMax) << 3u << -99 << 2u << 3u;
        // Setting the limit leaves the count alone, so the count may end up above it, here 2 over
        // 0.
        QTest::newRow("set: to 0") << 2u << 6u << int(SetMax) << 0u << -99 << 2u << 0u;
        QTest::newRow("raise: smaller leaves it") << 2u << 4u << int(RaiseMax) << 3u << -99 << 2u << 4u;
        QTest::newRow("raise: equal leaves it") << 2u << 6u << int(RaiseMax) << 6u << -99 << 2u << 6u;
        QTest::newRow("raise: larger takes it") << 2u << 4u << int(RaiseMax) << 60u << -99 << 2u << 60u;
        QTest::newRow("compare: equal is 0") << 0u << 60u << int(Compare) << 60u << 0 << 0u << 60u;
        QTest::newRow("compare: 4 against 6 is -2") << 0u << 6u << int(Compare) << 4u << -2 << 0u << 6u;
        QTest::newRow("compare: 60 against 4 is 56") << 0u << 4u << int(Compare) << 60u << 56 << 0u << 4u;
        // The result is the argument minus the limit in 32-bit arithmetic: 0 - 4294967295 wraps to
        // 1.
        QTest::newRow("compare: wraps around 32 bits") << 0u << big << int(Compare) << 0u << 1 << 0u << big;
        QTest::newRow("remaining: below the limit") << 3u << 4u << int(Remaining) << 0u << 1 << 3u << 4u;
        // The limit itself still counts as remaining, so a limit of n allows n + 1 tries from
        // count 0.
        QTest::newRow("remaining: at the limit") << 4u << 4u << int(Remaining) << 0u << 1 << 4u << 4u;
        QTest::newRow("remaining: past the limit") << 5u << 4u << int(Remaining) << 0u << 0 << 5u << 4u;
        QTest::newRow("remaining: limit 0, count 0") << 0u << 0u << int(Remaining) << 0u << 1 << 0u << 0u;
        QTest::newRow("increment: at the limit goes one past") << 4u << 4u << int(Increment) << 0u << 1 << 5u << 4u;
        QTest::newRow("increment: past the limit stays") << 5u << 4u << int(Increment) << 0u << 0 << 5u << 4u;
        QTest::newRow("increment: limit lowered below the count") << 5u << 0u << int(Increment) << 0u << 0 << 5u << 0u;
    }

    void operation()
    {
        QFETCH(uint, count);
        QFETCH(uint, limit);
        QFETCH(int, operation);
        QFETCH(uint, argument);
        QFETCH(int, result);
        QFETCH(uint, countAfter);
        QFETCH(uint, limitAfter);

        setCounter(count, limit);
        // Operations that return nothing leave this value in place, which matches the -99 in their
        // rows.
        int got = -99;
        switch (operation) {
        case Hotplug:
            setDeviceRetryForHotplug();
            break;
        case SetMax:
            setDeviceChangeRetryMax(argument, false);
            break;
        case RaiseMax:
            setDeviceChangeRetryMax(argument, true);
            break;
        case Compare:
            got = compareDeviceChangeRetryMax(argument);
            break;
        case Remaining:
            got = deviceRetryRemaining() ? 1 : 0;
            break;
        case Increment:
            got = deviceRetryIncrementIfRemaining() ? 1 : 0;
            break;
        }
        QCOMPARE(got, result);
        // Checked for the queries too, which shows that Compare and Remaining change neither
        // value.
        QCOMPARE(counter(), std::make_pair(uint32_t{countAfter}, uint32_t{limitAfter}));
    }

    // The poll's use: re-enumerate while remaining, then advance; reset the limit when spent.
    void pollsAfterAHotplug_data()
    {
        QTest::addColumn<uint>("limitBefore");
        QTest::addColumn<QList<bool>>("reenumerates");
        // The hot-plug lifts limit 0 to 4, so counts 0 to 4 give five tries; the fifth increment
        // leaves the count at 5.
        QTest::newRow("five polls re-enumerate, then none") << 0u << QList<bool>{true, true, true, true, true, false, false};
        // Counts 0 to 6 give seven tries. The single false must stay last: it resets the limit to
        // 4 with the count at 7, and a further poll would fail the check of count against limit +
        // 1.
        QTest::newRow("a raised limit is kept and used") << 6u << QList<bool>{true, true, true, true, true, true, true, false};
    }

    void pollsAfterAHotplug()
    {
        QFETCH(uint, limitBefore);
        QFETCH(QList<bool>, reenumerates);
        // 17 is above both limits used, so the first poll can only see a retry if the hot-plug
        // reset the count.
        setCounter(17, limitBefore);
        setDeviceRetryForHotplug();
        QList<bool> seen;
        for (qsizetype poll = 0; poll < reenumerates.size(); ++poll) {
            // Asked before the increment: at count 4 of limit 4 the answer is still true, but
            // after advancing to 5 it would be false.
            seen.append(deviceRetryRemaining());
            const bool advanced = deviceRetryIncrementIfRemaining();
            // An increment never takes the count more than one past the limit.
            QVERIFY(counter().first <= counter().second + 1);
            if (!advanced)
                setDeviceChangeRetryMax(4, false);
        }
        QCOMPARE(seen, reenumerates);
    }

    // A page set raising the limit above a spent count makes the polls re-enumerate again.
    void raisingTheLimitRestartsTheRetries()
    {
        setCounter(5, 4);
        QVERIFY(!deviceRetryRemaining());
        setDeviceChangeRetryMax(6, true);
        QVERIFY(deviceRetryRemaining());
        // The raise kept the count at 5, so limit 6 leaves two tries: 5 to 6, then 6 to 7, which
        // is past the limit.
        QVERIFY(deviceRetryIncrementIfRemaining());
        QVERIFY(deviceRetryIncrementIfRemaining());
        QVERIFY(!deviceRetryRemaining());
    }
};

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(DeviceChangeRetryTest)
#include "tst_devicechangeretry.moc"
