// The command exchange of one device: framing, answer checks, busy resends, handle state and
// the waiting caller.
#include "device/eventpump.h"
#include "device/globalconfig.h"
#include "simhost.h"
#include "virtualclock.h"

#include <hidapi/hidapi.h>

#include <QTest>

#include <atomic>
#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;

namespace {

// Marks a row that injects nothing: exchange() compares the column with this value before it casts
// the number to sim::Fault, so -1 never reaches the simulator.
constexpr int kNoFault = -1;
// Differs from -1 because -1 is a real result of sendMessage(); the column "next" can then hold
// any result, and this value alone skips the follow-up command.
constexpr int kNoFollowUp = -2;
// The same register that the literal command "09 01 10" in exchange_data() reads, and 0x5A is the
// answer expected there. Changing one of these constants means changing the byte strings too.
constexpr uint8_t kRegister = 0x10;
constexpr uint8_t kRegisterValue = 0x5A;

// Shared by the tests that install countPump, and not reset by init(), so each of them sets it to
// zero itself before the exchange whose calls it wants to count.
std::atomic<int> pumpCalls{0};
void countPump() { ++pumpCalls; }

} // namespace

// Each test plugs a simulated device, connects a host object to it and then compares two views of
// the same exchange: what sendMessage() returned, and what the simulator logged, still holds open
// or let pass on the clock. The table in exchange_data() covers single commands; the later tests
// cover behaviour that needs several commands, threads or a replug. Time-outs run on a
// VirtualClock where one is created, otherwise in real time.
class TestExchange : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. The simulator and
    // GlobalConfig are shared by the whole process, so a device, test bench flag or event handler
    // left by one row would otherwise act on the next.
    void init()
    {
        sim::clear();
        GlobalConfig::getInstance().testbenchMode = false;
        GlobalConfig::getInstance().processEventsHandler = nullptr;
    }
    // Runs after a failed check as well, which leaves the test function early. The tests that
    // install countPump rely on it to take the handler out again.
    void cleanup() { init(); }

    void exchange_data();
    void exchange();
    void sequenceByteWrapsAfter256Exchanges();
    void eventPumpWhetherBootedOrNot_data();
    void eventPumpWhetherBootedOrNot();
    void eventsRunInEveryWaitLongerThanAFrame();
    void deviceThatStopsAnsweringIsGivenUp_data();
    void deviceThatStopsAnsweringIsGivenUp();
    void replugOfAGivenUpDeviceIsSeen_data();
    void replugOfAGivenUpDeviceIsSeen();
    void devicesExchangeInParallel();
    void identityFromEnumeration();
    void openFailureSaysWhy();
    void answerPathDependsOnProduct_data();
    void answerPathDependsOnProduct();
};

