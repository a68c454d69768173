// The simulated bus itself, through the hidapi API as discovery and recovery will use it:
// enumeration and identity strings, unplugging, and a reset that takes the device away for a
// while.
#include "virtualclock.h"

#include "sim/simulator.h"

#include <hidapi/hidapi.h>

#include <QTest>

#include <string>

using namespace quorvex;
using quorvex::test::VirtualClock;
using namespace std::chrono_literals;

namespace {

// Holds copies of the fields of one hid_device_info, with its own strings, so the values stay
// valid after the enumeration is freed.
struct Found {
    std::string path;
    unsigned short vendor;
    unsigned short product;
    std::wstring productString;
    std::wstring serial;
    unsigned short usagePage;
};

// Turns hidapi's linked list into a vector in the same order, so tests can index it. As in hidapi,
// 0 for vendor or product matches any.
std::vector<Found> enumerate(unsigned short vendor, unsigned short product)
{
    std::vector<Found> found;
    hid_device_info* list = hid_enumerate(vendor, product);
    for (hid_device_info* i = list; i; i = i->next)
        found.push_back({i->path, i->vendor_id, i->product_id, i->product_string, i->serial_number, i->usage_page});
    // The list owns the strings that its entries point to, so it may go only after the loop has
    // copied them.
    hid_free_enumeration(list);
    return found;
}

// Sends one command and polls for its answer. Byte 0 is the report number, byte 1 a tag that the
// answer repeats, and the message starts at byte 2 with zeros after it: {0x09, 0x01, 0x00} goes
// out as 00 01 09 01 00. The message may have at most 62 bytes. In the answer the status is byte 4
// and data starts at byte 5. A result of -1 means that the write or the read failed.
int rawExchange(hid_device* dev, std::initializer_list<uint8_t> message, uint8_t* answer)
{
    unsigned char out[64] = {0x00, 0x01};
    std::copy(message.begin(), message.end(), out + 2);
    if (hid_write(dev, out, 64) != 64)
        return -1;
    // hidapi takes the wanted report number from the first byte of the buffer, so it must be set
    // before the call.
    answer[0] = 0;
    return hid_get_input_report(dev, answer, 64);
}

} // namespace

// The simulated bus is state shared by the whole process, so every test starts and ends with it
// cleared and plugs in what it needs. Tests act on the device through hidapi and use the sim
// functions to set it up and look inside.
class TestSimulator : public QObject {
    Q_OBJECT

private slots:
    void init() { sim::clear(); }
    void cleanup() { sim::clear(); }

    void enumerationAndStrings()
    {
        // Three devices that differ in what enumeration filters on or reports: the switch has
        // another vendor id, the keyboard another usage page, and the capture device a known
        // serial.
        sim::DeviceDescription capture;
        capture.productId = 20;
        capture.serialNumber = L"KV0042";
        sim::DeviceDescription oemSwitch;
        oemSwitch.productId = 28;
        oemSwitch.vendorId = 0xFFFE;
        sim::DeviceDescription keyboard;
        keyboard.productId = 30;
        keyboard.usagePage = 0x0001;
        const int a = sim::plug(capture);
        sim::plug(oemSwitch);
        const int c = sim::plug(keyboard);

        // Product 0 matches any, so only the vendor filters: the switch under 0xFFFE drops out and
        // the other two come back in the order they were plugged in.
        const auto maker = enumerate(0xFFFF, 0);
        QCOMPARE(maker.size(), size_t(2));
        QCOMPARE(maker[0].path, sim::path(a));
        QCOMPARE(maker[0].productString, std::wstring(L"KOVRIN "));
        QCOMPARE(maker[0].serial, std::wstring(L"KV0042"));
        QCOMPARE(maker[0].usagePage, 0xFFFF);
        QCOMPARE(maker[1].path, sim::path(c));
        QCOMPARE(maker[1].usagePage, 0x0001);
        QCOMPARE(enumerate(0, 28).size(), size_t(1));
        // Both filters have to match: 28 is on the bus, but not under this vendor.
        QCOMPARE(enumerate(0xFFFF, 28).size(), size_t(0));
        QCOMPARE(enumerate(0, 0).size(), size_t(3));

        hid_device* dev = hid_open(0xFFFF, 20, L"KV0042");
        QVERIFY(dev);
        wchar_t text[32];
        QCOMPARE(hid_get_product_string(dev, text, 32), 0);
        QCOMPARE(std::wstring(text), std::wstring(L"KOVRIN "));
        QCOMPARE(hid_get_manufacturer_string(dev, text, 32), 0);
        QCOMPARE(std::wstring(text), std::wstring(L"QUORVEX"));
        QCOMPARE(hid_get_serial_number_string(dev, text, 4), 0);
        QCOMPARE(std::wstring(text), std::wstring(L"KV0")); // cut to the buffer, terminated
        QCOMPARE(hid_get_device_info(dev)->product_id, 20);
        const unsigned char feature[64] = {0};
        // The simulated device takes no feature reports. The failure must also leave an error text
        // on the handle, which the next line tells apart from hidapi's "Success".
        QCOMPARE(hid_send_feature_report(dev, feature, 64), -1);
        QVERIFY(std::wstring(hid_error(dev)) != L"Success");
        hid_close(dev);
        // A serial that no device has opens nothing, even though vendor and product match.
        QVERIFY(!hid_open(0xFFFF, 20, L"other"));
    }

