// The simulated bus and the hidapi C API over it. The hid_* functions live in this file together
// with the control API, so that linking any part of the simulator brings the whole API along.
#include "sim/simulator.h"

#include "device/appsettings.h"
#include "device/clock.h"
#include "sim/firmware.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvex::sim {
namespace {

using Report = std::array<uint8_t, 64>;
using SteadyTime = std::chrono::steady_clock::time_point;

// A whole report with its leading report id byte. hid_write() refuses anything longer, and
// hid_read_timeout() hands out at most 63 bytes because it leaves the id out.
constexpr size_t kReportSize = 64;
// hidraw keeps this many unread interrupt reports per open handle; older ones are dropped.
constexpr size_t kInterruptQueueLimit = 64;

// An answer already worked out but not yet fetched. The command has taken effect by the time one
// of these exists; just the delivery waits for readyAt.
struct PendingAnswer {
    Report bytes{};
    SteadyTime readyAt; // real time: the device's latency is real
    // Set when the command asked for a reset and the description lets the answer out first: the
    // call that fetches this answer then carries out the reset.
    bool resetsAfter = false;
    bool truncated = false; // ends before the status byte
};

// A counted fault: it lets `after` events pass, then holds for `count` events (kForever: for
// every later one).
struct Knob {
    int after = 0;
    int count = 0;
};

// Consumes one event of a counted fault; true when the fault holds for it.
bool take(Knob& knob)
{
    // An idle knob, whatever its `after`; this is why a default-built one never holds.
    if (knob.count == 0)
        return false;
    // With after = 2 and count = 1 the first two events pass (2, 1, 0), the third one holds and
    // uses up the count, and later events pass again.
    if (knob.after > 0) {
        --knob.after;
        return false;
    }
    // A negative count is never reduced, so the fault holds until the knob is replaced.
    if (knob.count > 0)
        --knob.count;
    return true;
}

// Looked up several times for every report, so a plain table rather than a tree.
struct InjectedFaults {
    // Unplug has to stay the fault with the highest value: one numbered above it would index past
    // the end of this array.
    std::array<Knob, size_t(Fault::Unplug) + 1> knobs{};
    Knob& operator[](Fault fault) { return knobs[size_t(fault)]; }
};

// The forced status and the two register faults carry a value beside their knob. There is room for
// one unreadable and one refusing register at a time, so naming another register replaces the
// first.
struct FaultCounts {
    InjectedFaults injected;
    Knob forcedStatus;
    uint8_t forcedStatusValue = 0;
    Knob registerRead;
    uint8_t unreadableRegister = 0;
    Knob registerWrite;
    uint8_t refusedRegister = 0;
};

constexpr uint8_t kCommandRegisterWrite = 0x08;
constexpr uint8_t kCommandRegisterRead = 0x09;

// One device, shared by the bus's map and the handles opened on it, so it outlives clear() while a
// handle still points to it. Its mutex guards what changes after plug(). That mutex is not
// recursive, and the functions here let go of the bus's mutex before they take it; keep it so, or
// two threads could block each other.
struct Device {
    int id = 0;
    DeviceDescription desc;
    uint16_t vendorId = 0;
    std::wstring productString;
    std::string path;
    AnswerPath answerPath = AnswerPath::InputReport;

