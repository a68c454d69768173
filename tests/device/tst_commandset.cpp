// Every form of the device command set: operation -> command messages the device received ->
// result (and what the device holds afterwards).
#include "simhost.h"
#include "sim/flash.h"

#include <QDateTime>
#include <QTest>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Expected messages in the table are spelled as hex text, so a row reads like a dump of the bytes
// on the wire.
QByteArray h(const char* text) { return fromHex(text); }
// Words instead of a bool let a row join a call's success with other text in one expected string,
// as "false old" does below.
QString tf(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Byte results are compared as spaced hex text, so {1, 2, 3} has to match "01 02 03" and a failing
// row prints readable bytes. The explicit size keeps zero bytes inside the data.
QVariant bytes(const std::vector<uint8_t>& v) { return hex(QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()))); }
// The same conversion for a plain buffer. The caller must give the count, and n may not exceed the
// buffer, because nothing here can check it.
QVariant bytes(const uint8_t* p, int n) { return hex(QByteArray(reinterpret_cast<const char*>(p), n)); }

// Builds the setup step of a row: it runs with the id of the simulated device and puts a value in
// a register before the operation reads it.
std::function<void(int)> presetRegister(uint8_t reg, uint8_t value)
{
    // Captured by value, because the returned function runs long after reg and value of this call
    // are gone.
    return [=](int id) { sim::setRegister(id, reg, value); };
}

// Setup step that makes the device answer with an error status. The command still reaches the
// device, so rows using it list the message as received and expect the function's failure value,
// -1 or false.
std::function<void(int)> failNextAnswer(uint8_t status = 5)
{
    return [=](int id) { sim::forceStatus(id, status); };
}

// Packs the three measurements into one string, since a row compares a single value. The order is
// block size, total lines, lines in vertical sync: "1312 881 5" for a full measurement.
QVariant vgaTiming(QUORVEXDevice& d)
{
    // The timing comes back as a plain value, so a failed read shows up here as zeros in the
    // affected fields and not as an error.
    const QUORVEXDevice::VgaTiming t = d.getVgaTiming();
    return QStringLiteral("%1 %2 %3").arg(t.blockSize).arg(t.totalLines).arg(t.linesInVsync);
}

// The VGA receiver measured 0x85 0x20 at 0xB1 and 0x2B 0x71 at 0xB3; the answer to the
// read-th of its reads carries an error status when read is not negative.
std::function<void(int)> vgaMeasured(int failedRead = -1)
{
    return [=](int id) {
        // One block of four bytes serves both reads: it starts at 0xB1, so the second pair lands
        // at 0xB3.
        sim::setI2cMemory(id, sim::kVgaReceiverAddress, 0xB1, {0x85, 0x20, 0x2B, 0x71});
        // Counting starts at zero: 0 spoils the pair at 0xB1, 1 the pair at 0xB3, and the default
        // -1 leaves both reads intact. The rows expect both messages in either case, so a failed
        // first read must not stop the second.
        if (failedRead >= 0)
            sim::forceStatus(id, sim::kStatusI2cNoAcknowledge, 1, failedRead);
    };
}

// Text of exactly n characters that runs through the alphabet, so a dropped or swapped byte
// changes the comparison. For 56 characters it is two full alphabets and then "ABCD".
QByteArray uartText(int n)
{
    QByteArray text;
    // The remainder starts again at 'A' after 'Z': index 55 gives 55 % 26 = 3, which is 'D'.
    for (int i = 0; i < n; ++i)
        text += char('A' + i % 26);
    return text;
}

