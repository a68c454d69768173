// The named register accessors: which register each one reaches on which product, how values
// are converted, and what a failed read gives.
#include "simhost.h"

#include <QTest>

#include <deque>

using namespace quorvex;
using namespace quorvex::test;

namespace {

QByteArray h(const char* text) { return fromHex(text); }
QString tf(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// A register read as the simulator logs it: read(0xB1) is 09 01 B1.
QByteArray read(uint8_t reg) { return QByteArray("\x09\x01", 2) + char(reg); }
// A register write, with the value after the register: write(0xB1, 0xA6) is 08 02 B1 A6.
QByteArray write(uint8_t reg, uint8_t value) { return QByteArray("\x08\x02", 2) + char(reg) + char(value); }

// Gives a setup function that fills registers through the simulator rather than by host commands,
// so a case's received list names only what the operation itself sent.
std::function<void(int)> preset(std::initializer_list<std::pair<uint8_t, uint8_t>> values)
{
    // The list does not own its elements, and they are gone once the expression that called preset
    // ends. The returned function runs much later, from runCase, so it needs its own copy.
    const std::vector<std::pair<uint8_t, uint8_t>> v(values);
    return [v](int id) {
        for (const auto& [reg, value] : v)
            sim::setRegister(id, reg, value);
    };
}

// The answer `after` answers from now carries status 5 (the read fails).
std::function<void(int)> failAnswer(int after, int count = 1)
{
    // With after 0 and count 2 both reads of a two-register value fail; with after 1 and count 1
    // the first read succeeds and only the second fails.
    return [=](int id) { sim::forceStatus(id, 5, count, after); };
}

std::function<void(int)> both(std::function<void(int)> a, std::function<void(int)> b)
{
    // Both functions are captured by copy because the case outlives this call. Neither may be
    // empty, as calling an empty std::function throws.
    return [=](int id) {
        a(id);
        b(id);
    };
}

using Getter = int (QUORVEXDevice::*)();
using Setter = void (QUORVEXDevice::*)(int);
using ByteSetter = bool (QUORVEXDevice::*)(int);

// Ties one gain's getter and setter to the register both must reach. The loop in buildCases turns
// each entry into three cases: a read, a failed read and a write.
struct Gain {
    const char* name;
    Getter get;
    Setter set;
    uint8_t reg;
};

// Builds the whole table. Each case names the product to plug, and its received list must hold
// every command of the operation in sending order, or be empty when nothing may be sent. Trailing
// members left out mean that no effect is checked and the description stays as it is.
std::vector<DeviceCase> buildCases()
{
    std::vector<DeviceCase> c;

    // Gains: signed 8-bit decibels; setters write the low 8 bits.
    static const Gain gains[] = {
        {"Input1Gain", &QUORVEXDevice::getInput1Gain, &QUORVEXDevice::setInput1Gain, 0xB1},
        {"Input2Gain", &QUORVEXDevice::getInput2Gain, &QUORVEXDevice::setInput2Gain, 0xB2},
        {"Input3Gain", &QUORVEXDevice::getInput3Gain, &QUORVEXDevice::setInput3Gain, 0xB3},
        {"AnalogInputGain", &QUORVEXDevice::getAnalogInputGain, &QUORVEXDevice::setAnalogInputGain, 0xB4},
        {"AnalogOutputGain", &QUORVEXDevice::getAnalogOutputGain, &QUORVEXDevice::setAnalogOutputGain, 0xB5},
        {"Usb2OutputGain", &QUORVEXDevice::getUsb2OutputGain, &QUORVEXDevice::setUsb2OutputGain, 0xBF},
        {"HdmiOutputGain", &QUORVEXDevice::getHdmiOutputGain, &QUORVEXDevice::setHdmiOutputGain, 0xC0},
    };
    // DeviceCase keeps only a pointer to its name. A deque leaves its elements in place when it
    // grows at the end, while a growing vector would move the strings and leave earlier rows with
    // dangling pointers. It is static so that the names live as long as the table.
    static std::deque<std::string> names; // row names must stay where they are
    auto name = [](std::string text) { return names.emplace_back(std::move(text)).c_str(); };
    for (const Gain& g : gains) {
        // 0xA6 is 166, and as a signed byte 166 - 256 = -90.
        c.push_back({name(std::string("get") + g.name + " of 0xA6 is -90"), 24, preset({{g.reg, 0xA6}}),
                     [g](QUORVEXDevice& d) { return QVariant((d.*g.get)()); }, {read(g.reg)}, QVariant(-90)});
        // The plain getters report a failed read as -1, which a register holding 0xFF would give
        // as well; the readAudioGain cases below tell the two apart.
        c.push_back({name(std::string("get") + g.name + " failed"), 24, failAnswer(0), [g](QUORVEXDevice& d) { return QVariant((d.*g.get)()); },
                     {read(g.reg)}, QVariant(-1)});
        // These setters return nothing, so the result is an empty QVariant and the proof lies in
        // the message sent and in the register's content afterwards.
        c.push_back({name(std::string("set") + g.name + "(-90)"), 24, nullptr,
                     [g](QUORVEXDevice& d) {
                         (d.*g.set)(-90);
                         return QVariant();
                     },
                     {write(g.reg, 0xA6)}, QVariant(), [g](int id) { return QVariant(sim::registerValue(id, g.reg)); }, QVariant(uint8_t(0xA6))});
    }
    // The register of this gain depends on the product: 19 and 26 use 0xBE, while 4, 24 and 27 use
    // 0xB8. Here 0xF6 is 246, and 246 - 256 = -10.
    c.push_back({"getUsb1OutputGain on product 26", 26, preset({{0xBE, 0xF6}}), [](QUORVEXDevice& d) { return QVariant(d.getUsb1OutputGain()); },
                 {read(0xBE)}, QVariant(-10)});
    c.push_back({"getUsb1OutputGain on product 19", 19, preset({{0xBE, 0x06}}), [](QUORVEXDevice& d) { return QVariant(d.getUsb1OutputGain()); },
                 {read(0xBE)}, QVariant(6)});
    // 0x7F is the largest positive signed byte, so it must come back as 127 without a sign change.
    c.push_back({"getUsb1OutputGain on product 24", 24, preset({{0xB8, 0x7F}}), [](QUORVEXDevice& d) { return QVariant(d.getUsb1OutputGain()); },
                 {read(0xB8)}, QVariant(127)});
    c.push_back({"setUsb1OutputGain on product 26", 26, nullptr,
                 [](QUORVEXDevice& d) {
                     d.setUsb1OutputGain(-6);
                     return QVariant();
                 },
                 {write(0xBE, 0xFA)}, QVariant()});
    // 300 is 256 + 44, and the remaining 44 is 0x2C. The setter neither clamps nor refuses the
    // value.
    c.push_back({"setUsb1OutputGain on product 4", 4, nullptr,
                 [](QUORVEXDevice& d) {
                     d.setUsb1OutputGain(300); // only the low 8 bits travel
                     return QVariant();
                 },
                 {write(0xB8, 0x2C)}, QVariant()});

    // The same gains by control: a failed read is no value, -1 dB is one.
    auto readGain = [](AudioGain gain) {
        // Turns an empty optional into the text "failed", so that a failed read cannot be mistaken
        // for a number.
        return [gain](QUORVEXDevice& d) {
            const std::optional<int> v = d.readAudioGain(gain);
            return v ? QVariant(*v) : QVariant(QStringLiteral("failed"));
        };
    };
    c.push_back({"readAudioGain of 0xFF is -1 dB", 31, preset({{0xB2, 0xFF}}), readGain(AudioGain::Input2), {read(0xB2)}, QVariant(-1)});
    c.push_back({"readAudioGain failed", 31, failAnswer(0), readGain(AudioGain::Input2), {read(0xB2)}, QVariant(QStringLiteral("failed"))});
    c.push_back({"readAudioGain of the analog input", 24, preset({{0xB4, 0x0F}}), readGain(AudioGain::AnalogInput), {read(0xB4)}, QVariant(15)});
    c.push_back({"readAudioGain of USB 1 on product 26", 26, preset({{0xBE, 0xA6}}), readGain(AudioGain::Usb1Output), {read(0xBE)},
                 QVariant(-90)});
    c.push_back({"readAudioGain of USB 1 on product 27", 27, preset({{0xB8, 0x06}}), readGain(AudioGain::Usb1Output), {read(0xB8)},
                 QVariant(6)});
    c.push_back({"setAudioGain of the HDMI output", 4, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setAudioGain(AudioGain::HdmiOutput, -12)); },
                 {write(0xC0, 0xF4)}, QVariant(true)});
    // The message is still expected in the log: the write reaches the device, and only the status
    // in its answer makes the call return false.
    c.push_back({"setAudioGain of USB 1 on product 19, refused", 19, failAnswer(0),
                 [](QUORVEXDevice& d) { return QVariant(d.setAudioGain(AudioGain::Usb1Output, 0)); }, {write(0xBE, 0x00)}, QVariant(false)});

