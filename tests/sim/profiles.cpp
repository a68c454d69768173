/*
 * Turns a product ID into a simulated device with plausible contents. A profile is first filled
 * with the product's values; plugging it yields a device number, through which the remaining
 * values are written into registers, video-processor banks or I2C memory. The functions for inputs
 * write timings in the register layouts of the different product kinds and can also be used later
 * to change what a running device sees. Lists of product IDs, given directly or through an
 * environment variable, are parsed at the end and plugged one by one.
 */
#include "sim/profiles.h"

#include "device/appsettings.h"
#include "sim/board.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvex::sim::profiles {
namespace {

// The high byte goes to highReg and the low byte to the register after it: 1920 is 0x0780, stored
// as 0x07, 0x80. Bits above the sixteenth are dropped.
void setPair(int device, uint8_t highReg, int value)
{
    setRegister(device, highReg, uint8_t((value >> 8) & 0xFF));
    setRegister(device, uint8_t(highReg + 1), uint8_t(value & 0xFF));
}

// Reads the register first so that its other bits survive. Register 0x18 depends on this: bits 0
// to 3 mark the inputs of the multi-input products, while bit 5 holds the module flash permission.
void setBit(int device, uint8_t reg, int bit, bool on)
{
    const uint8_t value = registerValue(device, reg);
    setRegister(device, reg, on ? uint8_t(value | (1 << bit)) : uint8_t(value & ~(1 << bit)));
}

// The processor's status block: lines (15 bits) then width, both high byte first, then four
// bytes the host does not interpret.
void writeStatusBlock(int device, uint8_t reg, int width, int lines)
{
    // The mask keeps the line count to 15 bits. For 1920 by 1080 the block begins 04 38 07 80.
    const uint8_t bytes[8] = {uint8_t((lines >> 8) & 0x7F), uint8_t(lines & 0xFF), uint8_t(width >> 8), uint8_t(width & 0xFF), 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 8; ++i)
        setVideoProcessorRegister(device, Bank::Status, uint8_t(reg + i), bytes[i]);
}

// The doubling flag is bit 7 of the configuration register; the lower seven bits are kept. Callers
// must also halve the width in the status block, since this changes the flag alone.
void setDoubling(int device, uint8_t configReg, bool doubled)
{
    const uint8_t value = videoProcessorRegister(device, Bank::Config, configReg);
    setVideoProcessorRegister(device, Bank::Config, configReg, doubled ? uint8_t(value | 0x80) : uint8_t(value & 0x7F));
}

// What reaches the inputs of a product on a desk: a camera and a slide show on the presentation
// mixers, a USB camera or two and an HDMI source on the multi-input products.
void showInputsOf(int device, uint16_t productId)
{
    // Products without a case keep their input registers untouched, even when their profile asks
    // for video.
    switch (productId) {
    case 14:
    case 15:
        showVideoInput(device, {});
        showContentInput(device, {.width = 1280, .lines = 720, .rateHundredths = 6000});
        break;
    case 32:
        // Product 32 has the camera and also the three inputs set for 19 and 26, hence the
        // fall-through.
        showCameraInput(device, 1920, 1080, 6000);
        [[fallthrough]];
    case 19:
    case 26:
        showMultiInput(device, 1, {.width = 1920, .height = 1080, .codec = 1, .rate = 30});
        showMultiInput(device, 2, {.present = false});
        showMultiInput(device, 3, {.width = 3840, .height = 2160});
        break;
    case 21:
    case 27:
        showMultiInput(device, 1, {.width = 1280, .height = 720, .codec = 0, .rate = 30});
        showMultiInput(device, 2, {.width = 1920, .height = 1080, .codec = 1, .rate = 60});
        showMultiInput(device, 3, {.width = 1920, .height = 1080});
        showMultiInput(device, 4, {.present = false});
        break;
    case 30:
        showCameraInput(device, 1920, 1080, 3000);
        showMultiInput(device, 1, {.width = 1920, .height = 1080, .codec = 1, .rate = 30});
        break;
    default:
        break;
    }
}

// Every resolution of the configuration page on, the three of 4K included.
constexpr std::array<uint8_t, 3> kWithUltraHd{0xFF, 0xFF, 0x01};

} // namespace