    mutable std::mutex mutex;
    // Signalled when a report is queued and also when a reset, an unplug or a start from RAM makes
    // handles stale, so that a read blocked without a time-out wakes up and fails.
    std::condition_variable reportQueued;
    firmware::State state;
    FaultCounts faults;
    std::vector<std::vector<uint8_t>> log;
    // A single slot: the next command empties it, and a fetch takes the answer out. Devices that
    // answer by interrupt report leave it empty and use the handles' queues.
    std::optional<PendingAnswer> inputReport; // answer waiting for hid_get_input_report
    // Open handles of the current generation. Like hidraw, every open handle gets its own copy
    // of each interrupt report sent while it is open; a handle opened later sees none of them.
    std::vector<hid_device*> handles;
    // An unplugged device stays in the bus's map with its id, which is what lets replug() bring it
    // back.
    bool plugged = true;
    BusMode mode = BusMode::Application;
    unsigned generation = 0; // bumped whenever the device leaves the bus: open handles go stale
    // When the device is on the bus again, on the replaceable clock, unlike an answer's readyAt.
    // The default lies in the past, so a newly plugged device is there at once.
    std::chrono::steady_clock::time_point backAt{};
    // Counts resets and returns from the switch's boot loader. It also feeds the path, so it has
    // to be raised before pathFor() is called.
    int resets = 0;
    int opens = 0;
    // The answer to a reset write is out; the device goes away once it has been fetched, or
    // before anything else reaches it.
    bool resetPending = false;
    // Copied out under the lock but run without it, see hid_write().
    CommandHook commandHook;
    // The boot ROM's RAM (lost at every power-on and reset), what the ROM received, and how
    // often the device was started from RAM.
    std::map<uint32_t, uint8_t> bootRam;
    // Survives resets and power-ons, unlike the RAM, and holds the stalled requests as well.
    std::vector<BootRomRequest> bootRomLog;
    int ramStarts = 0;
};

struct Bus {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Device>> devices; // every device ever plugged, by id
    // clear() leaves this alone, so an id from before it never names a later device.
    int nextId = 1;
};

Bus& bus()
{
    static Bus* b = new Bus; // outlives every static destructor that might still close a handle
    return *b;
}

// Returns shared ownership, so the device stays valid for the caller even if clear() empties the
// map meanwhile. An unknown id gives null.
std::shared_ptr<Device> find(int id)
{
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    auto it = b.devices.find(id);
    return it == b.devices.end() ? nullptr : it->second;
}

void serviceBootLoaders();

// Runs fn on the device under its lock; an unknown id gives fn's result type default-built.
// Boot loaders answer what reached them first, so that every look at a device sees it.
template <typename Fn>
auto withDevice(int id, Fn&& fn) -> decltype(fn(std::declval<Device&>()))
{
    // This has to come before the lock below: it locks the devices one after the other itself,
    // this one included, and would block on a mutex already held.
    serviceBootLoaders();
    auto device = find(id);
    // A wrong id is therefore silent: getters give 0, false or an empty container, and setters do
    // nothing.
    if (!device)
        return decltype(fn(std::declval<Device&>()))();
    std::lock_guard lock(device->mutex);
    return fn(*device);
}

// The trailing spaces belong to the strings: products 4 and 5 differ in nothing else. 28 and 29
// share a name outright, so the name does not always tell the product.
std::wstring defaultProductString(uint16_t productId)
{
    static const std::map<uint16_t, std::wstring> names = {
        {1, L"HALBEX"},      {2, L"HALBEX "},   {4, L"BRIMOLT"},   {0x92C4, L"BRIMOLT"}, {5, L"BRIMOLT "},
        {16, L"FENDRAL"},    {9, L"JOLTAVER"},  {11, L"GORVANTE"}, {13, L"KOVRIN"},      {20, L"KOVRIN "},
        {14, L"LUMBRA"},     {15, L"LUMBRA "},  {19, L"MORGALT"},  {26, L"MORGALT "},    {22, L"NIVRAK"},
        {18, L"NIVRAK "},    {21, L"PRAVON"},   {27, L"PRAVON "},  {6, L"TORVELD"},      {23, L"URMSTADE"},
        {12, L"MARVOLDHUB"}, {24, L"CASTRUN"},  {25, L"VELDRAK"},  {31, L"DELMORA"},     {28, L"SOLVEK"},
        {29, L"SOLVEK"},     {30, L"RAZEL"},    {32, L"OSKELT"},
    };
    auto it = names.find(productId);
    return it == names.end() ? std::wstring(L"QUORVEX DEVICE") : it->second;
}

// Device 3 is "sim-hidraw3" before its first reset and "sim-hidraw3.2" after the second. The dot
// keeps that apart from device 32.
std::string pathFor(int id, int resets)
{
    std::string path = "sim-hidraw";
    path += std::to_string(id);
    if (resets) {
        path += '.';
        path += std::to_string(resets);
    }
    return path;
}

// The firmware's power-on state from the device's description. What the device keeps without
// power stays: its flash, the switch's program and the images the test taught it.
void powerOn(Device& d)
{
    // Moved out before initialise() sets d.state up for the product; the parts that outlast a
    // power cut are put back one by one below. Anything new that should survive a replug needs a
    // line there.
    firmware::State kept = std::move(d.state);
    firmware::initialise(d.state, d.desc.productId);
    d.state.flash = std::move(kept.flash);
    d.state.eraseTime = kept.eraseTime;
    d.state.bootAreaWritten = kept.bootAreaWritten;
    d.state.bootImages = std::move(kept.bootImages);
    d.state.switchProgram = std::move(kept.switchProgram);
    d.state.switchBootLoader = std::move(kept.switchBootLoader);
    // The versions come from the description again, so values a test wrote to these registers are
    // undone by a replug.
    d.state.registers[0x00] = d.desc.firmwareMajor;
    d.state.registers[0x01] = d.desc.firmwareMinor;
    // The switch uses register 0x03 for the selected host, so these two bytes must not be written
    // there.
    if (d.state.family != firmware::Family::HostSwitch) {
        d.state.registers[0x02] = d.desc.hardwareCode;
        d.state.registers[0x03] = d.desc.videoProcessorVersion;
    }
    if (d.state.family == firmware::Family::UsbController) {
        // At most ten characters fit, 0xCF to 0xD8. A longer serial is cut, and a shorter one
        // leaves the remaining registers as initialise() set them.
        for (size_t i = 0; i < 10 && i < d.desc.serialNumber.size(); ++i)
            d.state.registers[0xCF + i] = uint8_t(d.desc.serialNumber[i]);
    }
    // Decided from the flash, so this must follow the lines that move the kept flash back. Without
    // something to boot the device waits in its boot ROM, where hidapi does not see it.
    d.mode = firmware::bootFromMemory(d.state) ? BusMode::Application : BusMode::UsbBoot;
    d.bootRam.clear();
}

// The boot ROM jumped into the code it was given: the device leaves the bus and comes back as
// its product, running from RAM, its flash as it was.
void startFromRam(Device& d)
{
    // The new generation is what makes handles and boot ROM appearances from before this start
    // fail.
    ++d.generation;
    ++d.ramStarts;
    d.handles.clear();
    d.inputReport.reset();
    powerOn(d);
    // powerOn() has just chosen the mode from the flash, which may still hold nothing to boot; the
    // code in RAM runs regardless, so that choice is overruled.
    d.mode = BusMode::Application;
    d.backAt = quorvex::clockNow() + d.desc.usbBootStartTime;
    // A start from RAM does not count as a reset, so the path needs its own suffix to be new:
    // device 3 becomes "sim-hidraw3.ram1". A path fixed by the description stays.
    if (d.desc.path.empty())
        d.path = pathFor(d.id, d.resets) + ".ram" + std::to_string(d.ramStarts);
    d.reportQueued.notify_all();
}

// The device leaves the bus for its downtime; handles opened before go stale.
void dropForReset(Device& d)
{
    // Unlike powerOn() this does not call initialise(): a register that is neither written here
    // nor touched by the boot functions below keeps its value across a reset.
    ++d.generation;
    ++d.resets;
    // Forgets the pointers without deleting the handles. They belong to whoever opened them until
    // hid_close(), and until then fail in reachable().
    d.handles.clear();
    d.inputReport.reset();
    d.state.resetRequested = false;
    // Cleared here so that the next look at the device does not drop it a second time.
    d.resetPending = false;
    d.state.registers[0xFF] = 0;
    if (d.state.family == firmware::Family::HostSwitch) {
        d.state.registers[0x21] = 1;
        d.state.registers[0x23] = 0;
    }
    // What the board and the firmware were about to send is lost with the reboot.
    d.state.uartToHost.clear();
    d.state.debugText.clear();
    d.bootRam.clear();
    // The downtime runs on the replaceable clock; until it is over visible() says no, although the
    // device counts as plugged and its mode is already the new one.
    d.backAt = quorvex::clockNow() + d.desc.resetDowntime;
    // The count has been raised above, so the first reset gives the suffix ".1".
    if (d.desc.newPathOnReset && d.desc.path.empty())
        d.path = pathFor(d.id, d.resets);
    // The request is used up by this reset; unless it is made again, the next one boots normally.
    if (d.state.bootLoaderRequested) {
        d.state.bootLoaderRequested = false;
        d.mode = BusMode::SwitchBootLoader;
        firmware::startSwitchBootLoader(d.state);
    } else {
        d.mode = firmware::bootFromMemory(d.state) ? BusMode::Application : BusMode::UsbBoot;
    }
    d.reportQueued.notify_all();
}

// The switch's boot loader got its start command: the switch comes back from it like from a
// reset, under a new path, running the program it was given. Called under the device's lock.
void leaveSwitchBootLoader(Device& d)
{
    // No handle can be open at this point: the reset that led into the boot loader cleared the
    // list, and openDevice() accepts a device in Application mode only. So there is no list to
    // clear and no reader to wake.
    ++d.generation;
    ++d.resets;
    // The path changes here even if newPathOnReset is off, unless the description fixes it.
    if (d.desc.path.empty())
        d.path = pathFor(d.id, d.resets);
    d.backAt = quorvex::clockNow() + d.desc.resetDowntime;
    firmware::bootFromMemory(d.state);
    d.mode = BusMode::Application;
}

// A copy of the pointers, so that the bus's mutex is free again before a device is locked. A
// device that clear() removes meanwhile stays valid through the copy.
std::vector<std::shared_ptr<Device>> allDevices()
{
    std::lock_guard lock(bus().mutex);
    std::vector<std::shared_ptr<Device>> devices;
    for (const auto& [id, device] : bus().devices)
        devices.push_back(device);
    return devices;
}

// Boot loaders read their ports whenever the bus is looked at, so a test sees their answer to
// a command as soon as it looks.
void serviceBootLoaders()
{
    // Nearly all control functions come through here, so the usual case, no boot loader running,
    // ends before any device is locked.
    if (!firmware::anySwitchBootLoader())
        return;
    for (const auto& device : allDevices()) {
        std::lock_guard lock(device->mutex);
        // The service call returns true once the loader has been told to start its program.
        // Unplugged devices are passed over.
        if (device->plugged && firmware::serviceSwitchBootLoader(device->state))
            leaveSwitchBootLoader(*device);
    }
}

// On the bus and not in the middle of a reset. Called under the device's lock.
bool visible(Device& d)
{
    // Asking is enough to carry out a pending reset: an answer nobody fetched must not keep the
    // device on the bus. A caller that enumerates before it fetches therefore loses that answer.
    if (d.resetPending)
        dropForReset(d);
    // A device in a boot mode is hidden from hidapi, while usbDevices() still lists it.
    return d.plugged && d.mode == BusMode::Application && quorvex::clockNow() >= d.backAt;
}

// Pulled off the bus: open handles go stale and a running boot loader ends.
void pullOff(Device& d)
{
    d.plugged = false;
    // Needed besides `plugged`: after a replug the device is plugged again, and the changed
    // generation alone keeps old handles from reaching it.
    ++d.generation;
    d.handles.clear();
    d.inputReport.reset();
    firmware::stopSwitchBootLoader(d.state);
    d.reportQueued.notify_all();
}

// The one place where the host waits for a device that is about to answer.
void awaitAnswer(SteadyTime readyAt)
{
    // Callers release the device's lock first, so that other threads can use the device during the
    // latency. An answer already due costs no wait.
    const auto wait = readyAt - std::chrono::steady_clock::now();
    if (wait > std::chrono::steady_clock::duration::zero())
        std::this_thread::sleep_for(wait);
}

// Turns one padded command report into its answer. The hook's status comes first, then the busy
// fault, then the two register faults; the firmware sees the command only if none of them applies,
// so a refused command changes nothing in the device.
Report answerFor(Device& d, const Report& out, std::optional<uint8_t> hookStatus)
{
    firmware::Request request;
    request.sequence = out[1];
    request.command = out[2];
    request.length = out[3];
    // Bytes 0 to 3 are report id, sequence, command and length; the 60 bytes after them are the
    // arguments.
    std::copy(out.begin() + 4, out.end(), request.args.begin());

    // Without a fault set this matches register 0x00, the default, but the idle knob then says no.
    const bool readsUnreadableRegister = request.command == kCommandRegisterRead && request.length == 0x01
        && request.args[0] == d.faults.unreadableRegister;
    const bool writesRefusedRegister = request.command == kCommandRegisterWrite && request.length == 0x02
        && request.args[0] == d.faults.refusedRegister;
    firmware::Reply reply;
    // take() uses up an event, so a knob is asked only when its turn comes. A read of another
    // register does not count towards registerRead, nor does a read that was already answered as
    // busy.
    if (hookStatus) {
        reply = firmware::Reply::error(*hookStatus);
    } else if (take(d.faults.injected[Fault::Busy])) {
        reply = firmware::Reply::error(kStatusBusy);
    } else if (readsUnreadableRegister && take(d.faults.registerRead)) {
        reply = firmware::Reply::error(kStatusRegisterUnreadable);
    } else if (writesRefusedRegister && take(d.faults.registerWrite)) {
        reply = firmware::Reply::error(kStatusBadArgument);
    } else {
        // With a forced status the command has still been carried out and its data is still sent;
        // just the status byte lies.
        reply = firmware::dispatch(d.state, request);
        if (take(d.faults.forcedStatus))
            reply.status = d.faults.forcedStatusValue;
    }

    // The answer's layout: report id, sequence echo, command echo, valid byte, status, then the
    // data from byte 5. That leaves 59 bytes for the data.
    Report in{};
    in[0] = 0x00;
    in[1] = request.sequence;
    in[2] = request.command;
    in[3] = 0x01;
    in[4] = reply.status;
    std::copy(reply.data.begin(), reply.data.end(), in.begin() + 5);
    // The remaining faults spoil the header of a finished answer, so they also hit answers that
    // came from the hook or another fault. The sequence wraps (0xFF becomes 0x00), and command
    // 0x09 is echoed as 0x89.
    if (take(d.faults.injected[Fault::WrongSequenceEcho]))
        in[1] = uint8_t(in[1] + 1);
    if (take(d.faults.injected[Fault::WrongCommandEcho]))
        in[2] = uint8_t(in[2] ^ 0x80);
    if (take(d.faults.injected[Fault::ZeroValidByte]))
        in[3] = 0x00;
    return in;
}

} // namespace
} // namespace quorvex::sim