void TestExchange::exchange_data()
{
    // The rows below stream their values in exactly this order and with exactly these types, as Qt
    // Test checks the type of each value against its column. A new column therefore needs a value
    // in every row and a QFETCH in exchange().
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("openFailures"); // before the device object is built
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("faultCount");
    QTest::addColumn<int>("forcedStatus");
    QTest::addColumn<bool>("testbench");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("nullMessage");
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reports"); // -1: resent until the bound, all identical
    QTest::addColumn<QByteArray>("reply"); // empty: the reply buffer is left as it was
    QTest::addColumn<bool>("handleOpen");
    QTest::addColumn<int>("virtualMinMs");
    QTest::addColumn<int>("virtualMaxMs");
    QTest::addColumn<int>("next"); // result of the same command once the faults are gone

    const QByteArray read = fromHex("09 01 10");
    const QByteArray answer = fromHex("5A");
    // The columns hold plain int so that kNoFault fits beside the fault kinds; exchange() casts
    // the number back to sim::Fault.
    const int wrongCommand = int(sim::Fault::WrongCommandEcho);
    const int wrongSequence = int(sim::Fault::WrongSequenceEcho);
    const int zeroByte3 = int(sim::Fault::ZeroValidByte);
    const int busy = int(sim::Fault::Busy);
    const int noAnswer = int(sim::Fault::NoAnswer);
    const int writeError = int(sim::Fault::WriteError);
    const int readError = int(sim::Fault::ReadError);
    const int shortAnswer = int(sim::Fault::ShortAnswer);

    // clang-format off
    //                                                   prod open fault       count  forced tb     message length null   reply result reports reply   open   vmin  vmax  next
    QTest::newRow("answered by input report")          << 4  << 0 << kNoFault << 0 << -1 << false << read << 3 << false << 1 << 0  << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    // The products 28, 30 and 32 answer by interrupt and 4 by input report, so the same successful
    // command is run over both paths, and the failure rows further down repeat some cases on
    // either path.
    QTest::newRow("answered by interrupt, switch")     << 28 << 0 << kNoFault << 0 << -1 << false << read << 3 << false << 1 << 0  << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    QTest::newRow("answered by interrupt, camera 30")  << 30 << 0 << kNoFault << 0 << -1 << false << read << 3 << false << 1 << 0  << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    QTest::newRow("answered by interrupt, camera 32")  << 32 << 0 << kNoFault << 0 << -1 << false << read << 3 << false << 1 << 0  << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    // A reply length of 0 makes exchange() pass a null buffer. The command is still sent once and
    // succeeds, and the test's own buffer must keep its filling.
    QTest::newRow("no reply buffer")                   << 4  << 0 << kNoFault << 0 << -1 << false << read << 3 << false << 0 << 0  << 1  << QByteArray() << true << 0 << 0   << kNoFollowUp;
    // An answer that fails its checks is not asked for again: one report, result -1, reply buffer
    // untouched and the handle closed. The final 0 is the follow-up command, which has to reopen
    // the device and succeed.
    QTest::newRow("wrong command echo")                << 4  << 0 << wrongCommand << 1 << -1 << false << read << 3 << false << 1 << -1 << 1 << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("wrong sequence echo")               << 4  << 0 << wrongSequence << 1 << -1 << false << read << 3 << false << 1 << -1 << 1 << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("byte 3 zero")                       << 4  << 0 << zeroByte3 << 1 << -1 << false << read << 3 << false << 1 << -1 << 1  << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("wrong command echo, switch")        << 28 << 0 << wrongCommand << 1 << -1 << false << read << 3 << false << 1 << -1 << 1 << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("byte 3 zero, camera")               << 30 << 0 << zeroByte3 << 1 << -1 << false << read << 3 << false << 1 << -1 << 1  << QByteArray() << false << 0 << 0 << 0;
    // Two busy answers followed by a good one make three reports for a single sendMessage() call.
    // The handle stays open throughout, and the resends add nothing to the virtual clock.
    QTest::newRow("busy twice, then success")          << 4  << 0 << busy << 2 << -1 << false << read << 3 << false << 1 << 0  << 3       << answer << true  << 0    << 0    << kNoFollowUp;
    QTest::newRow("busy twice on the switch")          << 28 << 0 << busy << 2 << -1 << false << read << 3 << false << 1 << 0  << 3       << answer << true  << 0    << 0    << kNoFollowUp;
    // The resends end after about 5 s of virtual time, so the row accepts 4900 to 5100 ms. The
    // number of reports is left open with -1, and exchange() then asks only for more than 11
    // identical ones.
    QTest::newRow("busy forever")                      << 4  << 0 << busy << sim::kForever << -1 << false << read << 3 << false << 1 << -1 << -1 << QByteArray() << false << 4900 << 5100 << 0;
    // A status the device reports becomes the result of sendMessage(), and the answer is copied
    // even though the result is not 0. Status 12 leaves the handle open, while status 5 in the
    // next row closes it.
    QTest::newRow("status 12 keeps the handle open")   << 4  << 0 << kNoFault << 0 << 12 << false << read << 3 << false << 1 << 12 << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    QTest::newRow("status 5 closes, copies the answer")<< 4  << 0 << kNoFault << 0 << 5  << false << read << 3 << false << 1 << 5  << 1  << answer << false << 0    << 0    << 0;
    QTest::newRow("status 5 on the camera")            << 32 << 0 << kNoFault << 0 << 5  << false << read << 3 << false << 1 << 5  << 1  << answer << false << 0    << 0    << 0;
    // The single open failure is used up while the device object is built, so sendMessage() finds
    // no handle, opens the device itself and completes the command.
    QTest::newRow("not opened at construction")        << 4  << 1 << kNoFault << 0 << -1 << false << read << 3 << false << 1 << 0  << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    // Two failures cover both the open at construction and the one tried by the first command.
    // That command ends with -1 and no report, and the follow-up then opens the device.
    QTest::newRow("open fails, next command reopens")  << 4  << 2 << kNoFault << 0 << -1 << false << read << 3 << false << 1 << -1 << 0  << QByteArray() << false << 0 << 0 << 0;
    // A failed write leaves no report in the simulator's log, hence 0 here. A failed read in the
    // next row comes after a successful write, hence 1.
    QTest::newRow("write error")                       << 4  << 0 << writeError << 1 << -1 << false << read << 3 << false << 1 << -1 << 0 << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("read error")                        << 4  << 0 << readError << 1 << -1 << false << read << 3 << false << 1 << -1 << 1  << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("read error, switch")                << 28 << 0 << readError << 1 << -1 << false << read << 3 << false << 1 << -1 << 1  << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("answer cut before its status")      << 4  << 0 << shortAnswer << 1 << -1 << false << read << 3 << false << 1 << -1 << 1 << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("answer cut, switch")                << 28 << 0 << shortAnswer << 1 << -1 << false << read << 3 << false << 1 << -1 << 1 << QByteArray() << false << 0 << 0 << 0;
    // The interrupt path waits exactly 200 ms on the virtual clock before it gives up, so minimum
    // and maximum are equal.
    QTest::newRow("no answer within 200 ms, switch")   << 28 << 0 << noAnswer << 1 << -1 << false << read << 3 << false << 1 << -1 << 1   << QByteArray() << false << 200 << 200 << 0;
    QTest::newRow("no answer within 200 ms, camera 30")<< 30 << 0 << noAnswer << 1 << -1 << false << read << 3 << false << 1 << -1 << 1   << QByteArray() << false << 200 << 200 << 0;
    QTest::newRow("no answer within 200 ms, camera 32")<< 32 << 0 << noAnswer << 1 << -1 << false << read << 3 << false << 1 << -1 << 1   << QByteArray() << false << 200 << 200 << 0;
    // The -1 limits leave the time unchecked in this row; deviceThatStopsAnsweringIsGivenUp()
    // checks it for this product, at 5000 ms for each unanswered exchange.
    QTest::newRow("no answer, USB controller")         << 4  << 0 << noAnswer << 1 << -1 << false << read << 3 << false << 1 << -1 << 1   << QByteArray() << false << -1 << -1 << 0;
    // Arguments out of range are refused before anything reaches the device: no report, and unlike
    // a failed exchange the handle stays open. The three rows after this one expect the same.
    QTest::newRow("length 0 refused")                  << 4  << 0 << kNoFault << 0 << -1 << false << read << 0 << false << 1 << -1 << 0  << QByteArray() << true << 0 << 0 << kNoFollowUp;
    // A report has 64 bytes, of which the report number and the sequence byte take two, so 62
    // message bytes are the most that fit. 63 is the first length refused, and a row below shows
    // 62 accepted.
    QTest::newRow("length 63 refused")                 << 4  << 0 << kNoFault << 0 << -1 << false << QByteArray(63, '\x09') << 63 << false << 1 << -1 << 0 << QByteArray() << true << 0 << 0 << kNoFollowUp;
    // Five bytes of a 64-byte answer come before the data, up to and including the status at index
    // 4, which leaves 59. A reply count of 60 is the first one too large.
    QTest::newRow("reply count 60 refused")            << 4  << 0 << kNoFault << 0 << -1 << false << read << 3 << false << 60 << -1 << 0 << QByteArray() << true << 0 << 0 << kNoFollowUp;
    QTest::newRow("null message refused")              << 4  << 0 << kNoFault << 0 << -1 << false << read << 3 << true  << 1 << -1 << 0  << QByteArray() << true << 0 << 0 << kNoFollowUp;
    // Both limits at once: 6 + 56 = 62 message bytes, whose second byte 0x3C is 60, the number of
    // bytes after it. The 59 reply bytes are zero, which still proves the copy because the buffer
    // was filled with 0xEE.
    QTest::newRow("62-byte message, 59-byte reply")    << 4  << 0 << kNoFault << 0 << -1 << false << (fromHex("0A 3C 00 00 00 00") + QByteArray(56, 'x')) << 62 << false << 59 << 0 << 1 << QByteArray(59, '\0') << true << 0 << 0 << kNoFollowUp;
    // In test bench mode the switch spends 50 ms of virtual time on a command that otherwise takes
    // none. The next row shows that product 4 spends nothing in the same mode.
    QTest::newRow("test bench: switch sleeps 2 x 25 ms")<< 28 << 0 << kNoFault << 0 << -1 << true << read << 3 << false << 1 << 0  << 1  << answer << true  << 50   << 50   << kNoFollowUp;
    QTest::newRow("test bench: others do not sleep")   << 4  << 0 << kNoFault << 0 << -1 << true  << read << 3 << false << 1 << 0  << 1  << answer << true  << 0    << 0    << kNoFollowUp;
    // clang-format on
}