// Cases override just the fields that differ from Profile's own defaults. An ID without a case is
// no error: it gets those defaults with its product ID filled in.
Profile profileOf(uint16_t productId)
{
    Profile p;
    p.productId = productId;
    switch (productId) {
    case 1:
    case 2:
    case 6:
    case 9:
    case 12:
    case 13:
    case 18:
    case 20:
    case 22:
    case 23:
    case 25:
    case 4:
    case 5:
    case 16:
    case 0x92C4:
        p.firmwareMajor = 8;
        p.firmwareMinor = 52;
        p.videoProcessorVersion = 0x23;
        // These two share the firmware versions of the group but also offer the 4K resolutions.
        if (productId == 4 || productId == 0x92C4)
            p.usbResolutions = kWithUltraHd;
        break;
    case 11:
        p.firmwareMajor = 8;
        p.firmwareMinor = 52;
        // The hardware code also decides the flash layout: 0x20 stands for the 4 MiB part, other
        // codes for 2 MiB.
        p.hardwareCode = 0x20;
        p.serial = "GVL3521234";
        break;
    case 14:
    case 15:
        p.firmwareMajor = 1;
        p.firmwareMinor = 60;
        p.videoProcessorVersion = 0x23;
        p.streamerAppVersion = {2, 4, 17};
        // The last byte is the product ID, so products 14 and 15 get different addresses; two
        // devices of the same product would share one.
        p.macAddress = {0x02, 0x51, 0xA0, 0x00, 0x0E, uint8_t(productId)};
        p.ipAddress = {192, 168, 0, 80};
        p.videoAtInputs = true;
        break;
    case 19:
    case 21:
    case 26:
    case 27:
        // A firmware below 1.40, the oldest the update tests publish.
        p.firmwareMajor = 1;
        p.firmwareMinor = 39;
        p.videoProcessorVersion = 0x23;
        p.streamerAppVersion = {1, 10, 8};
        p.macAddress = {0x02, 0x51, 0xA0, 0x00, 0x1A, uint8_t(productId)};
        p.ipAddress = {192, 168, 0, 90};
        p.netmask = {255, 255, 255, 0};
        p.moduleFlashAllowed = true;
        p.videoAtInputs = true;
        // Of the four products here, these two carry the hardware code of the large flash and a
        // serial number; 19 and 21 keep the defaults.
        if (productId == 26 || productId == 27) {
            p.hardwareCode = 0x20;
            p.serial = productId == 26 ? "MGS7101234" : "PVS7101234";
        }
        break;
    case 24:
        p.firmwareMajor = 1;
        p.firmwareMinor = 30;
        p.hardwareCode = 0x20;
        p.serial = "CZL2101234";
        p.usbResolutions = kWithUltraHd;
        break;
    case 31:
        p.firmwareMajor = 1;
        p.firmwareMinor = 30;
        p.serial = "DKL2101234";
        p.usbResolutions = kWithUltraHd;
        break;
    case 28:
        p.firmwareMajor = 2;
        p.firmwareMinor = 5;
        p.serial = "SVX1251234";
        p.portCurrentHundredths = {5, 12, 0};
        p.hostVoltageHundredths = {505, 498};
        break;
    case 30:
    case 32:
        p.firmwareMajor = 1;
        p.firmwareMinor = 13;
        p.serial = productId == 30 ? "RZO5101234" : "OZX5101234";
        p.macAddress = {0x02, 0x51, 0xA0, 0x00, 0x30, uint8_t(productId)};
        p.ipAddress = {169, 254, 10, 10};
        p.videoAtInputs = true;
        break;
    default:
        break;
    }
    return p;
}

// Plugging comes first because the register writes need the device number it returns. The fields
// of the description go in with the plug itself; startAs() writes the others afterwards.
int plugProfile(const Profile& p)
{
    DeviceDescription desc;
    desc.productId = p.productId;
    desc.vendorId = p.vendorId;
    desc.firmwareMajor = p.firmwareMajor;
    desc.firmwareMinor = p.firmwareMinor;
    desc.hardwareCode = p.hardwareCode;
    desc.videoProcessorVersion = p.videoProcessorVersion;
    desc.newPathOnReset = p.newPathOnReset;
    const int device = plug(desc);
    startAs(device, p);
    return device;
}