// --- The hidapi C API ---------------------------------------------------------------------------------

using namespace quorvex::sim;

// The type hidapi leaves opaque. The generation is copied when the handle is opened and compared
// on later use; the shared pointer keeps the device's memory alive however long a caller holds on
// to the handle.
struct hid_device_ {
    std::shared_ptr<Device> device;
    unsigned generation = 0;
    std::deque<PendingAnswer> interruptReports; // guarded by the device's lock
    bool nonblocking = false;
    std::wstring error = L"Success";
    // Built on the first hid_get_device_info(), owned by the handle and freed in hid_close().
    hid_device_info* info = nullptr;
};

namespace {

// A plain pointer to a literal: hid_exit may run from a static destructor, after the main
// thread's thread-local objects are gone.
thread_local const wchar_t* globalError = L"Success";

// Each string is its own C allocation because hid_free_enumeration() releases them with free().
// The path may change at a reset, so callers hold the device's lock.
hid_device_info* newInfo(const Device& d)
{
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(d.path.c_str());
    info->vendor_id = d.vendorId;
    info->product_id = d.desc.productId;
    info->serial_number = wcsdup(d.desc.serialNumber.c_str());
    info->release_number = d.desc.releaseNumber;
    info->manufacturer_string = wcsdup(d.desc.manufacturer.c_str());
    info->product_string = wcsdup(d.productString.c_str());
    info->usage_page = d.desc.usagePage;
    info->usage = d.desc.usage;
    info->interface_number = d.desc.interfaceNumber;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

// True while the handle still reaches the device it was opened on; sets the handle's error
// otherwise. Called under the device's lock.
bool reachable(hid_device* dev)
{
    const Device& d = *dev->device;
    // A device that has been reset and is back again is plugged, yet its generation has moved on,
    // so the old handle stays dead and the caller has to open the device anew.
    if (!d.plugged || d.generation != dev->generation) {
        dev->error = L"The device has been disconnected";
        return false;
    }
    return true;
}

// Puts the message where hid_error() will look for it, the handle or, without one, this thread's
// global text. It returns -1 so that a caller can return the call itself.
int fail(hid_device* dev, const wchar_t* message)
{
    if (dev)
        dev->error = message;
    else
        globalError = message;
    return -1;
}

// maxlen counts wide characters including the terminator: "HALBEX" with a maxlen of 4 comes out as
// "HAL". A cut string still counts as success.
int stringOut(const std::wstring& value, wchar_t* string, size_t maxlen)
{
    if (!string || maxlen == 0)
        return -1;
    const size_t n = std::min(value.size(), maxlen - 1);
    std::wmemcpy(string, value.data(), n);
    string[n] = L'\0';
    return 0;
}

hid_device* openDevice(const std::shared_ptr<Device>& device)
{
    std::lock_guard lock(device->mutex);
    // As the kernel's open() of a hidraw node: errno says why, and hidapi's text repeats it.
    if (!visible(*device)) {
        globalError = L"No such device";
        errno = ENOENT;
        return nullptr;
    }
    // Asked after visible(), so an attempt on an absent device does not use up the fault.
    if (take(device->faults.injected[Fault::OpenFailure])) {
        globalError = L"Permission denied";
        errno = EACCES;
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->device = device;
    // Taken under the same lock as the visibility check; a reset in between would otherwise give a
    // handle that looks current for a device that has left.
    dev->generation = device->generation;
    ++device->opens;
    // From now on hid_write() puts a copy of each interrupt report into this handle's queue,
    // whichever handle sent the command.
    device->handles.push_back(dev);
    globalError = L"Success";
    return dev;
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    // Creates the bus early. The other functions reach it through bus() too, so none of them
    // depends on this call.
    bus();
    globalError = L"Success";
    return 0;
}

// Plugged devices and open handles are left as they are; clear() is what empties the bus.
int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    globalError = L"Success";
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    serviceBootLoaders();
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(bus().mutex);
        for (const auto& [id, device] : bus().devices)
            devices.push_back(device);
    }
    hid_device_info* first = nullptr;
    // Points to the link to be filled next, which appends without a special case for the first
    // entry and keeps the devices in the order of their ids.
    hid_device_info** next = &first;
    for (const auto& device : devices) {
        std::lock_guard lock(device->mutex);
        if (!visible(*device))
            continue;
        // As in hidapi, an id of 0 matches any device.
        if ((vendor_id && vendor_id != device->vendorId) || (product_id && product_id != device->desc.productId))
            continue;
        *next = newInfo(*device);
        next = &(*next)->next;
    }
    globalError = first ? L"Success" : L"No HID devices found in the system.";
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    // The successor is read before the entry is freed. A null list is fine, which hid_close()
    // relies on for a handle whose info was never asked for.
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

// Takes the first match in the order of ids. Unlike in hid_enumerate(), an id of 0 is no wildcard
// here.
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    serviceBootLoaders();
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(bus().mutex);
        for (const auto& [id, device] : bus().devices)
            devices.push_back(device);
    }
    for (const auto& device : devices) {
        {
            // The lock ends with this block because openDevice() takes the same mutex. The device
            // may leave in between, so openDevice() checks it again.
            std::lock_guard lock(device->mutex);
            if (!visible(*device) || device->vendorId != vendor_id || device->desc.productId != product_id)
                continue;
            if (serial_number && device->desc.serialNumber != serial_number)
                continue;
        }
        return openDevice(device);
    }
    globalError = L"No such device";
    errno = ENOENT;
    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    if (!path) {
        globalError = L"No such device";
        errno = ENOENT;
        return nullptr;
    }
    serviceBootLoaders();
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(bus().mutex);
        for (const auto& [id, device] : bus().devices)
            devices.push_back(device);
    }
    for (const auto& device : devices) {
        {
            std::lock_guard lock(device->mutex);
            // An unplugged device keeps its path, and with a path fixed by the description another
            // device may carry the same one, so it has to be passed over. Whether the device is in
            // a reset or a boot mode is left to openDevice(), which gives the same error.
            if (device->path != path || !device->plugged)
                continue;
        }
        return openDevice(device);
    }
    globalError = L"No such device";
    errno = ENOENT;
    return nullptr;
}