void TestExchange::exchange()
{
    QFETCH(int, product);
    QFETCH(int, openFailures);
    QFETCH(int, fault);
    QFETCH(int, faultCount);
    QFETCH(int, forcedStatus);
    QFETCH(bool, testbench);
    QFETCH(QByteArray, message);
    QFETCH(int, length);
    QFETCH(bool, nullMessage);
    QFETCH(int, replyLength);
    QFETCH(int, result);
    QFETCH(int, reports);
    QFETCH(QByteArray, reply);
    QFETCH(bool, handleOpen);
    QFETCH(int, virtualMinMs);
    QFETCH(int, virtualMaxMs);
    QFETCH(int, next);

    // Created before the device is connected, so that the time-outs below pass on this clock and a
    // row that waits 5 s need not take 5 s to run.
    VirtualClock clock;
    const int id = sim::plug(uint16_t(product));
    sim::setRegister(id, kRegister, kRegisterValue);
    // Has to come before connectHost(), because building the device object already tries to open
    // it and uses up one of these failures. A count of 0 injects none.
    sim::injectFault(id, sim::Fault::OpenFailure, openFailures);
    auto device = connectHost(id);
    QVERIFY(device);
    QCOMPARE(device->hidHandle != nullptr, openFailures == 0);
    // Injected only after the device is connected, so that the fault meets the command under test
    // and not anything done while connecting.
    if (fault != kNoFault)
        sim::injectFault(id, sim::Fault(fault), faultCount);
    if (forcedStatus >= 0)
        sim::forceStatus(id, uint8_t(forcedStatus));
    GlobalConfig::getInstance().testbenchMode = testbench;
    // Taken as late as possible, so that virtual time spent on connecting does not count towards
    // the limits of the row.
    const auto start = clock.elapsed();

    uint8_t buffer[64];
    // 0xEE occurs in none of the expected replies, so a byte that was written can be told from one
    // that was not.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    const auto* bytes = nullMessage ? nullptr : reinterpret_cast<const uint8_t*>(message.constData());
    const int got = device->sendMessage(bytes, length, replyLength ? buffer : nullptr, replyLength);
    // Switched off before the checks, because the follow-up command below is meant to run in
    // normal mode.
    GlobalConfig::getInstance().testbenchMode = false;

    QCOMPARE(got, result);
    const auto log = sim::commandLog(id);
    if (reports >= 0) {
        QByteArrayList expected;
        for (int i = 0; i < reports; ++i)
            expected << message.left(length);
        // The text describes the first difference between the expected and the received commands
        // and is empty when they agree, so a failure shows more than a plain false.
        const QString mismatch = checkReceived(id, expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    } else {
        // Resent until the bound: the very same report, sequence byte included, every time.
        QVERIFY2(log.size() > 11, qPrintable(QString::number(log.size())));
        // A resend with a new sequence byte or a changed message would differ from the first
        // report and fail here.
        for (const auto& report : log)
            QVERIFY(report == log.front());
    }
    // Consecutive reports of one exchange share one sequence byte.
    for (const auto& report : log)
        QCOMPARE(report[1], log.front()[1]);

    const QByteArray copied(reinterpret_cast<const char*>(buffer), 64);
    if (reply.isEmpty()) {
        QCOMPARE(copied, QByteArray(64, '\xEE'));
    } else {
        // Only the first replyLength bytes may change. With a reply of 1 byte the other 63 must
        // still be 0xEE, which catches a copy that runs past the caller's count.
        QCOMPARE(hex(copied.left(replyLength)), hex(reply));
        QCOMPARE(copied.mid(replyLength), QByteArray(64 - replyLength, '\xEE'));
    }
    QCOMPARE(device->hidHandle != nullptr, handleOpen);
    // The simulator counts open handles on its own. A handle pointer that was set to null without
    // being closed would pass the check above but leave a count of 1 here.
    QCOMPARE(sim::openHandleCount(id), handleOpen ? 1 : 0);

    if (virtualMinMs >= 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed() - start).count();
        QVERIFY2(spent >= virtualMinMs && spent <= virtualMaxMs, qPrintable(QStringLiteral("%1 ms on the clock").arg(spent)));
    }

    // The same command once more, with the faults removed. It shows that a failure does not stick:
    // the device is reopened if its handle was closed, and an old answer is not taken for the new
    // one.
    if (next != kNoFollowUp) {
        sim::clearFaults(id);
        // Emptied so that the count of 1 at the end covers the follow-up alone and shows that it
        // was sent without any resend.
        sim::clearCommandLog(id);
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        QCOMPARE(device->sendMessage(reinterpret_cast<const uint8_t*>(message.constData()), length, buffer, replyLength), next);
        QCOMPARE(buffer[0], kRegisterValue);
        QVERIFY(device->hidHandle != nullptr);
        QCOMPARE(sim::openHandleCount(id), 1);
        QCOMPARE(sim::commandLog(id).size(), size_t(1));
    }
}