    // Picture controls: 0 to 255, 255 when the read fails.
    struct Picture {
        const char* name;
        Getter get;
        // Unlike the gain setters, these return whether the write succeeded, so the cases check
        // that flag as well as the register.
        ByteSetter set;
        uint8_t reg;
    };
    static const Picture pictures[] = {
        {"Brightness", &QUORVEXDevice::getBrightness, &QUORVEXDevice::setBrightness, 0x6B},
        {"Contrast", &QUORVEXDevice::getContrast, &QUORVEXDevice::setContrast, 0x6C},
        {"Saturation", &QUORVEXDevice::getSaturation, &QUORVEXDevice::setSaturation, 0x6D},
        {"Hue", &QUORVEXDevice::getHue, &QUORVEXDevice::setHue, 0x6E},
    };
    for (const Picture& p : pictures) {
        // 0x80 has its top bit set, so this row would show a picture value wrongly read as signed:
        // 128 is expected, not -128.
        c.push_back({name(std::string("get") + p.name), 4, preset({{p.reg, 0x80}}), [p](QUORVEXDevice& d) { return QVariant((d.*p.get)()); },
                     {read(p.reg)}, QVariant(0x80)});
        c.push_back({name(std::string("set") + p.name), 4, nullptr, [p](QUORVEXDevice& d) { return QVariant((d.*p.set)(0x40)); },
                     {write(p.reg, 0x40)}, QVariant(true), [p](int id) { return QVariant(sim::registerValue(id, p.reg)); },
                     QVariant(uint8_t(0x40))});
    }
    // Silence ends in the same 255 as a bad status. The single read in the list also shows that
    // the command is not sent again after the wait, which passes in virtual time.
    c.push_back({"getBrightness of a device that does not answer", 4,
                 [](int id) { sim::injectFault(id, sim::Fault::NoAnswer, sim::kForever); },
                 [](QUORVEXDevice& d) { return QVariant(d.getBrightness()); }, {read(0x6B)}, QVariant(255)});
    c.push_back({"setHue failed", 4, failAnswer(0), [](QUORVEXDevice& d) { return QVariant(d.setHue(1)); }, {write(0x6E, 0x01)}, QVariant(false)});

