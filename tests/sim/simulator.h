#pragma once
// The device simulator: the hidapi C API (declared by <hidapi/hidapi.h>, defined in
// simulator.cpp) over a simulated bus, and this control API through which tests plug devices,
// look inside them and make them misbehave.
//
// A simulated device plays the firmware's side of the HID command protocol:
// - every output report (64 bytes: report id 0, sequence, command byte, length byte, arguments)
//   is logged and answered by one input report (report id 0, sequence echo, command echo,
//   a non-zero byte 3, the status, up to 59 data bytes);
// - the USB host switch (product 28) and the network cameras (30, 32) deliver that answer as an
//   interrupt report (hid_read / hid_read_timeout, 63 bytes without the report id) and refuse
//   hid_get_input_report; every other product answers hid_get_input_report (64 bytes with the
//   report id) and never sends interrupt reports;
// - an answer becomes available `latency` after its command was written; the host waiting for it
//   sleeps for real (one sleep_for), so benchmarks measure the same device on both sides;
// - waits that end without an answer (a read time-out, a control transfer nobody answers) go
//   through quorvex::sleepFor, so a test's virtual clock makes them free.
//
// Every function is thread-safe. Devices are named by the id that plug() returns; ids are never
// reused within a run, and a device's state and log stay readable after it was unplugged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sim {

// Status bytes of the simulated firmware. 0 and 1 are the protocol's; the error values are ours.
inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusBusy = 1;
inline constexpr uint8_t kStatusUnknownCommand = 2;
inline constexpr uint8_t kStatusBadLength = 3;
inline constexpr uint8_t kStatusBadArgument = 4;
inline constexpr uint8_t kStatusRegisterUnreadable = 5;
inline constexpr uint8_t kStatusI2cNoAcknowledge = 6;

// I2C addresses as the firmware expects them: the USB-controller products take the 8-bit form,
// the switch and the cameras the 7-bit form.
inline constexpr uint8_t kEepromAddressController = 0xA0;
inline constexpr uint8_t kClockAddressController = 0xDE;
inline constexpr uint8_t kEepromAddressSwitchCamera = 0x50;
// The VGA receiver of products 9, 13, 14, 15, 20 and 22 (its CP map, where it reports the
// measured input timing at registers 0xB1 to 0xB4; all zero while no input is measured).
inline constexpr uint8_t kVgaReceiverAddress = 0x44;

// Counts for the fault knobs.
inline constexpr int kForever = -1;

enum class AnswerPath {
    InputReport, // hid_get_input_report; no interrupt reports
    Interrupt,   // hid_read / hid_read_timeout; hid_get_input_report fails
};

enum class Bank : uint8_t { Config = 1, Status = 3 };

struct DeviceDescription {
    uint16_t productId = 4;
    // Unset: the maker's default id (0xFFFE, the OEM's, for product 0x92C4).
    std::optional<uint16_t> vendorId;
    // Empty: the product's own name (with its trailing blank where it has one).
    std::wstring productString;
    std::wstring manufacturer = L"QUORVEX";
    // The HID serial string; on the USB-controller products also registers 0xCF to 0xD8.
    std::wstring serialNumber;
    uint16_t usagePage = 0xFFFF;
    uint16_t usage = 0x0001;
    int interfaceNumber = 0;
    uint16_t releaseNumber = 0x0100;
    // Empty: "sim-hidraw<id>".
    std::string path;
    // Registers 0x00, 0x01 (firmware major, minor), 0x02 (hardware code, USB-controller
    // products) and 0x03 (video processor, major in the high and minor in the low nibble).
    uint8_t firmwareMajor = 1;
    uint8_t firmwareMinor = 0;
    uint8_t hardwareCode = 0x00;
    uint8_t videoProcessorVersion = 0x10;
    std::chrono::microseconds latency{0};
    // A reset takes the device off the bus for this long (on quorvex::clockNow()).
    std::chrono::milliseconds resetDowntime{0};
    // The answer to the write that resets the device is still delivered; when false the device
    // resets before it answers.
    bool answerBeforeReset = true;
    // The device comes back from a reset under a new path.
    bool newPathOnReset = false;
    // How long an unanswered hid_get_input_report waits before it fails (the USB control
    // transfer time-out).
    std::chrono::milliseconds controlTimeout{5000};
    // Unset: by product id (28, 30, 32 interrupt, all others input report).
    std::optional<AnswerPath> answerPath;
    // A USB-controller product started from RAM by its boot ROM (below) is off the bus this
    // long (on quorvex::clockNow()) before it shows as its product.
    std::chrono::milliseconds usbBootStartTime{std::chrono::seconds(5)};
};