void TestExchange::sequenceByteWrapsAfter256Exchanges()
{
    const int id = sim::plug(4);
    auto device = connectHost(id);
    const uint8_t read[] = {0x09, 0x01, kRegister};
    uint8_t value = 0;
    // The bound is inclusive, which makes 257 exchanges: the last one lies 256 steps after the
    // first, and a sequence of one byte is then back at its first value.
    for (int i = 0; i <= 256; ++i)
        QCOMPARE(device->sendMessage(read, 3, &value, 1), 0);
    const auto log = sim::commandLog(id);
    QCOMPARE(log.size(), size_t(257));
    // The sum is an int, so the cast back to uint8_t is what makes 255 + 1 compare as 0 at the
    // wrap, wherever in the run it falls.
    for (size_t i = 1; i < log.size(); ++i)
        QCOMPARE(log[i][1], uint8_t(log[i - 1][1] + 1));
    QCOMPARE(log[256][1], log[0][1]);
}

// Events are handled while any device is read: a device that has not booted properly is the
// one most likely to keep its caller waiting.
void TestExchange::eventPumpWhetherBootedOrNot_data()
{
    QTest::addColumn<bool>("bootedProperly");
    QTest::addColumn<bool>("pumped");
    QTest::newRow("booted properly") << true << true;
    QTest::newRow("not booted properly") << false << true;
}