    // The USB host switch.
    auto hostNumber = [](QUORVEXDevice& d) {
        // 0x77 is 119, which no row expects, so a call that left the output untouched would show
        // up. A failed read must overwrite it with 255.
        uint8_t host = 0x77;
        const bool ok = d.getSelectedHostNumber(&host);
        return QVariant(QStringLiteral("%1 %2").arg(tf(ok)).arg(host));
    };
    c.push_back({"getSelectedHostNumber", 28, preset({{0x03, 2}}), hostNumber, {read(0x03)}, QVariant(QStringLiteral("true 2"))});
    c.push_back({"getSelectedHostNumber failed", 28, failAnswer(0), hostNumber, {read(0x03)}, QVariant(QStringLiteral("false 255"))});
    // A null output is refused before any register is read, hence the empty message list.
    c.push_back({"getSelectedHostNumber into null", 28, nullptr, [](QUORVEXDevice& d) { return QVariant(d.getSelectedHostNumber(nullptr)); },
                 {}, QVariant(false)});

    // Joins the returned flag and the text into one value, so a row checks both. The starting text
    // "unset" would reveal an output that was never written.
    auto voltage = [](uint8_t host) {
        return [host](QUORVEXDevice& d) {
            QString text = QStringLiteral("unset");
            const bool ok = d.getHostNumberVoltage(host, &text);
            return QVariant(QStringLiteral("%1 %2").arg(tf(ok)).arg(text));
        };
    };
    // Host 1 uses registers 0x05 and 0x06, host 2 uses 0x07 and 0x08. The first holds the whole
    // part and the second the hundredths, padded to two digits: 5 and 7 give 5.07, not 5.7.
    c.push_back({"getHostNumberVoltage of host 1", 28, preset({{0x05, 5}, {0x06, 7}}), voltage(1), {read(0x05), read(0x06)},
                 QVariant(QStringLiteral("true 5.07"))});
    c.push_back({"getHostNumberVoltage of host 2", 28, preset({{0x07, 12}, {0x08, 50}}), voltage(2), {read(0x07), read(0x08)},
                 QVariant(QStringLiteral("true 12.50"))});
    // A host number above 2 is not refused but falls through to the registers of host 2.
    c.push_back({"getHostNumberVoltage of host 9 reads host 2", 28, preset({{0x07, 4}, {0x08, 99}}), voltage(9), {read(0x07), read(0x08)},
                 QVariant(QStringLiteral("true 4.99"))});
    c.push_back({"getHostNumberVoltage, second read failed", 28, both(preset({{0x05, 5}, {0x06, 7}}), failAnswer(1)), voltage(1),
                 {read(0x05), read(0x06)}, QVariant(QStringLiteral("true 5.-1"))});
    c.push_back({"getHostNumberVoltage, first read failed", 28, both(preset({{0x05, 5}, {0x06, 7}}), failAnswer(0)), voltage(1),
                 {read(0x05), read(0x06)}, QVariant(QStringLiteral("false -1.07"))});
    c.push_back({"getHostNumberVoltage into null", 28, nullptr, [](QUORVEXDevice& d) { return QVariant(d.getHostNumberVoltage(1, nullptr)); },
                 {}, QVariant(false)});