// The bus. plug() returns the device's id.
int plug(const DeviceDescription& desc);
int plug(uint16_t productId);
// Plugs the devices named by a comma-separated list of product ids ("4,28,30"); unparsable
// entries are skipped. Returns the ids.
std::vector<int> plugList(std::string_view productIds);
// plugList() of the environment variable QUORVEX_SIM_DEVICES, when it is set.
std::vector<int> plugFromEnvironment();
// Unplugging makes every open handle stale (its calls fail with -1); replugging powers the
// device on afresh (registers and volatile memories back to their power-on state; the SPI
// flash and the switch's program stay, and so does the log).
void unplug(int device);
void replug(int device);
// What writing the reset register does: the device leaves the bus for its resetDowntime and
// comes back (under a new path with newPathOnReset); open handles go stale; the register file
// and the memories are kept, the UART and debug buffers are lost.
void resetDevice(int device);
// Unplugs every device and forgets them all (call between test cases).
void clear();

// What a device shows on the USB bus besides its HID command interface. A USB-controller
// product whose flash no longer holds a startable image (first byte 0x43) comes back from a
// reset or power-on in the boot ROM's USB boot mode (0x04B4:0x00F3); the USB host switch told
// to leave its application runs its boot loader (product 29, sim/switchbootloader.h). Neither
// offers the HID interface.
enum class BusMode { Application, UsbBoot, SwitchBootLoader };
BusMode busMode(int device);
struct UsbDeviceId {
    int device = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};
// Every device on the bus, by the ids it shows now.
std::vector<UsbDeviceId> usbDevices();

// The USB controller's boot ROM, as a device in USB boot mode shows it to the host (through
// the UsbBoot layer, sim/fakeusbboot.h). Vendor request 0xA0 (request type 0x40) with data
// writes the data into RAM at the address split over wValue (low half) and wIndex (high
// half); without data it starts the code at that address, when code was written there: the
// device leaves the bus and, after its usbBootStartTime, shows as its product again, running
// from RAM under a new path. Its flash is unchanged, so a reset while the flash holds no
// startable image brings the boot mode back. A start where nothing was written leaves the
// device in its boot mode. The RAM is lost whenever the device powers on or resets.
struct BootRomRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    unsigned int timeoutMs = 0;
    std::vector<uint8_t> data; // what came with the request (empty for none)

    uint32_t address() const { return uint32_t(index) << 16 | value; }
};
// Every request the device's boot ROM received, over all its runs, in order.
std::vector<BootRomRequest> bootRomRequests(int device);
// Which appearance on the bus the device is in: it changes whenever the device leaves the bus.
unsigned busAppearance(int device);
// One control transfer to the boot ROM of the device in that appearance: the bytes taken, or a
// negative libusb error code (-4, no device, once that appearance has left the bus or the
// device is not in its USB boot mode; -9, a stall, for a request the ROM does not know).
int bootRomTransfer(int device, unsigned appearance, uint8_t requestType, uint8_t request, uint16_t value,
                    uint16_t index, const uint8_t* data, uint16_t length, unsigned int timeoutMs);

std::string path(int device);
bool isPresent(int device);
uint16_t productId(int device);
int resetCount(int device);
// hidapi handles currently open on the device (stale handles after a reset or unplug excluded).
int openHandleCount(int device);
// Successful hid_open / hid_open_path calls on the device.
int openCount(int device);

void setLatency(int device, std::chrono::microseconds latency);

// Register file of the USB controller (or of the switch's firmware).
uint8_t registerValue(int device, uint8_t reg);
void setRegister(int device, uint8_t reg, uint8_t value);

// The video processor's two banks.
uint8_t videoProcessorRegister(int device, Bank bank, uint8_t reg);
void setVideoProcessorRegister(int device, Bank bank, uint8_t reg, uint8_t value);