void TestExchange::eventPumpWhetherBootedOrNot()
{
    QFETCH(bool, bootedProperly);
    QFETCH(bool, pumped);

    // A real slow answer: the pump runs between the caller's 100 ms slices.
    sim::DeviceDescription desc;
    desc.productId = 4;
    // There is no VirtualClock in this test, so the 300 ms really pass. That is longer than one
    // 100 ms slice of the caller's wait and leaves room for the pump to run before the answer
    // comes.
    desc.latency = 300ms;
    const int id = sim::plug(desc);
    sim::setRegister(id, kRegister, kRegisterValue);
    auto device = connectHost(id);
    device->bootedProperly = bootedProperly;
    pumpCalls = 0;
    // Installed after connecting, so only the exchange below can raise the counter.
    GlobalConfig::getInstance().processEventsHandler = countPump;

    const uint8_t read[] = {0x09, 0x01, kRegister};
    uint8_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(device->sendMessage(read, 3, &value, 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    QCOMPARE(value, kRegisterValue);
    // Proves that the caller did wait for the slow answer; without this a quick answer could make
    // the check of the pump meaningless.
    QVERIFY(took >= 300ms);
    if (pumped)
        QVERIFY(pumpCalls >= 1);
    else
        QCOMPARE(pumpCalls.load(), 0);
}

// The waiting caller's events run about every frame, counted across its waits: each of these
// waits lasts two frames, far less than a slice of 100 ms, and yet none passes without them.
void TestExchange::eventsRunInEveryWaitLongerThanAFrame()
{
    constexpr int kExchanges = 5;
    sim::DeviceDescription desc;
    desc.productId = 4;
    // Tied to kEventPumpInterval rather than to a fixed time, so the wait remains two frames long
    // if the interval is changed.
    desc.latency = 2 * kEventPumpInterval;
    const int id = sim::plug(desc);
    auto device = connectHost(id);
    GlobalConfig::getInstance().processEventsHandler = countPump;

    const uint8_t read[] = {0x09, 0x01, kRegister};
    for (int i = 0; i < kExchanges; ++i) {
        // Reset for every exchange, so that several calls during one wait cannot hide another wait
        // that had none.
        pumpCalls = 0;
        uint8_t value = 0;
        QCOMPARE(device->sendMessage(read, 3, &value, 1), 0);
        QVERIFY2(pumpCalls >= 1, qPrintable(QStringLiteral("exchange %1 waited two frames without letting events run").arg(i + 1)));
    }
}

// A device that misses its few exchanges in a row is given up, whether it never answered or
// stopped after any number of answers: the later exchanges fail at once with nothing sent,
// until it is tried again. Any answer starts the count afresh.
void TestExchange::deviceThatStopsAnsweringIsGivenUp_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("answeredFirst");
    QTest::addColumn<int>("sent");        // of answeredFirst + 6 exchanges
    QTest::addColumn<int>("virtualMs");   // time-outs waited out
    const int noAnswer = int(sim::Fault::NoAnswer);
    const int readError = int(sim::Fault::ReadError);
    const int writeError = int(sim::Fault::WriteError);
    // Taken from the device class, so the expected numbers follow a change of the limit. The tests
    // below run 6 exchanges after the last answer, so the limit has to stay under 6 for the later
    // ones to be refused unsent.
    const int tries = QUORVEXDevice::kUnansweredBeforeGivingUp;
    QTest::newRow("no answer, USB controller") << 4 << noAnswer << 0 << tries << tries * 5000;
    QTest::newRow("no answer, switch") << 28 << noAnswer << 0 << tries << tries * 200;
    QTest::newRow("every read fails") << 4 << readError << 0 << tries << 0;
    // A failed write never reaches the command log and waits for nothing, so both expected numbers
    // are 0, although the device is given up just the same.
    QTest::newRow("every write fails") << 4 << writeError << 0 << 0 << 0;
    // The count of earlier answers must not matter. With 50 answers first, the log holds 50
    // reports plus the tries, and the clock shows the time-outs of the tries alone.
    for (const int answered : {1, 5, 50}) {
        QTest::addRow("answered %d, then silent", answered) << 4 << noAnswer << answered << answered + tries << tries * 5000;
        QTest::addRow("switch answered %d, then silent", answered) << 28 << noAnswer << answered << answered + tries << tries * 200;
    }
    QTest::newRow("answered 5, then every read fails") << 4 << readError << 5 << 5 + tries << 0;
    QTest::newRow("answered 5, then every write fails") << 4 << writeError << 5 << 5 << 0;
}

void TestExchange::deviceThatStopsAnsweringIsGivenUp()
{
    QFETCH(int, product);
    QFETCH(int, fault);
    QFETCH(int, answeredFirst);
    QFETCH(int, sent);
    QFETCH(int, virtualMs);

    VirtualClock clock;
    const int id = sim::plug(uint16_t(product));
    auto device = connectHost(id);
    // The last argument lets that many exchanges through before the fault begins; from then on it
    // stays until clearFaults().
    sim::injectFault(id, sim::Fault(fault), sim::kForever, answeredFirst);
    const uint8_t read[] = {0x09, 0x01, kRegister};
    for (int i = 0; i < answeredFirst + 6; ++i) {
        uint8_t value = 0;
        const int result = device->sendMessage(read, 3, &value, 1);
        QCOMPARE(result, i < answeredFirst ? 0 : -1);
    }
    QCOMPARE(int(sim::commandLog(id).size()), sent);
    // Compared with the whole time since the clock was created, so this also shows that the
    // answered exchanges, and those refused after giving up, cost no virtual time.
    QCOMPARE(int(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count()), virtualMs);
    QVERIFY(device->givenUpAsSilent());
    // The device was never unplugged, so being given up alone must not look like a replug.
    QVERIFY(!device->pluggedAgainSinceGivenUp());

    // Tried again: the same few exchanges reach it, and they are counted afresh.
    sim::clearCommandLog(id);
    device->tryAgainAfterSilence();
    QVERIFY(!device->givenUpAsSilent());
    uint8_t value = 0;
    // The fault is still in force, so the device has to be given up a second time after the same
    // number of tries. A count that had not been reset would show fewer reports in the log.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(device->sendMessage(read, 3, &value, 1), -1);
    QCOMPARE(int(sim::commandLog(id).size()), fault == int(sim::Fault::WriteError) ? 0 : QUORVEXDevice::kUnansweredBeforeGivingUp);
    QVERIFY(device->givenUpAsSilent());

    // An answer between misses starts the count again: two misses, an answer, two misses.
    device->tryAgainAfterSilence();
    // Each round makes two misses and then one answer: four misses in all, but never more than two
    // in a row. If an answer did not reset the count, the misses of both rounds would add up.
    for (int round = 0; round < 2; ++round) {
        // Removes the endless fault from the start of the test; the new one ends after two
        // exchanges, so the third call is answered.
        sim::clearFaults(id);
        sim::injectFault(id, sim::Fault(fault), 2);
        QCOMPARE(device->sendMessage(read, 3, &value, 1), -1);
        QCOMPARE(device->sendMessage(read, 3, &value, 1), -1);
        QCOMPARE(device->sendMessage(read, 3, &value, 1), 0);
    }
    QVERIFY(!device->givenUpAsSilent());
}

// A device given up keeps its node, so that a replug shows also when the device comes back at
// the same node path before anyone enumerated; it then counts as plugged again, and only then.
void TestExchange::replugOfAGivenUpDeviceIsSeen_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("goneWhenGivenUp"); // the third miss is the device leaving the bus
    QTest::newRow("USB controller") << 4 << false;
    QTest::newRow("switch") << 28 << false;
    QTest::newRow("USB controller, gone when given up") << 4 << true;
}