    // Works like the voltage helper, for the three device ports. Each port has a pair of registers
    // starting at 0x07 + 2 * port, so port 3 reads 0x0D and 0x0E.
    auto current = [](uint8_t port) {
        return [port](QUORVEXDevice& d) {
            QString text = QStringLiteral("unset");
            const bool ok = d.getDeviceNumberCurrent(port, &text);
            return QVariant(QStringLiteral("%1 %2").arg(tf(ok)).arg(text));
        };
    };
    c.push_back({"getDeviceNumberCurrent of port 1", 28, preset({{0x09, 0}, {0x0A, 45}}), current(1), {read(0x09), read(0x0A)},
                 QVariant(QStringLiteral("true 0.45"))});
    // The hundredths are padded here too: 1 and 5 give 1.05.
    c.push_back({"getDeviceNumberCurrent of port 2", 28, preset({{0x0B, 1}, {0x0C, 5}}), current(2), {read(0x0B), read(0x0C)},
                 QVariant(QStringLiteral("true 1.05"))});
    c.push_back({"getDeviceNumberCurrent of port 3", 28, preset({{0x0D, 2}, {0x0E, 10}}), current(3), {read(0x0D), read(0x0E)},
                 QVariant(QStringLiteral("true 2.10"))});
    c.push_back({"getDeviceNumberCurrent of port 7 reads port 3", 28, preset({{0x0D, 2}, {0x0E, 10}}), current(7), {read(0x0D), read(0x0E)},
                 QVariant(QStringLiteral("true 2.10"))});
    c.push_back({"getDeviceNumberCurrent of 255", 28, preset({{0x09, 255}, {0x0A, 0}}), current(1), {read(0x09), read(0x0A)},
                 QVariant(QStringLiteral("false 255.00"))});
    c.push_back({"getDeviceNumberCurrent, both reads failed", 28, failAnswer(0, 2), current(1), {read(0x09), read(0x0A)},
                 QVariant(QStringLiteral("true 0.00"))});
    c.push_back({"getDeviceNumberCurrent into null", 28, nullptr, [](QUORVEXDevice& d) { return QVariant(d.getDeviceNumberCurrent(1, nullptr)); },
                 {}, QVariant(false)});