// The table behind the test. A row gives its name, the product number, a setup step or nullptr,
// the operation, the messages the device must have received in order, and the expected result. It
// may add a look at the device afterwards with its expected value, and a change to the device
// description. An empty message list means the call must be refused before anything is sent.
const std::vector<DeviceCase>& cases()
{
    // Built once and kept for the whole run: the rows are addressed by index, and the returned
    // reference has to stay valid between registering the rows and running them.
    static const std::vector<DeviceCase> all = {
        // USB-controller registers.
        {"getUsbCtrlRegister of 0xFF", 4, presetRegister(0x20, 0xFF), [](QUORVEXDevice& d) { return QVariant(d.getUsbCtrlRegister(0x20)); },
         {h("09 01 20")}, QVariant(255)},
        {"getUsbCtrlRegister failed", 4, failNextAnswer(), [](QUORVEXDevice& d) { return QVariant(d.getUsbCtrlRegister(0x20)); },
         {h("09 01 20")}, QVariant(-1)},
        {"getUsbCtrlRegister on the switch", 28, presetRegister(0x03, 2), [](QUORVEXDevice& d) { return QVariant(d.getUsbCtrlRegister(0x03)); },
         {h("09 01 03")}, QVariant(2)},
        {"setUsbCtrlRegister", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setUsbCtrlRegister(0x72, 0x01)); },
         {h("08 02 72 01")}, QVariant(true), [](int id) { return QVariant(sim::registerValue(id, 0x72)); }, QVariant(uint8_t(1))},
        {"setUsbCtrlRegister failed", 4, failNextAnswer(), [](QUORVEXDevice& d) { return QVariant(d.setUsbCtrlRegister(0x72, 0x01)); },
         {h("08 02 72 01")}, QVariant(false)},

        // I2C.
        {"I2cRead of the EEPROM", 4, [](int id) { sim::setI2cMemory(id, 0xA0, 0x10, {1, 2, 3, 4}); },
         [](QUORVEXDevice& d) {
             // The message is 01, the count of bytes that follow (3), chip, register and the
             // number of bytes wanted.
             uint8_t b[4] = {};
             // A failed read yields false, which cannot equal the expected hex text, so the row
             // checks success and content together.
             return d.I2cRead(0xA0, 0x10, 4, b) ? bytes(b, 4) : QVariant(false);
         },
         {h("01 03 A0 10 04")}, QVariant(QByteArray("01 02 03 04"))},
        {"I2cRead of 59 bytes", 4, nullptr,
         [](QUORVEXDevice& d) {
             // 59 bytes (0x3B) is the longest read accepted; the next row asks for one more.
             uint8_t b[59] = {};
             return QVariant(d.I2cRead(0xA0, 0x00, 59, b));
         },
         {h("01 03 A0 00 3B")}, QVariant(true)},
        {"I2cRead of 60 bytes refused", 4, nullptr,
         [](QUORVEXDevice& d) {
             // The buffer really holds 60 bytes, so the refusal is due to the length limit and not
             // to the array given.
             uint8_t b[60] = {};
             return QVariant(d.I2cRead(0xA0, 0x00, 60, b));
         },
         {}, QVariant(false)},
        {"I2cRead of the switch's EEPROM (7-bit address)", 28, [](int id) { sim::setI2cMemory(id, 0x50, 0x00, {0x53, 0x56}); },
         [](QUORVEXDevice& d) {
             // The switch's chip is addressed as 0x50 where the other products use 0xA0. The
             // address goes into the message as given, without a shift.
             uint8_t b[2] = {};
             return d.I2cRead(0x50, 0x00, 2, b) ? bytes(b, 2) : QVariant(false);
         },
         {h("01 03 50 00 02")}, QVariant(QByteArray("53 56"))},
        {"I2cRead of a missing chip", 4, nullptr,
         [](QUORVEXDevice& d) {
             // No setup puts a chip at 0x42. The request is well formed and is sent, so the
             // failure has to come from the device's answer, unlike the refusals around it.
             uint8_t b[1] = {};
             return QVariant(d.I2cRead(0x42, 0x00, 1, b));
         },
         {h("01 03 42 00 01")}, QVariant(false)},
        {"I2cRead of 0 bytes", 4, nullptr,
         [](QUORVEXDevice& d) {
             // A valid pointer is passed so that the zero count alone can cause the refusal.
             uint8_t b[1] = {};
             return QVariant(d.I2cRead(0xA0, 0x00, 0, b));
         },
         {}, QVariant(false)},
        {"I2cRead into null", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.I2cRead(0xA0, 0x00, 1, nullptr)); }, {}, QVariant(false)},
        {"I2cWrite", 4, nullptr,
         [](QUORVEXDevice& d) {
             // The second byte of the message is 5: chip, register and three data bytes. Reading
             // the memory back afterwards shows that the data was stored and not just
             // acknowledged.
             const uint8_t data[] = {1, 2, 3};
             return QVariant(d.I2cWrite(0xA0, 0x20, 3, data));
         },
         {h("00 05 A0 20 01 02 03")}, QVariant(true), [](int id) { return bytes(sim::i2cMemory(id, 0xA0, 0x20, 3)); },
         QVariant(QByteArray("01 02 03"))},
        {"I2cWrite of 58 bytes", 4, nullptr,
         [](QUORVEXDevice& d) {
             // The longest write accepted: 58 data bytes plus chip and register make 60, the 0x3C
             // in the message.
             const QByteArray data(58, '\x11');
             return QVariant(d.I2cWrite(0xA0, 0x00, 58, reinterpret_cast<const uint8_t*>(data.constData())));
         },
         {h("00 3C A0 00") + QByteArray(58, '\x11')}, QVariant(true)},
        {"I2cWrite of 59 bytes refused", 4, nullptr,
         [](QUORVEXDevice& d) {
             // One byte over the limit. A write holds one byte less than a read, 58 against 59, so
             // the two limits are not interchangeable.
             const QByteArray data(59, '\x11');
             return QVariant(d.I2cWrite(0xA0, 0x00, 59, reinterpret_cast<const uint8_t*>(data.constData())));
         },
         {}, QVariant(false)},
        {"I2cWrite of 0 bytes", 4, nullptr,
         [](QUORVEXDevice& d) {
             // The data pointer is valid here; the count of 0 must be refused on its own.
             const uint8_t data[] = {1};
             return QVariant(d.I2cWrite(0xA0, 0x20, 0, data));
         },
         {}, QVariant(false)},
        {"I2cWrite from null", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.I2cWrite(0xA0, 0x20, 1, nullptr)); }, {}, QVariant(false)},

        // Video processor.
        {"getVidProcRegister, configuration bank", 4,
         [](int id) {
             // Two neighbouring registers get different values, so the row also shows that a read
             // of two advances from 0x07 to 0x08 and keeps the order.
             sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x07, 0x11);
             sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x08, 0x22);
         },
         [](QUORVEXDevice& d) {
             // The last argument selects the bank: true puts 01 in the message, false puts 03. The
             // second byte, 5, counts the whole message here, whereas in the I2C commands it
             // counts what follows it.
             uint8_t b[2] = {};
             return d.getVidProcRegister(0x07, b, 2, true) ? bytes(b, 2) : QVariant(false);
         },
         {h("07 05 01 07 02")}, QVariant(QByteArray("11 22"))},
        {"getVidProcRegister, status bank", 4, [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x1E, 0x33); },
         [](QUORVEXDevice& d) {
             // The value is set in the status bank, so reading the wrong bank would not return
             // 0x33.
             uint8_t b[1] = {};
             return d.getVidProcRegister(0x1E, b, 1, false) ? bytes(b, 1) : QVariant(false);
         },
         {h("07 05 03 1E 01")}, QVariant(QByteArray("33"))},
        {"getVidProcRegister of 0 bytes", 4, nullptr,
         [](QUORVEXDevice& d) {
             // A count of 0 is refused unsent, as with I2C, although the buffer is usable.
             uint8_t b[1] = {};
             return QVariant(d.getVidProcRegister(0x07, b, 0, true));
         },
         {}, QVariant(false)},
        {"getVidProcRegister2, config", 4, [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x0A, 0x44); },
         [](QUORVEXDevice& d) { return QVariant(d.getVidProcRegister2(0x0A, true)); }, {h("07 05 01 0A 01")}, QVariant(0x44)},
        {"getVidProcRegister2, status", 4, [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x0A, 0x55); },
         [](QUORVEXDevice& d) { return QVariant(d.getVidProcRegister2(0x0A, false)); }, {h("07 05 03 0A 01")}, QVariant(0x55)},
        {"getVidProcRegister2 failed", 4, failNextAnswer(), [](QUORVEXDevice& d) { return QVariant(d.getVidProcRegister2(0x0A, false)); },
         {h("07 05 03 0A 01")}, QVariant(-1)},
        {"setVidProcRegister", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setVidProcRegister(0x33, 0x44)); },
         {h("06 03 00 33 44")}, QVariant(true),
         [](int id) { return QVariant(sim::videoProcessorRegister(id, sim::Bank::Config, 0x33)); }, QVariant(uint8_t(0x44))},

        // SDI receiver: 16-bit register and value, high byte first; the answer low byte first.
        {"getSdiRxRegister", 4, [](int id) { sim::setSdiRegister(id, 0x1234, 0x1234); },
         [](QUORVEXDevice& d) {
             // The two bytes of 0x1234 differ, so an answer put together in the wrong order would
             // give 0x3412 and fail the row. The result is widened to int to match the type of the
             // expected value.
             uint16_t v = 0;
             return d.getSdiRxRegister(0x1234, &v) ? QVariant(int(v)) : QVariant(false);
         },
         {h("0D 05 00 12 34")}, QVariant(0x1234)},
        {"getSdiRxRegister into null", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.getSdiRxRegister(0x1234, nullptr)); }, {},
         QVariant(false)},
        {"getSdiRxRegister of count 0", 4, nullptr,
         [](QUORVEXDevice& d) {
             // The count is an optional last argument; giving 0 is refused even with a valid
             // pointer.
             uint16_t v = 0;
             return QVariant(d.getSdiRxRegister(0x1234, &v, 0));
         },
         {}, QVariant(false)},
        {"setSdiRxRegister", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setSdiRxRegister(0x1234, 0xABCD)); },
         {h("0C 07 00 12 34 AB CD")}, QVariant(true), [](int id) { return QVariant(int(sim::sdiRegister(id, 0x1234))); },
         QVariant(0xABCD)},

        // UART: at most 56 bytes in one command.
        {"UartWrite of 56 bytes", 19, nullptr,
         [](QUORVEXDevice& d) {
             // 56 characters after four zero bytes make 60, the 0x3C in the message.
             const QByteArray text = uartText(56);
             return QVariant(d.UartWrite(text.constData(), 56));
         },
         {h("0A 3C 00 00 00 00") + uartText(56)}, QVariant(true),
         [](int id) {
             // The received bytes are compared as raw text with an explicit length, so extra or
             // lost characters at the end are noticed too.
             const auto got = sim::uartReceived(id);
             return QVariant(QByteArray(reinterpret_cast<const char*>(got.data()), qsizetype(got.size())));
         },
         QVariant(uartText(56))},
        {"UartWrite of 57 bytes refused", 19, nullptr,
         [](QUORVEXDevice& d) {
             // One character above the limit: the whole text must be refused, neither cut to 56
             // nor split into two commands.
             const QByteArray text = uartText(57);
             return QVariant(d.UartWrite(text.constData(), 57));
         },
         {}, QVariant(false)},
        {"UartWrite of nothing", 19, nullptr, [](QUORVEXDevice& d) { return QVariant(d.UartWrite("x", 0)); }, {}, QVariant(false)},
        {"UartWrite from null", 19, nullptr, [](QUORVEXDevice& d) { return QVariant(d.UartWrite(nullptr, 3)); }, {}, QVariant(false)},

        // Friendly name: a USB string descriptor.
        {"setFriendlyName", 4, nullptr,
         [](QUORVEXDevice& d) {
             // A USB string descriptor: its own total length (6), type 3, then UTF-16 characters
             // with the low byte first, here "AB". It travels unchanged after four zero bytes,
             // hence the count 0x0A = 4 + 6.
             const char descriptor[] = {6, 3, 'A', 0, 'B', 0};
             return QVariant(d.setFriendlyName(descriptor, 6));
         },
         {h("11 0A 00 00 00 00 06 03 41 00 42 00")}, QVariant(true), [](int id) { return bytes(sim::friendlyNameDescriptor(id)); },
         QVariant(QByteArray("06 03 41 00 42 00"))},
        {"setFriendlyName of 57 bytes refused", 4, nullptr,
         [](QUORVEXDevice& d) {
             // The descriptor is consistent in itself: 1 + 1 + 55 bytes, with 57 in its length
             // byte. The size is therefore the reason for the refusal, not a mismatch between the
             // two lengths.
             const QByteArray descriptor = QByteArray(1, char(57)) + QByteArray(1, char(3)) + QByteArray(55, 'n');
             return QVariant(d.setFriendlyName(descriptor.constData(), 57));
         },
         {}, QVariant(false)},
        {"setFriendlyName of nothing", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setFriendlyName(nullptr, 6)); }, {},
         QVariant(false)},

        // GPIO, debug prints and the cameras' pipeline (0x12 and 0x13 have two meanings each).
        {"getGpio", 4, [](int id) { sim::setGpio(id, 5, 1); }, [](QUORVEXDevice& d) { return QVariant(d.getGpio(5)); }, {h("12 01 05")},
         QVariant(1)},
        {"getGpio failed", 4, failNextAnswer(), [](QUORVEXDevice& d) { return QVariant(d.getGpio(5)); }, {h("12 01 05")}, QVariant(-1)},
        {"setGpio", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setGpio(5, 1)); }, {h("13 02 05 01")}, QVariant(true),
         [](int id) { return QVariant(sim::gpio(id, 5)); }, QVariant(uint8_t(1))},
        {"ReadDebugPrintBuffer", 4, [](int id) { sim::appendDebugText(id, "boot ok"); },
         [](QUORVEXDevice& d) {
             // Starts with other text to show that a successful read replaces the string;
             // appending would give "oldboot ok".
             QString text = QStringLiteral("old");
             return d.ReadDebugPrintBuffer(&text) ? QVariant(text) : QVariant(false);
         },
         {h("12 05 00 00 00 00 32")}, QVariant(QStringLiteral("boot ok"))},
        {"ReadDebugPrintBuffer without a zero byte", 4, [](int id) { sim::appendDebugText(id, std::string(60, 'd')); },
         [](QUORVEXDevice& d) {
             // The device holds 60 characters but the command asks for 50 (0x32). The answer then
             // has no terminating zero, and the text must end at the 50 bytes requested.
             QString text;
             return d.ReadDebugPrintBuffer(&text) ? QVariant(text) : QVariant(false);
         },
         {h("12 05 00 00 00 00 32")}, QVariant(QString(50, QLatin1Char('d')))},
        {"ReadDebugPrintBuffer failed leaves the text", 4, failNextAnswer(),
         [](QUORVEXDevice& d) {
             // The earlier text has to survive a failed read, so a caller can keep showing what it
             // had.
             QString text = QStringLiteral("old");
             // The read runs inside the first arg() call, before the second one takes the text, so
             // the string shows the text as the read left it.
             return QVariant(QStringLiteral("%1 %2").arg(tf(d.ReadDebugPrintBuffer(&text))).arg(text));
         },
         {h("12 05 00 00 00 00 32")}, QVariant(QStringLiteral("false old"))},
        {"ReadDebugPrintBuffer into null", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.ReadDebugPrintBuffer(nullptr)); }, {},
         QVariant(false)},
        {"StopVideoAudioPipeline", 30, nullptr, [](QUORVEXDevice& d) { return QVariant(d.StopVideoAudioPipeline()); },
         {h("13 00 00 00 00 00 00")}, QVariant(true), [](int id) { return QVariant(sim::pipelineRunning(id)); }, QVariant(false)},
        {"StartVideoAudioPipeline", 32, nullptr,
         [](QUORVEXDevice& d) {
             // Stopping first makes the later check meaningful: the pipeline can be running at the
             // end only because the start command worked. The stop's own result is ignored, but
             // its message is expected in the list.
             d.StopVideoAudioPipeline();
             return QVariant(d.StartVideoAudioPipeline());
         },
         {h("13 00 00 00 00 00 00"), h("14 00 00 00 00 00 00")}, QVariant(true), [](int id) { return QVariant(sim::pipelineRunning(id)); },
         QVariant(true)},

        // The VGA receiver's measurement: two register pairs of I2C chip 0x44; a pair that
        // cannot be read counts as zeros.
        {"getVgaTiming", 13, vgaMeasured(), vgaTiming, {h("01 03 44 B1 02"), h("01 03 44 B3 02")}, QVariant(QStringLiteral("1312 881 5"))},
        {"getVgaTiming, first pair failed", 13, vgaMeasured(0), vgaTiming, {h("01 03 44 B1 02"), h("01 03 44 B3 02")},
         QVariant(QStringLiteral("0 881 5"))},
        {"getVgaTiming, second pair failed", 13, vgaMeasured(1), vgaTiming, {h("01 03 44 B1 02"), h("01 03 44 B3 02")},
         QVariant(QStringLiteral("1312 0 0"))},
        {"getVgaTiming without a VGA receiver", 4, nullptr, vgaTiming, {h("01 03 44 B1 02"), h("01 03 44 B3 02")},
         QVariant(QStringLiteral("0 0 0"))},

        // Flash: 64 KiB sectors and 24-bit addresses, high byte first; a header's check byte
        // makes its four length bytes sum to zero.
        {"flash sector erase, then its status", 4, [](int id) { sim::setFlashContents(id, 0x0F0000, {1, 2, 3, 4}); },
         [](QUORVEXDevice& d) { return QVariant(d.eraseEeprom(15, 1)); }, {h("04 02 00 0F"), h("10 02 00 0F")}, QVariant(0),
         [](int id) { return bytes(sim::flashContents(id, 0x0F0000, 4)); }, QVariant(QByteArray("FF FF FF FF"))},
        {"flash write, length header then data", 4, nullptr,
         [](QUORVEXDevice& d) { return QVariant(d.writeEeprom(0x030000, h("01 02"), true)); },
         {h("02 09 00 03 00 00 02 00 00 00 FE"), h("02 06 00 03 01 00 01 02")}, QVariant(0),
         [](int id) {
             // The header is the length 2 with the low byte first, then the check byte: 0x02 +
             // 0xFE = 0x100, whose low byte is zero.
             std::vector<uint8_t> held = sim::flashContents(id, 0x030000, 5);
             // The data does not follow the header directly: it begins 0x100 bytes after it, which
             // is why the second message carries address 0x030100.
             const std::vector<uint8_t> data = sim::flashContents(id, 0x030100, 2);
             // Header and data are joined so that one expected value covers both places; the gap
             // between them is not looked at.
             held.insert(held.end(), data.begin(), data.end());
             return bytes(held);
         },
         QVariant(QByteArray("02 00 00 00 FE 01 02"))},
        {"flash write, data", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.writeEeprom(0x0FEF00, h("01 02 03"), false)); },
         {h("02 07 00 0F EF 00 01 02 03")}, QVariant(0), [](int id) { return bytes(sim::flashContents(id, 0x0FEF00, 3)); },
         QVariant(QByteArray("01 02 03"))},
        {"flash read", 4, [](int id) { sim::setFlashContents(id, 0x0FEF00, {0xAB, 0xCD, 0xEF}); },
         [](QUORVEXDevice& d) {
             // The buffer's size is the request: three bytes here become the 03 at the end of the
             // message. It must be sized before the call, since an empty one would carry no
             // length.
             QByteArray buffer(3, '\0');
             return d.readEeprom(0x0FEF00, buffer) ? QVariant(hex(buffer)) : QVariant(false);
         },
         {h("03 05 00 0F EF 00 03")}, QVariant(QByteArray("AB CD EF"))},

        // UART read: the board's output, 50 bytes at most per command.
        {"UART read", 19, [](int id) { sim::queueUartToHost(id, "imx6 login: "); },
         [](QUORVEXDevice& d) {
             // Unlike a debug print read, this one is filled from the output queued for the host;
             // both ask for 50 bytes at a time.
             QString text;
             return d.ReadModule(&text) ? QVariant(text) : QVariant(false);
         },
         {h("0B 05 00 00 00 00 32")}, QVariant(QStringLiteral("imx6 login: "))},

        // Real-time clock: six one-byte writes in packed BCD; the weekday register is left alone.
        {"setRTC", 4, nullptr,
         [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime(QDate(2024, 3, 9), QTime(17, 5, 42)))); },
         {h("00 03 DE 00 C2"), h("00 03 DE 01 05"), h("00 03 DE 02 17"), h("00 03 DE 04 09"), h("00 03 DE 05 03"), h("00 03 DE 06 24")},
         QVariant(true), [](int id) { return bytes(sim::i2cMemory(id, 0xDE, 0x00, 7)); }, QVariant(QByteArray("C2 05 17 00 09 03 24"))},
        {"setRTC reports the last write", 4, [](int id) { sim::forceStatus(id, 5, 1, 5); },
         [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)))); },
         {h("00 03 DE 00 D9"), h("00 03 DE 01 59"), h("00 03 DE 02 23"), h("00 03 DE 04 31"), h("00 03 DE 05 12"), h("00 03 DE 06 99")},
         QVariant(false)},
        {"setRTC reports a failed seconds write", 4, [](int id) { sim::forceStatus(id, 5, 1, 0); },
         [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)))); },
         {h("00 03 DE 00 80"), h("00 03 DE 01 00"), h("00 03 DE 02 00"), h("00 03 DE 04 01"), h("00 03 DE 05 01"), h("00 03 DE 06 00")},
         QVariant(false)},
        {"setRTC reports a failed day write", 4, [](int id) { sim::forceStatus(id, 5, 1, 3); },
         [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)))); },
         {h("00 03 DE 00 80"), h("00 03 DE 01 00"), h("00 03 DE 02 00"), h("00 03 DE 04 01"), h("00 03 DE 05 01"), h("00 03 DE 06 00")},
         QVariant(false)},

        // The clock keeps two digits of the year: other centuries are refused unsent.
        {"setRTC refuses 1999", 4, nullptr,
         [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)))); }, {}, QVariant(false)},
        {"setRTC refuses 2100", 4, nullptr,
         [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime(QDate(2100, 1, 1), QTime(0, 0, 0)))); }, {}, QVariant(false)},
        {"setRTC refuses an invalid date-time", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setRTC(QDateTime())); }, {},
         QVariant(false)},

        // Reset: the switch's own register, 0xFF elsewhere; the handle is closed in any case.
        {"reset on the switch", 28, nullptr,
         [](QUORVEXDevice& d) {
             // The switch resets by writing 0 to register 0x21, in the same message form as
             // setUsbCtrlRegister. The return value is not used; the row looks at the handle and
             // at the device's reset count instead.
             d.reset();
             // The device object must have let go of its handle, because the device behind it
             // restarts.
             return QVariant(d.hidHandle == nullptr);
         },
         {h("08 02 21 00")}, QVariant(true), [](int id) { return QVariant(sim::resetCount(id)); }, QVariant(1)},
        {"reset on a USB-controller product", 4, nullptr,
         [](QUORVEXDevice& d) {
             // Product 4 takes the general path: value 1 in register 0xFF.
             d.reset();
             return QVariant(d.hidHandle == nullptr);
         },
         {h("08 02 FF 01")}, QVariant(true), [](int id) { return QVariant(sim::resetCount(id)); }, QVariant(1)},
        {"reset on a camera", 30, nullptr,
         [](QUORVEXDevice& d) {
             // Cameras share that path; only the switch has a reset register of its own.
             d.reset();
             return QVariant(d.hidHandle == nullptr);
         },
         {h("08 02 FF 01")}, QVariant(true), [](int id) { return QVariant(sim::resetCount(id)); }, QVariant(1)},
        {"reset closes the handle when the write fails", 4, [](int id) { sim::injectFault(id, sim::Fault::WriteError); },
         [](QUORVEXDevice& d) {
             // The write fails, so the device receives nothing, yet the handle must be closed. The
             // count of open handles proves that it was really closed and that the pointer was not
             // just set to null.
             d.reset();
             return QVariant(d.hidHandle == nullptr);
         },
         {}, QVariant(true), [](int id) { return QVariant(sim::openHandleCount(id)); }, QVariant(0)},
        {"reset before the answer", 28, nullptr,
         [](QUORVEXDevice& d) {
             // This device resets without answering first, as set in its description at the end of
             // the row. The outcome must be the same as with an answer.
             d.reset();
             return QVariant(d.hidHandle == nullptr);
         },
         {h("08 02 21 00")}, QVariant(true), [](int id) { return QVariant(sim::resetCount(id)); }, QVariant(1),
         [](sim::DeviceDescription& desc) { desc.answerBeforeReset = false; }},
        {"the next command after a reset reopens", 4, presetRegister(0x00, 3),
         [](QUORVEXDevice& d) {
             // The reset leaves no handle, so the read that follows has to open the device again
             // by itself. The open count of 2 is the first connection plus this one.
             d.reset();
             return QVariant(d.getUsbCtrlRegister(0x00));
         },
         {h("08 02 FF 01"), h("09 01 00")}, QVariant(3), [](int id) { return QVariant(sim::openCount(id)); }, QVariant(2)},
    };
    return all;
}

} // namespace

// Runs the table as a data-driven test: Qt Test calls command() once per row, with init() and
// cleanup() around each, so a failure is reported under the row's name.
class TestCommands : public QObject {
    Q_OBJECT

private slots:
    // Rows must not see one another's registers, forced statuses or faults, so the simulation
    // starts empty each time.
    void init() { sim::clear(); }
    // Clearing afterwards as well leaves no simulated device behind after the last row.
    void cleanup() { sim::clear(); }
    // Registers the rows from the same static table that command() reads, which keeps the indexes
    // in step.
    void command_data() { addCaseRows(cases()); }
    void command()
    {
        // The row column holds an index into the table, not the case itself, since a case contains
        // functions.
        QFETCH(int, row);
        runCase(cases()[size_t(row)]);
    }
};

// Provides main() with a core application and no GUI, so the test runs without a display. The moc
// output is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commandset.moc"