void TestExchange::replugOfAGivenUpDeviceIsSeen()
{
    QFETCH(int, product);
    QFETCH(bool, goneWhenGivenUp);

    VirtualClock clock;
    const int id = sim::plug(uint16_t(product));
    auto device = connectHost(id);
    // Kept to show below that the device comes back at the very same path, where a comparison of
    // paths alone could not reveal a replug.
    const std::string path = sim::path(id);
    sim::injectFault(id, sim::Fault::NoAnswer, sim::kForever);
    // Skips one exchange fewer than the limit, so the device leaves the bus during the very miss
    // that makes the host give it up.
    if (goneWhenGivenUp)
        sim::injectFault(id, sim::Fault::Unplug, 1, QUORVEXDevice::kUnansweredBeforeGivingUp - 1);
    const uint8_t read[] = {0x09, 0x01, kRegister};
    uint8_t value = 0;
    for (int i = 0; i < QUORVEXDevice::kUnansweredBeforeGivingUp; ++i)
        QCOMPARE(device->sendMessage(read, 3, &value, 1), -1);
    QVERIFY(device->givenUpAsSilent());
    QCOMPARE(sim::isPresent(id), !goneWhenGivenUp);

    // Looking sends nothing and, while the device stays, sees no replug.
    const size_t logged = sim::commandLog(id).size();
    if (!goneWhenGivenUp) {
        // Asked several times, because looking must neither change the answer nor send anything to
        // a device that is still there.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!device->pluggedAgainSinceGivenUp());
        QCOMPARE(sim::commandLog(id).size(), logged);
        sim::unplug(id);
    } else {
        // A device that is merely absent has not been plugged again; it has to come back first.
        QVERIFY(!device->pluggedAgainSinceGivenUp());
    }
    sim::replug(id);
    QCOMPARE(sim::path(id), path);
    QVERIFY(device->pluggedAgainSinceGivenUp());
    // Asked a second time on purpose: the answer stays true until tryAgainAfterSilence() and is
    // not used up by the first question.
    QVERIFY(device->pluggedAgainSinceGivenUp());
    QCOMPARE(sim::commandLog(id).size(), logged);

    // Tried again, it is a device like any other.
    device->tryAgainAfterSilence();
    QVERIFY(!device->pluggedAgainSinceGivenUp());
    // The device still ignores commands up to here, so the checks above cannot have depended on an
    // answer from it.
    sim::clearFaults(id);
    QCOMPARE(device->sendMessage(read, 3, &value, 1), 0);
}