    // Pulling the plug does not close the handle: commands on it fail, and the caller still has to
    // close it. After replugging a new handle is opened.
    void unplugMakesHandlesStale()
    {
        VirtualClock clock;
        const int id = sim::plug(4);
        hid_device* dev = hid_open_path(sim::path(id).c_str());
        QVERIFY(dev);
        sim::unplug(id);
        uint8_t answer[64];
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x00}, answer), -1);
        QVERIFY(enumerate(0, 0).empty());
        QVERIFY(!hid_open_path(sim::path(id).c_str()));
        hid_close(dev);

        // The id outlives the unplugging, so the same simulated device returns and its path is
        // asked for again through that id.
        sim::replug(id);
        dev = hid_open_path(sim::path(id).c_str());
        QVERIFY(dev);
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x00}, answer), 64);
        QCOMPARE(answer[4], sim::kStatusOk);
        QCOMPARE(answer[5], 1); // firmware major of a fresh power-on
        hid_close(dev);
    }

    // Follows one device through a reset: it answers, vanishes, stays away for its downtime and
    // returns under a new path with its settings kept.
    void resetTakesTheDeviceAwayForItsDowntime()
    {
        VirtualClock clock;
        sim::DeviceDescription desc;
        desc.productId = 4;
        desc.resetDowntime = 2s;
        desc.newPathOnReset = true;
        const int id = sim::plug(desc);
        // A marker value: reading 192 again after the reset shows that the registers were kept.
        sim::setRegister(id, 0x90, 192);
        const std::string before = sim::path(id);
        hid_device* dev = hid_open_path(before.c_str());
        QVERIFY(dev);

        uint8_t answer[64];
        // Command 0x08 writes a register; its length byte 2 counts the register and the value.
        // Writing 1 to register 0xFF is what triggers the reset.
        QCOMPARE(rawExchange(dev, {0x08, 0x02, 0xFF, 0x01}, answer), 64); // answered, then gone
        QCOMPARE(answer[4], sim::kStatusOk);
        QCOMPARE(sim::resetCount(id), 1);
        QVERIFY(!sim::isPresent(id));
        QVERIFY(enumerate(0, 0).empty());
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x00}, answer), -1);
        hid_close(dev);

        // Exactly the downtime set above, so the device has to be back at the moment the 2 s are
        // over, not some time later.
        clock.sleepFor(2s);
        const auto back = enumerate(0, 0);
        QCOMPARE(back.size(), size_t(1));
        // With newPathOnReset a path saved before the reset no longer leads to the device; it has
        // to be enumerated again, as done here.
        QVERIFY(back[0].path != before);
        QCOMPARE(back[0].path, sim::path(id));
        dev = hid_open_path(back[0].path.c_str());
        QVERIFY(dev);
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x90}, answer), 64);
        QCOMPARE(answer[5], 192); // settings survive a reset
        // The 1 that triggered the reset does not stay in the register, although 0x90 kept its
        // value.
        QCOMPARE(sim::registerValue(id, 0xFF), 0);

        // A reset whose answer nobody fetches has still happened before the next command.
        unsigned char out[64] = {0x00, 0x02, 0x08, 0x02, 0xFF, 0x01};
        QCOMPARE(hid_write(dev, out, 64), 64);
        // The first write was accepted and took the device away, so the second one fails. The
        // count is therefore 2: one reset from the exchange further up, one from the first write,
        // none from the refused one.
        QCOMPARE(hid_write(dev, out, 64), -1);
        QCOMPARE(sim::resetCount(id), 2);
        hid_close(dev);
    }

    void devicesFromAList()
    {
        // The list format of QUORVEX_SIM_DEVICES; entries that are no product id are skipped.
        const std::vector<int> ids = sim::plugList("4,28,x,,0x92C4,70000,30");
        // Seven entries give four devices: "x" is no number, one entry is empty, and 70000 does
        // not fit the 16 bits of a product id. Hexadecimal is accepted, and the order is kept.
        QCOMPARE(ids.size(), size_t(4));
        QCOMPARE(sim::productId(ids[0]), 4);
        QCOMPARE(sim::productId(ids[1]), 28);
        QCOMPARE(sim::productId(ids[2]), 0x92C4);
        QCOMPARE(sim::productId(ids[3]), 30);
        QCOMPARE(enumerate(0xFFFE, 0).size(), size_t(1)); // the OEM's model under the OEM's id
    }

    // Writes of one register are refused `count` times after `after` of them; other registers
    // and reads pass, and a refused write leaves the register as it was.
    void refusedRegisterWrites()
    {
        const int id = sim::plug(uint16_t(4));
        sim::setRegister(id, 0xF0, 7);
        // Arguments are the register, the count and then after: the first write to 0xF0 passes,
        // the next two are refused, and the fourth passes again.
        sim::refuseRegisterWrite(id, 0xF0, 2, 1);
        hid_device* dev = hid_open_path(sim::path(id).c_str());
        QVERIFY(dev);
        unsigned char in[64] = {};
        // Gives the status byte, or -1 when the exchange itself failed. Being an int, -1 cannot be
        // mistaken for a status of 0 to 255.
        const auto status = [&](std::initializer_list<uint8_t> message) {
            return rawExchange(dev, message, in) == 64 ? int(in[4]) : -1;
        };
        QCOMPARE(status({0x08, 0x02, 0xF0, 0x01}), int(sim::kStatusOk));
        // A write to another register does not use up a refusal, and neither does the read of 0xF0
        // further down; otherwise the second refusal would not be seen.
        QCOMPARE(status({0x08, 0x02, 0xEF, 0x02}), int(sim::kStatusOk));
        QCOMPARE(status({0x08, 0x02, 0xF0, 0x00}), int(sim::kStatusBadArgument));
        QCOMPARE(status({0x09, 0x01, 0xF0}), int(sim::kStatusOk));
        QCOMPARE(in[5], 0x01);
        QCOMPARE(status({0x08, 0x02, 0xF0, 0x00}), int(sim::kStatusBadArgument));
        QCOMPARE(sim::registerValue(id, 0xF0), uint8_t(1));
        QCOMPARE(status({0x08, 0x02, 0xF0, 0x00}), int(sim::kStatusOk));
        QCOMPARE(sim::registerValue(id, 0xF0), uint8_t(0));
        QCOMPARE(sim::registerValue(id, 0xEF), uint8_t(2));
        hid_close(dev);
    }

    // Each message is the command, its length byte and the payload, without report number and tag.
    // The rows vary the product as well as the bytes, since the same command can be valid on one
    // product and unknown on another.
    void unknownCommandsAndWrongLengthsAreRefused_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("flash read past the end") << 4 << QByteArray::fromHex("0305003FFFFF3B") << int(sim::kStatusBadArgument);
        QTest::newRow("UART on the switch") << 28 << QByteArray::fromHex("0A050000000041") << int(sim::kStatusUnknownCommand);
        QTest::newRow("pipeline on a controller product") << 4 << QByteArray::fromHex("14000000000000") << int(sim::kStatusUnknownCommand);
        // The length byte says 2, while a register read has length 1, as in {0x09, 0x01, 0x90}.
        // The length is refused before the register matters.
        QTest::newRow("register read, length 2") << 4 << QByteArray::fromHex("090210") << int(sim::kStatusBadLength);
        QTest::newRow("0x12 with length 3") << 4 << QByteArray::fromHex("120300") << int(sim::kStatusBadLength);
        QTest::newRow("video processor bank 2") << 4 << QByteArray::fromHex("0705020001") << int(sim::kStatusBadArgument);
        // 0x3C is 60. A 64-byte answer carries data from byte 5 on, which leaves room for 59.
        QTest::newRow("I2C read of 60 bytes") << 4 << QByteArray::fromHex("0103A0003C") << int(sim::kStatusBadArgument);
        QTest::newRow("friendly name, wrong descriptor length") << 4 << QByteArray::fromHex("11060000000005030041") << int(sim::kStatusBadArgument);
        QTest::newRow("SDI read, byte before the address") << 4 << QByteArray::fromHex("0D05010495") << int(sim::kStatusBadArgument);
        QTest::newRow("SDI write, byte before the address") << 4 << QByteArray::fromHex("0C070104951234") << int(sim::kStatusBadArgument);
        QTest::newRow("GPIO write form on a camera") << 30 << QByteArray::fromHex("13020501") << int(sim::kStatusBadLength);
        QTest::newRow("GPIO read on a camera") << 32 << QByteArray::fromHex("120105") << int(sim::kStatusUnknownCommand);
        QTest::newRow("GPIO on the switch") << 28 << QByteArray::fromHex("13020501") << int(sim::kStatusUnknownCommand);
        // The very message that 13 answers gets no acknowledge on 4, so the simulator has to know
        // which products carry the receiver.
        QTest::newRow("VGA receiver on a product without one") << 4 << QByteArray::fromHex("010344B102") << int(sim::kStatusI2cNoAcknowledge);
        QTest::newRow("VGA receiver on 13") << 13 << QByteArray::fromHex("010344B102") << int(sim::kStatusOk);
        QTest::newRow("VGA receiver on 22") << 22 << QByteArray::fromHex("010344B302") << int(sim::kStatusOk);
    }

    // Sends the row's message by hand instead of through rawExchange(), because the way to fetch
    // the answer depends on the product. A refused command is still answered in full; only its
    // status tells.
    void unknownCommandsAndWrongLengthsAreRefused()
    {
        QFETCH(int, product);
        QFETCH(QByteArray, message);
        QFETCH(int, status);
        const int id = sim::plug(uint16_t(product));
        hid_device* dev = hid_open_path(sim::path(id).c_str());
        QVERIFY(dev);
        unsigned char out[64] = {0x00, 0x42};
        std::copy(message.begin(), message.end(), out + 2);
        QCOMPARE(hid_write(dev, out, 64), 64);
        unsigned char in[64] = {0};
        // These three products send their answer as an input report to be waited for, the others
        // are polled. hid_read_timeout() leaves out the report number when reports are unnumbered,
        // so it fills 63 bytes from in + 1 and the indexes below fit both ways.
        if (product == 28 || product == 30 || product == 32)
            QCOMPARE(hid_read_timeout(dev, in + 1, 63, 200), 63);
        else
            QCOMPARE(hid_get_input_report(dev, in, 64), 64);
        // The answer repeats the tag and the command, which shows that it belongs to this request.
        QCOMPARE(in[1], 0x42);
        QCOMPARE(in[2], uint8_t(message[0]));
        QCOMPARE(int(in[4]), status);
        hid_close(dev);
    }

    // 0x12 and 0x13 mean GPIO on the controller products and the debug buffer or the pipeline
    // by their length byte and the product: a GPIO write never stops a camera's pipeline.
    void gpioAndItsNamesakes()
    {
        const int controller = sim::plug(4);
        const int camera = sim::plug(30);
        sim::appendDebugText(controller, "dbg");
        hid_device* dev = hid_open_path(sim::path(controller).c_str());
        QVERIFY(dev);
        uint8_t in[64] = {};
        QCOMPARE(rawExchange(dev, {0x13, 0x02, 0x07, 0x01}, in), 64);
        QCOMPARE(int(in[4]), int(sim::kStatusOk));
        QCOMPARE(sim::gpio(controller, 7), uint8_t(1));
        // Length 1 reads the pin just written; length 5 on the same command reads the debug
        // buffer, whose text starts at byte 5 like other data.
        QCOMPARE(rawExchange(dev, {0x12, 0x01, 0x07}, in), 64);
        QCOMPARE(int(in[5]), 1);
        QCOMPARE(rawExchange(dev, {0x12, 0x05, 0, 0, 0, 0, 50}, in), 64);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(in + 5), 3), QByteArray("dbg"));
        hid_close(dev);

        dev = hid_open_path(sim::path(camera).c_str());
        QVERIFY(dev);
        // The same bytes that set pin 7 on the controller. The camera must keep its pipeline
        // running.
        unsigned char out[64] = {0x00, 0x01, 0x13, 0x02, 0x07, 0x01};
        QCOMPARE(hid_write(dev, out, 64), 64);
        // Fetches the answer to the first command even though its content is not checked; left
        // waiting, it would be taken for the answer to the stop below.
        QCOMPARE(hid_read_timeout(dev, in + 1, 63, 200), 63);
        QVERIFY(sim::pipelineRunning(camera));
        // Here the length byte is 0, and in that form 0x13 does stop the pipeline.
        const unsigned char stop[64] = {0x00, 0x02, 0x13};
        QCOMPARE(hid_write(dev, stop, 64), 64);
        QCOMPARE(hid_read_timeout(dev, in + 1, 63, 200), 63);
        QCOMPARE(int(in[4]), int(sim::kStatusOk));
        QVERIFY(!sim::pipelineRunning(camera));
        hid_close(dev);
    }

    // The command hook sees each report on the writing thread before the device takes it, and
    // may answer it in place of the firmware.
    void commandHook()
    {
        const int id = sim::plug(4);
        sim::setRegister(id, 0x01, 0x33);
        std::vector<std::vector<uint8_t>> seen;
        std::vector<size_t> loggedBefore;
        // A returned status is sent as the answer; nullopt lets the firmware handle the command.
        // The report includes report number and tag, so in 00 01 09 01 01 the register is
        // report[4]. The hook refers to local variables, so it must not be called after this
        // function ends.
        sim::setCommandHook(id, [&](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            seen.push_back(report);
            loggedBefore.push_back(sim::commandLog(id).size());
            return report[4] == 0x01 ? std::optional<uint8_t>(sim::kStatusRegisterUnreadable) : std::nullopt;
        });
        hid_device* dev = hid_open_path(sim::path(id).c_str());
        QVERIFY(dev);
        uint8_t in[64] = {};
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x00}, in), 64);
        QCOMPARE(int(in[4]), int(sim::kStatusOk));
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x01}, in), 64);
        QCOMPARE(int(in[4]), int(sim::kStatusRegisterUnreadable));
        // With the hook gone the same read gives the stored 0x33: the hook replaced only the
        // answer, not the register.
        sim::setCommandHook(id, nullptr);
        QCOMPARE(rawExchange(dev, {0x09, 0x01, 0x01}, in), 64);
        QCOMPARE(int(in[4]), int(sim::kStatusOk));
        QCOMPARE(int(in[5]), 0x33);
        hid_close(dev);
        QCOMPARE(seen.size(), size_t(2));
        QCOMPARE(seen[1][4], uint8_t(0x01));
        // The log holds 0 and then 1 entries when the hook runs, so a command is logged after its
        // hook. The one that the hook answered is logged too, which makes 3 in the end although
        // the hook saw 2.
        QCOMPARE(loggedBefore, (std::vector<size_t>{0, 1}));
        QCOMPARE(sim::commandLog(id).size(), size_t(3));
    }
};

// Runs the slots in the order they are declared, without a window system; the simulated bus takes
// the place of USB hardware.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