    // One register per port, at 0x16 + port, so port 2 reads 0x18. The flag starts at 0x77 for the
    // same reason as the host number above.
    auto overcurrent = [](uint8_t port) {
        return [port](QUORVEXDevice& d) {
            uint8_t flag = 0x77;
            const bool ok = d.getDeviceNumberOvercurrentStatus(port, &flag);
            return QVariant(QStringLiteral("%1 %2").arg(tf(ok)).arg(flag));
        };
    };
    c.push_back({"getDeviceNumberOvercurrentStatus of port 1", 28, preset({{0x17, 1}}), overcurrent(1), {read(0x17)},
                 QVariant(QStringLiteral("true 1"))});
    c.push_back({"getDeviceNumberOvercurrentStatus of port 2", 28, preset({{0x18, 0}}), overcurrent(2), {read(0x18)},
                 QVariant(QStringLiteral("true 0"))});
    // Port 5 ends up at the register of port 3, as out-of-range ports do for the current.
    c.push_back({"getDeviceNumberOvercurrentStatus of port 5 reads port 3", 28, preset({{0x19, 1}}), overcurrent(5), {read(0x19)},
                 QVariant(QStringLiteral("true 1"))});
    c.push_back({"getDeviceNumberOvercurrentStatus of 255", 28, preset({{0x17, 255}}), overcurrent(1), {read(0x17)},
                 QVariant(QStringLiteral("false 255"))});
    c.push_back({"getDeviceNumberOvercurrentStatus failed", 28, failAnswer(0), overcurrent(1), {read(0x17)},
                 QVariant(QStringLiteral("true 0"))});
    c.push_back({"getDeviceNumberOvercurrentStatus into null", 28, nullptr,
                 [](QUORVEXDevice& d) { return QVariant(d.getDeviceNumberOvercurrentStatus(1, nullptr)); }, {}, QVariant(false)});

    // The message is spelled out as hex text; it equals write(0x1D, 0x01). The effect then checks
    // that the value arrived in the register.
    c.push_back({"setLoopCtrl", 28, nullptr, [](QUORVEXDevice& d) { return QVariant(d.setLoopCtrl(1)); }, {h("08 02 1D 01")}, QVariant(true),
                 [](int id) { return QVariant(sim::registerValue(id, 0x1D)); }, QVariant(uint8_t(1))});
    c.push_back({"setLoopCtrl failed", 28, failAnswer(0), [](QUORVEXDevice& d) { return QVariant(d.setLoopCtrl(0)); }, {h("08 02 1D 00")},
                 QVariant(false)});
    return c;
}

const std::vector<DeviceCase>& cases()
{
    // Built once, on first use. Data rows carry only an index, so accessor_data and accessor must
    // see the same table in the same order.
    static const std::vector<DeviceCase> all = buildCases();
    return all;
}

} // namespace

// Qt Test calls accessor_data once to create the rows, then runs init, accessor and cleanup for
// each of them. A new accessor case therefore needs only an entry in buildCases.
class TestAccessors : public QObject {
    Q_OBJECT

private slots:
    // Clearing before and after each row keeps one case's simulated state from reaching the next.
    // cleanup runs even when a check in runCase has returned early.
    void init() { sim::clear(); }
    void cleanup() { sim::clear(); }
    void accessor_data() { addCaseRows(cases()); }
    void accessor()
    {
        QFETCH(int, row);
        // A failed check returns only from runCase, not from this slot. Nothing follows the call,
        // so currentTestFailed need not be asked; code added after it would have to.
        runCase(cases()[size_t(row)]);
    }
};

QTEST_GUILESS_MAIN(TestAccessors)
#include "tst_accessors.moc"