void TestExchange::devicesExchangeInParallel()
{
    // Four devices, two callers each: every answer belongs to its own command and device.
    constexpr int kDevices = 4;
    constexpr int kRounds = 200;
    std::vector<int> ids;
    std::vector<std::shared_ptr<QUORVEXDevice>> devices;
    for (int i = 0; i < kDevices; ++i) {
        // Alternates the products 4 and 28, so both ways of fetching an answer run at the same
        // time.
        ids.push_back(sim::plug(uint16_t(i % 2 ? 28 : 4)));
        // Every pair of device and register has its own value: device 2 holds 2 * 16 + 3 = 35 in
        // register 0x43. An answer that went to the wrong caller or device therefore shows as a
        // wrong number.
        for (int reg = 0; reg < 8; ++reg)
            sim::setRegister(ids.back(), uint8_t(0x40 + reg), uint8_t(i * 16 + reg));
        devices.push_back(connectHost(ids.back()));
    }
    // The threads only count their errors, and the check comes after the join, since a failing
    // QCOMPARE just returns from the function it stands in.
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 2 * kDevices; ++caller) {
        // The number is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference and stays alive until the join below.
        callers.emplace_back([&, caller] {
            const int i = caller % kDevices;
            for (int round = 0; round < kRounds; ++round) {
                // Callers 1 and 5 share device 1 but are four registers apart in the same round:
                // at round 0 they read 0x41 and 0x45 and expect 17 and 21, so swapped answers are
                // noticed.
                const uint8_t reg = uint8_t(0x40 + (round + caller) % 8);
                if (devices[size_t(i)]->getUsbCtrlRegister(reg) != i * 16 + (reg - 0x40))
                    ++wrong;
            }
        });
    }
    for (auto& t : callers)
        t.join();
    QCOMPARE(wrong.load(), 0);
    // Two callers with 200 rounds each make exactly 400 reports per device, which shows that no
    // command was lost or sent twice.
    for (int id : ids)
        QCOMPARE(sim::commandLog(id).size(), size_t(2 * kRounds));
}