void startAs(int device, const Profile& p)
{
    // The host switch uses the same register numbers for other things: 0x0C is part of a port
    // current here but the EDID version elsewhere, and 0x17 is an overcurrent flag here but part
    // of the streamer version elsewhere. The early return keeps the two layouts from overwriting
    // each other.
    if (p.productId == 28) {
        writeSwitchIdentity(device, p.serial, p.hardwareMajor, p.hardwareMinor);
        setRegister(device, 0x03, p.selectedHost);
        for (int host = 0; host < 2; ++host) {
            // Whole units and hundredths go into neighbouring registers: 505 becomes 5 and 5, 498
            // becomes 4 and 98. Host 0 uses 0x05 and 0x06, host 1 uses 0x07 and 0x08.
            setRegister(device, uint8_t(0x05 + 2 * host), uint8_t(p.hostVoltageHundredths[size_t(host)] / 100));
            setRegister(device, uint8_t(0x06 + 2 * host), uint8_t(p.hostVoltageHundredths[size_t(host)] % 100));
        }
        for (int port = 0; port < 3; ++port) {
            // Split like the voltages, with the three ports at 0x09, 0x0B and 0x0D; the
            // overcurrent flags follow separately from 0x17 to 0x19.
            setRegister(device, uint8_t(0x09 + 2 * port), uint8_t(p.portCurrentHundredths[size_t(port)] / 100));
            setRegister(device, uint8_t(0x0A + 2 * port), uint8_t(p.portCurrentHundredths[size_t(port)] % 100));
            setRegister(device, uint8_t(0x17 + port), p.overcurrent[size_t(port)]);
        }
        return;
    }
    setRegister(device, 0x0C, p.edidVersion);
    setRegister(device, 0x0D, p.usbSpeed);
    setRegister(device, 0x26, p.pixelFormatId);
    setRegister(device, 0x27, p.resolutionId);
    setRegister(device, 0x15, p.streamerAppVersion[0]);
    setRegister(device, 0x16, p.streamerAppVersion[1]);
    setRegister(device, 0x17, p.streamerAppVersion[2]);
    // The serial area holds the text followed by zero bytes; the cameras keep it there too.
    for (size_t i = 0; i < 10; ++i)
        setRegister(device, uint8_t(0xCF + i), i < p.serial.size() ? uint8_t(p.serial[i]) : uint8_t(0));
    // Without an identifier in the profile the device number is added to a base, so simultaneously
    // plugged devices differ. Device 3 gets 0x51A00003, stored low byte first as 03 00 A0 51.
    const uint32_t identifier = p.uniqueIdentifier.value_or(0x51A00000u + uint32_t(device));
    for (int i = 0; i < 4; ++i)
        setRegister(device, uint8_t(0x60 + i), uint8_t(identifier >> (8 * i)));
    // Sets the two ready bits, one in the controller's registers and one in the processor's status
    // bank. A profile that is not initialised does not clear them; they stay as the device has
    // them.
    if (p.initialised && p.productId != 30 && p.productId != 32) {
        setBit(device, 0x04, 1, true);
        setVideoProcessorRegister(device, Bank::Status, 0x04, uint8_t(videoProcessorRegister(device, Bank::Status, 0x04) | 0x01));
    }
    for (int i = 0; i < 6; ++i)
        setRegister(device, uint8_t(0x94 + i), p.macAddress[size_t(i)]);
    for (int i = 0; i < 4; ++i) {
        setRegister(device, uint8_t(0x90 + i), p.ipAddress[size_t(i)]);
        setRegister(device, uint8_t(0xC9 + i), p.netmask[size_t(i)]);
    }
    setBit(device, 0x18, 5, p.moduleFlashAllowed);
    if (p.productId != 30 && p.productId != 32) {
        for (int i = 0; i < 4; ++i)
            setRegister(device, uint8_t(0x6B + i), p.picture[size_t(i)]);
        for (int i = 0; i < 3; ++i)
            setRegister(device, uint8_t(0xBB + i), p.usbResolutions[size_t(i)]);
    }
    // Without this flag no input is written, and a test can set up its own with the functions
    // below.
    if (p.videoAtInputs)
        showInputsOf(device, p.productId);
}

// With pixel doubling the status block carries half the width: a doubled 1920 is stored as 960
// with the flag set in configuration register 0x07. An absent signal clears the presence bit, but
// its timing is written all the same.
void showVideoInput(int device, const InputTiming& t)
{
    setBit(device, 0x0B, 0, t.present);
    setBit(device, 0x0B, 7, t.loop);
    setDoubling(device, 0x07, t.doubled);
    writeStatusBlock(device, 0x0A, t.doubled ? t.width / 2 : t.width, t.lines);
    // The rate is in hundredths of a hertz: 6000 is 0x1770, so 0x17 goes to register 0x09 and 0x70
    // to 0x0A.
    setPair(device, 0x09, t.rateHundredths);
}

// Same scheme as showVideoInput() on a separate set of registers, so both inputs can be shown at
// once; this one has no loop flag.
void showContentInput(int device, const InputTiming& t)
{
    setBit(device, 0x14, 0, t.present);
    setDoubling(device, 0x21, t.doubled);
    writeStatusBlock(device, 0x1E, t.doubled ? t.width / 2 : t.width, t.lines);
    setPair(device, 0x12, t.rateHundredths);
}

// The size goes into plain register pairs instead of the processor's status block, and the input
// is marked present unconditionally. The presence bit and the rate pair are the ones
// showVideoInput() writes, so on one device the later call wins.
void showCameraInput(int device, int width, int height, int rateHundredths)
{
    setBit(device, 0x0B, 0, true);
    setPair(device, 0x05, width);
    setPair(device, 0x07, height);
    setPair(device, 0x09, rateHundredths);
}