// The command is carried out within this call, and its answer is stored with the time at which it
// may be delivered. The injected faults are tried in a fixed order, which decides what reaches the
// log and the firmware.
int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (!dev)
        return fail(nullptr, L"No device");
    if (!data || length == 0)
        return fail(dev, L"Nothing to write");
    if (length > kReportSize)
        return fail(dev, L"Report too long");
    // What reached a boot loader before this command did is handled before it.
    serviceBootLoaders();
    Device& d = *dev->device;
    CommandHook hook;
    {
        // The hook is copied here and called after the lock is released, since it may call control
        // functions that take this very lock. The copy also keeps it alive if it is replaced
        // meanwhile.
        std::lock_guard lock(d.mutex);
        // A stale handle reaches no device, and so no hook.
        if (reachable(dev))
            hook = d.commandHook;
    }
    // An empty result lets the command through to the firmware; a value becomes the status of the
    // answer.
    const std::optional<uint8_t> hookStatus = hook ? hook(std::vector<uint8_t>(data, data + length)) : std::nullopt;

    // The device is checked afresh because the hook may have unplugged or reset it. A reset still
    // pending from the previous command happens now, which makes this handle stale and this write
    // fail.
    std::lock_guard lock(d.mutex);
    if (d.resetPending)
        dropForReset(d);
    if (!reachable(dev))
        return -1;
    // Both this fault and the write error come before the log, so commandLog() shows just what
    // reached the device.
    if (take(d.faults.injected[Fault::Unplug])) {
        pullOff(d);
        return fail(dev, L"The device has been disconnected");
    }
    if (take(d.faults.injected[Fault::WriteError]))
        return fail(dev, L"Input/output error");

    d.log.emplace_back(data, data + length);
    // A short report is padded with zeros for the firmware, while the log keeps the length that
    // was written.
    Report out{};
    std::copy(data, data + length, out.begin());

    // A new command replaces whatever the device was going to say about the previous one.
    d.inputReport.reset();
    // The command is logged but never gets to the firmware, so it has no effect. The host sees a
    // successful write and then a time-out.
    if (take(d.faults.injected[Fault::NoAnswer])) {
        dev->error = L"Success";
        return int(length);
    }
    PendingAnswer answer;
    answer.bytes = answerFor(d, out, hookStatus);
    answer.truncated = take(d.faults.injected[Fault::ShortAnswer]);
    answer.readyAt = std::chrono::steady_clock::now() + d.desc.latency;
    // Read after answerFor(), because it is the command just carried out that raises the request.
    const bool reset = d.state.resetRequested;
    answer.resetsAfter = reset && d.desc.answerBeforeReset;
    d.resetPending = answer.resetsAfter;
    // The device is gone before it can answer: nothing is queued and the handle is stale at once,
    // yet the write itself succeeds.
    if (reset && !d.desc.answerBeforeReset) {
        dropForReset(d);
    } else if (d.answerPath == AnswerPath::Interrupt) {
        // Readers that share a device see each other's answers this way and have to tell them
        // apart by the sequence and command echoes.
        for (hid_device* handle : d.handles) {
            if (handle->interruptReports.size() >= kInterruptQueueLimit)
                handle->interruptReports.pop_front();
            handle->interruptReports.push_back(answer);
        }
        d.reportQueued.notify_all();
    } else {
        d.inputReport = answer;
    }
    dev->error = L"Success";
    return int(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (!dev)
        return fail(nullptr, L"No device");
    if (!data)
        return fail(dev, L"No buffer");
    Device& d = *dev->device;
    std::unique_lock lock(d.mutex);
    // Reports still queued on a stale handle are not handed out. A pending reset is deliberately
    // not carried out here: this read may be the fetch it waits for.
    if (!reachable(dev))
        return -1;
    // A read of the interrupt reports is an answer fetch only where the answers come that way;
    // elsewhere it reads the node's queue, which a live node never fails.
    if (d.answerPath == AnswerPath::Interrupt && take(d.faults.injected[Fault::ReadError]))
        return fail(dev, L"Input/output error");

    // The answer is passed by value because its queue entry is gone by now, and the lock is
    // released so that the latency does not hold up other threads.
    auto deliver = [&](PendingAnswer answer) {
        lock.unlock();
        awaitAnswer(answer.readyAt);
        // An interrupt report carries no report id: bytes 1 to 63 of the answer.
        const size_t n = std::min(length, answer.truncated ? size_t(3) : kReportSize - 1);
        std::memcpy(data, answer.bytes.data() + 1, n);
        if (answer.resetsAfter) {
            lock.lock();
            // Asked again because the lock was free during the wait: another handle's read or an
            // enumeration may have carried out the reset already, and a second drop would count
            // twice.
            if (d.resetPending)
                dropForReset(d);
        }
        dev->error = L"Success";
        return int(n);
    };
    auto readyWithin = [&](std::chrono::milliseconds timeout) {
        // An answer that needs 5 ms is not delivered to a read with a 2 ms time-out. It stays in
        // the queue for a later read, and this one returns 0 after its time.
        return !dev->interruptReports.empty() && dev->interruptReports.front().readyAt <= std::chrono::steady_clock::now() + timeout;
    };

    if (milliseconds < 0 && !dev->nonblocking) {
        // Wakes up for a report or for the loss of the device. The handle is checked once more
        // afterwards because both end the wait.
        d.reportQueued.wait(lock, [&] { return !dev->interruptReports.empty() || !reachable(dev); });
        if (!reachable(dev))
            return -1;
    }
    const auto timeout = std::chrono::milliseconds(dev->nonblocking ? 0 : std::max(milliseconds, 0));
    // After an endless wait the report is taken even if its latency is not over; deliver() sleeps
    // out the rest.
    const bool waitedForIt = milliseconds < 0 && !dev->nonblocking;
    if (!dev->interruptReports.empty() && (waitedForIt || readyWithin(timeout))) {
        PendingAnswer answer = dev->interruptReports.front();
        dev->interruptReports.pop_front();
        return deliver(answer);
    }
    dev->error = L"Success";
    // Returning 0 means that no report came, which hidapi keeps apart from the error -1.
    if (timeout.count() == 0)
        return 0;
    // Nothing arrives in time: the whole time-out passes (on the replaceable clock).
    lock.unlock();
    quorvex::sleepFor(timeout);
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    // A null handle is passed on too, so that hid_read_timeout() reports it.
    return hid_read_timeout(dev, data, length, dev && dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (!dev)
        return fail(nullptr, L"No device");
    dev->nonblocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*, size_t)
{
    return fail(dev, L"The device has no feature reports");
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t)
{
    return fail(dev, L"The device has no feature reports");
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char* data, size_t length)
{
    if (!dev)
        return fail(nullptr, L"No device");
    if (!data || length == 0)
        return fail(dev, L"No buffer");
    Device& d = *dev->device;
    std::unique_lock lock(d.mutex);
    // As in hid_read_timeout(), a pending reset is left alone until its answer has been fetched.
    if (!reachable(dev))
        return -1;
    if (d.answerPath == AnswerPath::Interrupt)
        return fail(dev, L"Broken pipe"); // the firmware stalls GET_REPORT
    // By hidapi's convention the caller puts the report id into the first byte; the one report
    // here has id 0, so an uninitialised buffer may fail.
    if (data[0] != 0x00)
        return fail(dev, L"No such report");
    if (take(d.faults.injected[Fault::ReadError]))
        return fail(dev, L"Input/output error");
    // Reached after a command that got no answer, and also on a second fetch, since an answer can
    // be taken only once. The sleep runs without the lock.
    if (!d.inputReport) {
        // Nobody answers the control transfer: it times out.
        const auto timeout = d.desc.controlTimeout;
        lock.unlock();
        quorvex::sleepFor(timeout);
        return fail(dev, L"Connection timed out");
    }
    PendingAnswer answer = *d.inputReport;
    d.inputReport.reset();
    lock.unlock();
    awaitAnswer(answer.readyAt);
    // Here the report id is included, so a truncated answer has four bytes and the status would be
    // the fifth.
    const size_t n = std::min(length, answer.truncated ? size_t(4) : kReportSize);
    std::memcpy(data, answer.bytes.data(), n);
    if (answer.resetsAfter) {
        lock.lock();
        // The same second look as in hid_read_timeout(): the reset may already have happened while
        // the lock was free.
        if (d.resetPending)
            dropForReset(d);
    }
    dev->error = L"Success";
    return int(n);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (!dev)
        return;
    {
        std::lock_guard lock(dev->device->mutex);
        auto& handles = dev->device->handles;
        // Without this a later hid_write() would queue a report on a deleted handle. After a reset
        // the list is empty already and nothing is removed.
        handles.erase(std::remove(handles.begin(), handles.end(), dev), handles.end());
    }
    hid_free_enumeration(dev->info);
    // Outside the lock's block on purpose: after clear() this handle may hold the last reference,
    // and deleting it then destroys the device together with its mutex.
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (!dev)
        return fail(nullptr, L"No device");
    // The strings are read without asking reachable(), so they can be had from a stale handle too.
    std::lock_guard lock(dev->device->mutex);
    return stringOut(dev->device->desc.manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (!dev)
        return fail(nullptr, L"No device");
    std::lock_guard lock(dev->device->mutex);
    return stringOut(dev->device->productString, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (!dev)
        return fail(nullptr, L"No device");
    std::lock_guard lock(dev->device->mutex);
    return stringOut(dev->device->desc.serialNumber, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev)
{
    if (!dev) {
        fail(nullptr, L"No device");
        return nullptr;
    }
    if (!dev->info) {
        std::lock_guard lock(dev->device->mutex);
        // Built once and kept, so the path in it is the one at the first call. The caller must not
        // free it.
        dev->info = newInfo(*dev->device);
    }
    return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t)
{
    return fail(dev, L"Indexed strings are not supported");
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    // The text belongs to the handle and may go away with its next error or its closing. Without a
    // handle it is this thread's own text, so a failed open has to be looked up on the thread that
    // tried it.
    return dev ? dev->error.c_str() : globalError;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"

// --- Control API -------------------------------------------------------------------------------------

namespace quorvex::sim {

int plug(const DeviceDescription& desc)
{
    auto device = std::make_shared<Device>();
    device->desc = desc;
    // An explicit vendor id wins. Otherwise product 0x92C4 gets the OEM default and the other
    // products the maker's.
    device->vendorId = desc.vendorId.value_or(desc.productId == 0x92C4 ? AppSettings::kDefaultOemVendorId
                                                                        : AppSettings::kDefaultMakerVendorId);
    device->productString = desc.productString.empty() ? defaultProductString(desc.productId) : desc.productString;
    // Unless the description says otherwise, USB-controller products are read by
    // hid_get_input_report() and the other families by interrupt reports.
    device->answerPath = desc.answerPath.value_or(
        firmware::familyOf(desc.productId) == firmware::Family::UsbController ? AnswerPath::InputReport : AnswerPath::Interrupt);
    // No lock is needed yet, as no other thread can know the device before it enters the map. It
    // has no id or path at this point, and powerOn() uses neither.
    powerOn(*device);

    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    // The id is drawn and the device published under one lock, so two threads plugging at once get
    // different ids.
    device->id = b.nextId++;
    device->path = desc.path.empty() ? pathFor(device->id, 0) : desc.path;
    b.devices[device->id] = device;
    return device->id;
}

int plug(uint16_t productId)
{
    DeviceDescription desc;
    desc.productId = productId;
    return plug(desc);
}

// Base 0 takes decimal, hexadecimal and octal: "4,,0x1C,abc" plugs products 4 and 28. What comes
// back are the device ids in the order of the list, not the product ids.
std::vector<int> plugList(std::string_view productIds)
{
    std::vector<int> ids;
    while (!productIds.empty()) {
        const size_t comma = productIds.find(',');
        const std::string entry(productIds.substr(0, comma));
        // Cut off before the entry is checked, so that a skipped entry cannot stall the loop.
        productIds.remove_prefix(comma == std::string_view::npos ? productIds.size() : comma + 1);
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry.c_str(), &end, 0);
        // Rejects an empty entry, trailing characters as in "4x", the id 0 and whatever does not
        // fit 16 bits.
        if (entry.empty() || *end != '\0' || id == 0 || id > 0xFFFF)
            continue;
        ids.push_back(plug(uint16_t(id)));
    }
    return ids;
}

std::vector<int> plugFromEnvironment()
{
    const char* list = std::getenv("QUORVEX_SIM_DEVICES");
    return list ? plugList(list) : std::vector<int>{};
}

void unplug(int device)
{
    withDevice(device, [](Device& d) { pullOff(d); });
}

void replug(int device)
{
    withDevice(device, [](Device& d) {
        // A device still plugged is left alone, so a superfluous call does not wipe its state.
        if (d.plugged)
            return;
        d.plugged = true;
        // Forgets a downtime that was running when the device was pulled, so it is back at once.
        d.backAt = {};
        powerOn(d);
    });
}

void resetDevice(int device)
{
    // Happens immediately: no answer is waited for, and one still unfetched is lost.
    withDevice(device, [](Device& d) { dropForReset(d); });
}

void clear()
{
    Bus& b = bus();
    std::map<int, std::shared_ptr<Device>> gone;
    {
        std::lock_guard lock(b.mutex);
        // The map is emptied in one step under the bus's mutex, so the devices can then be locked
        // one by one without holding it.
        gone.swap(b.devices);
    }
    std::vector<CommandHook> hooks; // destroyed outside the devices' locks
    for (auto& [id, device] : gone) {
        std::lock_guard lock(device->mutex);
        // Makes open handles fail from now on. They remain valid objects and still have to be
        // closed.
        pullOff(*device);
        hooks.push_back(std::move(device->commandHook));
        device->commandHook = nullptr;
    }
}

BusMode busMode(int device)
{
    return withDevice(device, [](Device& d) {
        // Otherwise the mode from before the reset would be reported although its answer is
        // already out.
        if (d.resetPending)
            dropForReset(d);
        return d.mode;
    });
}

std::vector<UsbDeviceId> usbDevices()
{
    serviceBootLoaders();
    std::vector<UsbDeviceId> ids;
    for (const auto& device : allDevices()) {
        std::lock_guard lock(device->mutex);
        Device& d = *device;
        if (d.resetPending)
            dropForReset(d);
        // The same condition as in visible() but without the mode, since a device in a boot mode
        // is on the USB bus as well.
        if (!d.plugged || quorvex::clockNow() < d.backAt)
            continue;
        switch (d.mode) {
        case BusMode::Application:
            ids.push_back({d.id, d.vendorId, d.desc.productId});
            break;
        case BusMode::UsbBoot:
            // In its boot ROM a device shows these ids in place of its own, whatever the product,
            // so the device id is the way to tell two of them apart.
            ids.push_back({d.id, 0x04B4, 0x00F3});
            break;
        case BusMode::SwitchBootLoader:
            ids.push_back({d.id, d.vendorId, 29});
            break;
        }
    }
    return ids;
}

// fn runs under the device's lock, so it must not call control functions such as registerValue(),
// which would block on it. Devices in their downtime are included.
void forEachDevice(const std::function<void(int device, BusMode mode, uint16_t vendorId, firmware::State&)>& fn)
{
    serviceBootLoaders();
    for (const auto& device : allDevices()) {
        std::lock_guard lock(device->mutex);
        if (device->plugged)
            fn(device->id, device->mode, device->vendorId, device->state);
    }
}

std::vector<BootRomRequest> bootRomRequests(int device)
{
    return withDevice(device, [](Device& d) { return d.bootRomLog; });
}

unsigned busAppearance(int device)
{
    // The number to hand to bootRomTransfer(). It changes whenever the device leaves the bus, so a
    // transfer meant for an earlier appearance fails.
    return withDevice(device, [](Device& d) {
        if (d.resetPending)
            dropForReset(d);
        return d.generation;
    });
}

int bootRomTransfer(int device, unsigned appearance, uint8_t requestType, uint8_t request, uint16_t value,
                    uint16_t index, const uint8_t* data, uint16_t length, unsigned int timeoutMs)
{
    constexpr int kNoDevice = -4;     // LIBUSB_ERROR_NO_DEVICE
    constexpr int kInvalidParam = -2; // LIBUSB_ERROR_INVALID_PARAM
    constexpr int kStall = -9;        // LIBUSB_ERROR_PIPE
    // find() rather than withDevice(): for an unknown id the latter would return 0, which means
    // success here.
    auto found = find(device);
    if (!found)
        return kNoDevice;
    std::lock_guard lock(found->mutex);
    Device& d = *found;
    if (d.resetPending)
        dropForReset(d);
    if (!d.plugged || d.generation != appearance || d.mode != BusMode::UsbBoot || quorvex::clockNow() < d.backAt)
        return kNoDevice;
    BootRomRequest r{requestType, request, value, index, length, timeoutMs, {}};
    if (data && length)
        r.data.assign(data, data + length);
    // Logged before the request is judged, so stalled and invalid ones appear too. A request that
    // found no device does not.
    d.bootRomLog.push_back(r);
    if (requestType != 0x40 || request != 0xA0)
        return kStall;
    // A request without data is the jump to the address; afterwards the device has left the bus,
    // and the appearance used for this call is no longer valid.
    if (length == 0) {
        // Nothing was loaded where it jumps: the ROM has nothing to run and stays.
        if (d.bootRam.count(r.address()))
            startFromRam(d);
        return 0;
    }
    if (!data)
        return kInvalidParam;
    // The address is kept in 32 bits so that a block can run on past a 16-bit boundary.
    uint32_t at = r.address();
    for (uint16_t i = 0; i < length; ++i)
        d.bootRam[at++] = data[i];
    return length;
}

std::string path(int device)
{
    return withDevice(device, [](Device& d) { return d.path; });
}

bool isPresent(int device)
{
    return withDevice(device, [](Device& d) { return visible(d); });
}

uint16_t productId(int device)
{
    return withDevice(device, [](Device& d) { return d.desc.productId; });
}

int resetCount(int device)
{
    return withDevice(device, [](Device& d) { return d.resets; });
}

int openHandleCount(int device)
{
    // Counts handles that can still reach the device: after a reset or an unplug it is 0 even if
    // the old handles were never closed.
    return withDevice(device, [](Device& d) { return int(d.handles.size()); });
}

int openCount(int device)
{
    return withDevice(device, [](Device& d) { return d.opens; });
}

void setLatency(int device, std::chrono::microseconds latency)
{
    // Applies from the next command on; an answer already waiting keeps its time.
    withDevice(device, [&](Device& d) { d.desc.latency = latency; });
}

uint8_t registerValue(int device, uint8_t reg)
{
    // Reads the stored value directly, past the firmware's command handling, the log and the
    // injected faults.
    return withDevice(device, [&](Device& d) { return d.state.registers[reg]; });
}

void setRegister(int device, uint8_t reg, uint8_t value)
{
    withDevice(device, [&](Device& d) { d.state.registers[reg] = value; });
}

uint8_t videoProcessorRegister(int device, Bank bank, uint8_t reg)
{
    return withDevice(device, [&](Device& d) { return bank == Bank::Config ? d.state.vpConfig[reg] : d.state.vpStatus[reg]; });
}

void setVideoProcessorRegister(int device, Bank bank, uint8_t reg, uint8_t value)
{
    withDevice(device, [&](Device& d) { (bank == Bank::Config ? d.state.vpConfig : d.state.vpStatus)[reg] = value; });
}

std::vector<uint8_t> i2cMemory(int device, uint8_t address, uint8_t reg, int count)
{
    return withDevice(device, [&](Device& d) {
        std::vector<uint8_t> bytes;
        auto it = d.state.i2c.find(address);
        if (it == d.state.i2c.end())
            return bytes;
        // The register number wraps at 8 bits: four bytes from 0xFE are 0xFE, 0xFF, 0x00 and 0x01.
        // An address without a device gives an empty vector rather than zeros.
        for (int i = 0; i < count; ++i)
            bytes.push_back(it->second[uint8_t(reg + i)]);
        return bytes;
    });
}

void setI2cMemory(int device, uint8_t address, uint8_t reg, const std::vector<uint8_t>& bytes)
{
    withDevice(device, [&](Device& d) {
        // Creates the device at that address if there was none, so attachI2cDevice() need not be
        // called first.
        auto& memory = d.state.i2c[address];
        for (size_t i = 0; i < bytes.size(); ++i)
            memory[uint8_t(reg + i)] = bytes[i];
    });
}

void attachI2cDevice(int device, uint8_t address)
{
    // Leaves the contents of a device already attached untouched.
    withDevice(device, [&](Device& d) { d.state.i2c.try_emplace(address); });
}

void detachI2cDevice(int device, uint8_t address)
{
    // The contents go with it, so a later attach starts from an empty memory.
    withDevice(device, [&](Device& d) { d.state.i2c.erase(address); });
}

uint16_t sdiRegister(int device, uint16_t reg)
{
    return withDevice(device, [&](Device& d) -> uint16_t {
        // Looked up without inserting, so reading a register that was never set gives 0 and leaves
        // the map unchanged.
        auto it = d.state.sdi.find(reg);
        return it == d.state.sdi.end() ? 0 : it->second;
    });
}

void setSdiRegister(int device, uint16_t reg, uint16_t value)
{
    withDevice(device, [&](Device& d) { d.state.sdi[reg] = value; });
}

uint8_t gpio(int device, uint8_t pin)
{
    return withDevice(device, [&](Device& d) { return d.state.gpio[pin]; });
}

void setGpio(int device, uint8_t pin, uint8_t level)
{
    withDevice(device, [&](Device& d) { d.state.gpio[pin] = level; });
}

void appendDebugText(int device, std::string_view text)
{
    withDevice(device, [&](Device& d) { d.state.debugText.insert(d.state.debugText.end(), text.begin(), text.end()); });
}

std::vector<uint8_t> uartReceived(int device)
{
    return withDevice(device, [](Device& d) { return d.state.uartFromHost; });
}

void clearUartReceived(int device)
{
    withDevice(device, [](Device& d) { d.state.uartFromHost.clear(); });
}

void queueUartToHost(int device, std::string_view bytes)
{
    withDevice(device, [&](Device& d) { d.state.uartToHost.insert(d.state.uartToHost.end(), bytes.begin(), bytes.end()); });
}

void setUartLoop(int device, bool looped, int unloopedWrites)
{
    withDevice(device, [&](Device& d) {
        d.state.uartLoop = looped;
        // Without the loop the number is ignored and set to 0, so an old value cannot linger.
        d.state.uartLoopWritesBefore = looped ? unloopedWrites : 0;
    });
}

std::vector<uint8_t> friendlyNameDescriptor(int device)
{
    return withDevice(device, [](Device& d) { return d.state.friendlyName; });
}

bool pipelineRunning(int device)
{
    return withDevice(device, [](Device& d) { return d.state.pipelineRunning; });
}

void injectFault(int device, Fault fault, int count, int after)
{
    withDevice(device, [&](Device& d) {
        // Replaces what was set for this fault instead of adding to it: a count of 0 switches it
        // off, and a negative `after` counts as 0.
        d.faults.injected[fault] = Knob{std::max(after, 0), count};
    });
}

void forceStatus(int device, uint8_t status, int count, int after)
{
    withDevice(device, [&](Device& d) {
        // One status for the whole run: a second call changes it for the events still left from
        // the first as well.
        d.faults.forcedStatusValue = status;
        d.faults.forcedStatus = Knob{std::max(after, 0), count};
    });
}

void failRegisterRead(int device, uint8_t reg, int count, int after)
{
    withDevice(device, [&](Device& d) {
        d.faults.unreadableRegister = reg;
        d.faults.registerRead = Knob{std::max(after, 0), count};
    });
}

void refuseRegisterWrite(int device, uint8_t reg, int count, int after)
{
    withDevice(device, [&](Device& d) {
        d.faults.refusedRegister = reg;
        d.faults.registerWrite = Knob{std::max(after, 0), count};
    });
}

void clearFaults(int device)
{
    // Ends future faults only; an answer already spoiled and waiting stays as it is.
    withDevice(device, [](Device& d) { d.faults = FaultCounts{}; });
}

std::vector<std::vector<uint8_t>> commandLog(int device)
{
    return withDevice(device, [](Device& d) { return d.log; });
}

void clearCommandLog(int device)
{
    withDevice(device, [](Device& d) { d.log.clear(); });
}

void setCommandHook(int device, CommandHook hook)
{
    // The old hook is destroyed outside the device's lock: it may hold objects of the test's.
    CommandHook previous;
    // For an unknown device the new hook is simply dropped. A write that has already copied the
    // old hook may still run it once.
    withDevice(device, [&](Device& d) {
        previous = std::move(d.commandHook);
        d.commandHook = std::move(hook);
    });
}

void withFirmwareState(int device, const std::function<void(firmware::State&)>& fn)
{
    // fn holds the device's lock for as long as it runs, so it must not call control functions for
    // this device or wait for a thread that uses it.
    withDevice(device, [&](Device& d) { fn(d.state); });
}

} // namespace quorvex::sim