void TestExchange::identityFromEnumeration()
{
    sim::DeviceDescription desc;
    desc.productId = 5;
    desc.serialNumber = L"BM0001";
    const int plain = sim::plug(desc);
    const int oem = sim::plug(0x92C4);

    auto device = connectHost(plain);
    QVERIFY(device);
    QCOMPARE(device->vendorId, uint16_t(0xFFFF));
    QCOMPARE(device->productId, uint16_t(5));
    // Compared to the letter, with the space at its end; the device from the other vendor below
    // has none.
    QCOMPARE(device->productString, QStringLiteral("BRIMOLT "));
    QCOMPARE(device->path, QString::fromStdString(sim::path(plain)));
    // From here on the fields are checked that enumeration does not fill. They start empty or
    // zero, and the sequence byte of 0 belongs to a device with which nothing was exchanged yet.
    QVERIFY(device->videoDeviceIndex.isEmpty());
    QCOMPARE(device->usbCtrlVersionMajor, 0);
    QCOMPARE(device->vidProcVersion, 0);
    QCOMPARE(device->streamerAppVersion, (std::array<int, 3>{0, 0, 0}));
    QVERIFY(device->boardText.isEmpty() && device->videoInputText.isEmpty() && device->inputTexts[3].isEmpty());
    QCOMPARE(device->sequence, uint8_t(0));
    QCOMPARE(device->updateState.load(), FirmwareUpdateState::NotChecked);
    QVERIFY(!device->getIsBootedProperly());
    QVERIFY(device->createdAt > 0);
    QVERIFY(device->hidHandle);

    auto other = connectHost(oem);
    QCOMPARE(other->vendorId, uint16_t(0xFFFE));
    QCOMPARE(other->productString, QStringLiteral("BRIMOLT"));

    // The destructor closes the handle.
    device.reset();
    QCOMPARE(sim::openHandleCount(plain), 0);
}

// A node the user may not open keeps its reason until an open succeeds; every exchange tries
// the open again.
void TestExchange::openFailureSaysWhy()
{
    const int id = sim::plug(4);
    sim::setRegister(id, kRegister, kRegisterValue);
    // One failure each for connectHost(), ensureOpen() and the register read below. The fourth
    // attempt is the first to succeed.
    sim::injectFault(id, sim::Fault::OpenFailure, 3);
    auto device = connectHost(id);
    QVERIFY(device);
    QVERIFY(!device->hidHandle);
    QCOMPARE(device->openFailureReason(), QStringLiteral("permission denied"));
    QVERIFY(!device->ensureOpen());
    // A register read tries the open again by itself and reports -1 when that fails, and the
    // reason must still be there afterwards.
    QCOMPARE(device->getUsbCtrlRegister(kRegister), -1);
    QCOMPARE(device->openFailureReason(), QStringLiteral("permission denied"));
    QVERIFY(sim::commandLog(id).empty());

    QVERIFY(device->ensureOpen());
    QVERIFY(device->openFailureReason().isEmpty());
    QCOMPARE(device->getUsbCtrlRegister(kRegister), int(kRegisterValue));
    // Failed attempts are not counted, and the read above used the handle that ensureOpen() had
    // opened, which leaves exactly one.
    QCOMPARE(sim::openCount(id), 1);
}

void TestExchange::answerPathDependsOnProduct_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("controller 4") << 4 << false;
    QTest::newRow("controller 24") << 24 << false;
    QTest::newRow("switch 28") << 28 << true;
    QTest::newRow("camera 30") << 30 << true;
    QTest::newRow("camera 32") << 32 << true;
}

void TestExchange::answerPathDependsOnProduct()
{
    // The simulator's own contract: each product answers on one path only, so an exchange that
    // fetches the wrong way fails visibly.
    QFETCH(int, product);
    QFETCH(bool, interrupt);
    VirtualClock clock;
    const int id = sim::plug(uint16_t(product));
    // Goes straight to the hidapi calls without the device class, so what is checked here is the
    // simulator that the other tests rely on.
    hid_device* dev = hid_open_path(sim::path(id).c_str());
    QVERIFY(dev);
    // Byte 0 is the report number that hid_write() expects, byte 1 the sequence byte, and the
    // message starts at byte 2.
    const unsigned char command[64] = {0x00, 0x07, 0x09, 0x01, 0x00};
    QCOMPARE(hid_write(dev, command, 64), 64);
    unsigned char in[64] = {0};
    // This call counts and stores the report number, so it fills 64 bytes from index 0. The
    // interrupt read returns the report without it, hence the start at index 1 and the length 63.
    // The answer then has the same layout for the checks at the end.
    const int byRequest = hid_get_input_report(dev, in, 64);
    const int byInterrupt = hid_read_timeout(dev, in + 1, 63, 200);
    if (interrupt) {
        QCOMPARE(byRequest, -1);
        QCOMPARE(byInterrupt, 63);
    } else {
        QCOMPARE(byRequest, 64);
        QCOMPARE(byInterrupt, 0);
        // The wait of the interrupt read is the only time that passed, so the input report itself
        // was there at once.
        QCOMPARE(clock.elapsed(), std::chrono::nanoseconds(200ms));
    }
    QCOMPARE(in[1], 0x07);
    QCOMPARE(in[2], 0x09);
    // A zero in this byte makes the host reject an answer, as the "byte 3 zero" rows show.
    QVERIFY(in[3] != 0);
    QCOMPARE(in[4], sim::kStatusOk);
    hid_close(dev);
}

// Provides a main() with a QCoreApplication and no GUI. The moc file included after it is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