// I2C devices: 256-byte memories with an auto-incrementing register pointer. Controller
// products carry the EEPROM (0xA0) and the clock (0xDE), the switch and the cameras the EEPROM
// (0x50). A command to an address without a device answers kStatusI2cNoAcknowledge.
std::vector<uint8_t> i2cMemory(int device, uint8_t address, uint8_t reg, int count);
void setI2cMemory(int device, uint8_t address, uint8_t reg, const std::vector<uint8_t>& bytes);
void attachI2cDevice(int device, uint8_t address);
void detachI2cDevice(int device, uint8_t address);

uint16_t sdiRegister(int device, uint16_t reg);
void setSdiRegister(int device, uint16_t reg, uint16_t value);

uint8_t gpio(int device, uint8_t pin);
void setGpio(int device, uint8_t pin, uint8_t level);

// The firmware's debug prints, handed out 50 bytes per read in the order written.
void appendDebugText(int device, std::string_view text);

// The serial link to the embedded board: what the host wrote with command 0x0A, and bytes
// waiting for the host's command 0x0B.
std::vector<uint8_t> uartReceived(int device);
void clearUartReceived(int device);
void queueUartToHost(int device, std::string_view bytes);
// Puts a loop plug on the serial link (in place of any board), or takes it off: the first
// `unloopedWrites` UART writes after this go nowhere, every later one comes back to the host.
void setUartLoop(int device, bool looped, int unloopedWrites = 0);

// The last USB string descriptor written with command 0x11 (empty when none).
std::vector<uint8_t> friendlyNameDescriptor(int device);

// The cameras' video/audio pipeline (commands 0x13 stop, 0x14 start).
bool pipelineRunning(int device);

// Fault knobs. The fault lets `after` events pass untouched, then holds for `count` events
// (kForever: until cleared; 0 clears it). The events are the ones the fault concerns: opens,
// writes, answer fetches or answers.
enum class Fault {
    OpenFailure,       // hid_open / hid_open_path return null, errno EACCES (a node the user may not open)
    WriteError,        // hid_write fails; the report is not received
    ReadError,         // the next answer fetch fails with -1
    NoAnswer,          // the report is received and logged but never answered
    WrongCommandEcho,  // the answer's byte 2 is not the command byte
    WrongSequenceEcho, // the answer's byte 1 is not the sequence byte
    ZeroValidByte,     // the answer's byte 3 is 0
    ShortAnswer,       // the answer arrives cut before its status byte (4 bytes, 3 by interrupt)
    Busy,              // answered with status 1 and not carried out
    Unplug,            // the device is pulled off the bus as the report arrives (a write event)
};
void injectFault(int device, Fault fault, int count = 1, int after = 0);
// The next answers carry this status; the command is carried out as usual and its answer data
// are sent with it.
void forceStatus(int device, uint8_t status, int count = 1, int after = 0);
// Reads of one register (command 0x09) fail: the firmware answers kStatusRegisterUnreadable
// without data. The events are the reads of that register only; other commands pass.
void failRegisterRead(int device, uint8_t reg, int count = 1, int after = 0);
// Writes of one register (command 0x08) are refused: the firmware answers kStatusBadArgument and
// the register keeps its value. The events are the writes of that register only.
void refuseRegisterWrite(int device, uint8_t reg, int count = 1, int after = 0);
void clearFaults(int device);

// Called for every output report written to the device (report id first), before the device
// acts on it, on the writing thread and under no lock of the simulator's, so it may use this API.
// A returned status answers the command in place of the firmware, which then does not carry it
// out; nothing lets the firmware answer as usual. An empty hook removes it.
using CommandHook = std::function<std::optional<uint8_t>(const std::vector<uint8_t>& report)>;
void setCommandHook(int device, CommandHook hook);

// Every output report the device received, in order, as written (report id first).
std::vector<std::vector<uint8_t>> commandLog(int device);
void clearCommandLog(int device);

// Runs fn on the device's firmware state under the device's lock (for the models that extend
// the firmware: flash, board). Does nothing for an unknown device.
namespace firmware {
struct State;
}
void withFirmwareState(int device, const std::function<void(firmware::State&)>& fn);
// Runs fn on every plugged device's firmware state, under that device's lock, in plug order.
void forEachDevice(const std::function<void(int device, BusMode mode, uint16_t vendorId, firmware::State&)>& fn);

} // namespace quorvex::sim