// Inputs are numbered from 1, and input must be 1 to 4 because it indexes the table unchecked. An
// input takes five registers: two for the width, two for the height and one for rate and codec, so
// input 1 fills 0x9C to 0xA0 and input 2 starts at 0xA1.
void showMultiInput(int device, int input, const MultiInput& t)
{
    static constexpr uint8_t kFirst[4] = {0x9C, 0xA1, 0xA6, 0xAB};
    const uint8_t first = kFirst[input - 1];
    setBit(device, 0x18, input - 1, t.present);
    setPair(device, first, t.width);
    setPair(device, uint8_t(first + 2), t.height);
    // The codec takes the low two bits and the rate the six above: rate 30 with codec 1 gives
    // 0x79. Rates above 63 do not fit.
    setRegister(device, uint8_t(first + 4), uint8_t((t.rate << 2) | (t.codec & 0x03)));
}

void writeSwitchIdentity(int device, const std::string& serial, uint8_t major, uint8_t minor)
{
    const uint16_t vendor = AppSettings::makerVendorId();
    // Sixteen bytes: the vendor ID low byte first, then 0 and 28, the firmware's
    // minor-before-major order for the hardware version, and ten characters of serial number. A
    // shorter serial leaves zeros at the end, a longer one is cut.
    std::vector<uint8_t> record(16, 0);
    record[0] = uint8_t(vendor & 0xFF);
    record[1] = uint8_t(vendor >> 8);
    record[2] = 0;
    record[3] = 28;
    record[4] = minor;
    record[5] = major;
    for (size_t i = 0; i < 10 && i < serial.size(); ++i)
        record[6 + i] = uint8_t(serial[i]);
    setI2cMemory(device, kEepromAddressSwitchCamera, 0x00, record);
}

// The counters fill two adjoining pairs, 0x2A to 0x2B and 0x2C to 0x2D, high byte first.
void setUsbErrorCounters(int device, uint16_t phyErrors, uint16_t linkErrors)
{
    setPair(device, 0x2A, phyErrors);
    setPair(device, 0x2C, linkErrors);
}

namespace {

// Entries that are no number from 1 to 65535 are skipped silently, so the result can be shorter
// than the list: "14,,x,0x92C4" plugs two devices. The returned numbers keep the order of the
// list.
std::vector<int> plugEach(std::string_view productIds, int (*plugOne)(uint16_t productId))
{
    std::vector<int> ids;
    size_t start = 0;
    // The comparison includes the end so that an empty list or a trailing comma yields one empty
    // entry, which is then skipped. After the last entry start is one past the size and the loop
    // ends.
    while (start <= productIds.size()) {
        size_t end = productIds.find(',', start);
        if (end == std::string_view::npos)
            end = productIds.size();
        const std::string entry(productIds.substr(start, end - start));
        char* rest = nullptr;
        // Base 0 accepts decimal and 0x notation, and reads a leading zero as octal: "010" is
        // product 8. The check of rest below rejects text after the number.
        const long value = std::strtol(entry.c_str(), &rest, 0);
        if (!entry.empty() && rest && *rest == '\0' && value > 0 && value <= 0xFFFF)
            ids.push_back(plugOne(uint16_t(value)));
        start = end + 1;
    }
    return ids;
}

// What the simulated application plugs: a product as it comes, which after a restart (an
// update's, a reboot) shows on the bus anew, so that the window finds it as it would find the
// real device.
int plugAsApplicationDevice(uint16_t productId)
{
    Profile p = profileOf(productId);
    p.newPathOnReset = true;
    return plugProfile(p);
}

} // namespace

std::vector<int> plugProducts(std::string_view productIds)
{
    return plugEach(productIds, plugProduct);
}

// With the variable unset nothing is plugged and the result is empty.
std::vector<int> plugProductsFromEnvironment()
{
    const char* list = std::getenv("QUORVEX_SIM_DEVICES");
    const std::vector<int> ids = list ? plugEach(list, plugAsApplicationDevice) : std::vector<int>{};
    // The streaming appliances of the simulated application have their board behind the serial
    // link, at its login prompt, so that the terminal has someone to talk to.
    for (int id : ids) {
        const uint16_t product = productId(id);
        if (product == 19 || product == 21 || product == 26 || product == 27) {
            attachBoard(id, {.streamerAppRunning = false, .silent = false});
            queueUartToHost(id, "\r\nimx6 login: ");
        }
    }
    return ids;
}

} // namespace quorvex::sim::profiles
