#include "sim/firmware.h"

#include "sim/simulator.h"

#include <algorithm>

namespace quorvex::sim::firmware {
namespace {

constexpr int kMaxAnswer = 59;

// The length byte of each command form is fixed; a firmware that gets another one refuses the
// command rather than guess where the arguments are.
bool lengthIs(const Request& r, uint8_t expected) { return r.length == expected; }

// Data commands carry n bytes after `header` argument bytes; the length byte is n + header.
int dataCount(const Request& r, int header, int maxCount)
{
    const int n = int(r.length) - header;
    return n >= 1 && n <= maxCount ? n : -1;
}

std::array<uint8_t, 256>* i2cDevice(State& s, uint8_t address)
{
    auto it = s.i2c.find(address);
    return it == s.i2c.end() ? nullptr : &it->second;
}

// --- USB-controller (or switch firmware) registers ---------------------------------------------

void resetRegisterWritten(State& s, uint8_t reg, uint8_t value)
{
    const bool reset = s.family == Family::HostSwitch ? (reg == 0x21 && value == 0x00) : (reg == 0xFF && value == 0x01);
    if (reset)
        s.resetRequested = true;
    // The switch leaves its application for the boot loader, which takes it off the bus.
    if (s.family == Family::HostSwitch && reg == 0x23 && value == 0xFF) {
        s.bootLoaderRequested = true;
        s.resetRequested = true;
    }
}

Reply registerWrite(State& s, const Request& r)
{
    if (!lengthIs(r, 0x02))
        return Reply::error(kStatusBadLength);
    s.registers[r.args[0]] = r.args[1];
    resetRegisterWritten(s, r.args[0], r.args[1]);
    return Reply::ok();
}

Reply registerRead(State& s, const Request& r)
{
    if (!lengthIs(r, 0x01))
        return Reply::error(kStatusBadLength);
    return Reply::ok({s.registers[r.args[0]]});
}

// --- I2C ------------------------------------------------------------------------------------------

Reply i2cWrite(State& s, const Request& r)
{
    const int n = dataCount(r, 2, 58);
    if (n < 0)
        return Reply::error(kStatusBadLength);
    auto* memory = i2cDevice(s, r.args[0]);
    if (!memory)
        return Reply::error(kStatusI2cNoAcknowledge);
    for (int i = 0; i < n; ++i)
        (*memory)[uint8_t(r.args[1] + i)] = r.args[2 + i];
    return Reply::ok();
}

Reply i2cRead(State& s, const Request& r)
{
    if (!lengthIs(r, 0x03))
        return Reply::error(kStatusBadLength);
    const int n = r.args[2];
    if (n < 1 || n > kMaxAnswer)
        return Reply::error(kStatusBadArgument);
    auto* memory = i2cDevice(s, r.args[0]);
    if (!memory)
        return Reply::error(kStatusI2cNoAcknowledge);
    std::vector<uint8_t> data(static_cast<size_t>(n), uint8_t{0});
    for (int i = 0; i < n; ++i)
        data[size_t(i)] = (*memory)[uint8_t(r.args[1] + i)];
    return Reply::ok(std::move(data));
}

// --- Video processor ---------------------------------------------------------------------------

Reply videoProcessorWrite(State& s, const Request& r)
{
    if (!lengthIs(r, 0x03))
        return Reply::error(kStatusBadLength);
    // Writes reach the configuration bank; the bank byte of this form is 0.
    if (r.args[0] != 0x00)
        return Reply::error(kStatusBadArgument);
    s.vpConfig[r.args[1]] = r.args[2];
    return Reply::ok();
}

Reply videoProcessorRead(State& s, const Request& r)
{
    if (!lengthIs(r, 0x05))
        return Reply::error(kStatusBadLength);
    const uint8_t bank = r.args[0];
    const int n = r.args[2];
    if ((bank != uint8_t(Bank::Config) && bank != uint8_t(Bank::Status)) || n < 1 || n > kMaxAnswer)
        return Reply::error(kStatusBadArgument);
    const auto& registers = bank == uint8_t(Bank::Config) ? s.vpConfig : s.vpStatus;
    std::vector<uint8_t> data(static_cast<size_t>(n), uint8_t{0});
    for (int i = 0; i < n; ++i)
        data[size_t(i)] = registers[uint8_t(r.args[1] + i)];
    return Reply::ok(std::move(data));
}

// --- UART to the embedded board ------------------------------------------------------------------

Reply uartWrite(State& s, const Request& r)
{
    const int n = dataCount(r, 4, 56);
    if (n < 0)
        return Reply::error(kStatusBadLength);
    s.uartFromHost.insert(s.uartFromHost.end(), r.args.begin() + 4, r.args.begin() + 4 + n);
    if (!s.uartLoop)
        boardReceive(s, r.args.data() + 4, n);
    else if (s.uartLoopWritesBefore > 0)
        --s.uartLoopWritesBefore;
    else
        s.uartToHost.insert(s.uartToHost.end(), r.args.begin() + 4, r.args.begin() + 4 + n);
    return Reply::ok();
}

// Takes up to n bytes from the front of a byte queue; the answer is zero-filled after them.
std::vector<uint8_t> drain(std::deque<uint8_t>& queue, int n)
{
    std::vector<uint8_t> data(size_t(n), 0);
    for (int i = 0; i < n && !queue.empty(); ++i) {
        data[size_t(i)] = queue.front();
        queue.pop_front();
    }
    return data;
}

Reply uartRead(State& s, const Request& r)
{
    if (!lengthIs(r, 0x05))
        return Reply::error(kStatusBadLength);
    const int n = r.args[4];
    if (n < 1 || n > kMaxAnswer)
        return Reply::error(kStatusBadArgument);
    // What the board sent so far, up to n bytes, zero-filled after.
    return Reply::ok(drain(s.uartToHost, n));
}

// --- SDI receiver ----------------------------------------------------------------------------------

// The receiver's registers are 16 bits wide at 16-bit addresses; the byte before the address
// is always 0.
Reply sdiWrite(State& s, const Request& r)
{
    if (!lengthIs(r, 0x07))
        return Reply::error(kStatusBadLength);
    if (r.args[0] != 0x00)
        return Reply::error(kStatusBadArgument);
    const uint16_t reg = uint16_t(r.args[1] << 8 | r.args[2]);
    s.sdi[reg] = uint16_t(r.args[3] << 8 | r.args[4]);
    return Reply::ok();
}

Reply sdiRead(State& s, const Request& r)
{
    if (!lengthIs(r, 0x05))
        return Reply::error(kStatusBadLength);
    if (r.args[0] != 0x00)
        return Reply::error(kStatusBadArgument);
    const uint16_t reg = uint16_t(r.args[1] << 8 | r.args[2]);
    const uint16_t value = s.sdi.count(reg) ? s.sdi[reg] : 0;
    return Reply::ok({uint8_t(value & 0xFF), uint8_t(value >> 8)});
}

// --- Friendly name -----------------------------------------------------------------------------------

Reply friendlyName(State& s, const Request& r)
{
    const int n = dataCount(r, 4, 56);
    if (n < 0)
        return Reply::error(kStatusBadLength);
    // A USB string descriptor: its own length first, then type 3.
    const uint8_t* descriptor = r.args.data() + 4;
    if (n < 2 || descriptor[0] != n || descriptor[1] != 0x03)
        return Reply::error(kStatusBadArgument);
    s.friendlyName.assign(descriptor, descriptor + n);
    return Reply::ok();
}

// --- GPIO and debug prints (0x12 has two forms, told apart by the length byte) -----------------------

Reply gpioReadOrDebugBuffer(State& s, const Request& r)
{
    if (r.length == 0x01)
        return Reply::ok({s.gpio[r.args[0]]});
    if (r.length != 0x05)
        return Reply::error(kStatusBadLength);
    const int n = r.args[4];
    if (n < 1 || n > kMaxAnswer)
        return Reply::error(kStatusBadArgument);
    return Reply::ok(drain(s.debugText, n));
}

Reply gpioWrite(State& s, const Request& r)
{
    if (!lengthIs(r, 0x02))
        return Reply::error(kStatusBadLength);
    s.gpio[r.args[0]] = r.args[1];
    return Reply::ok();
}

// --- Camera pipeline ---------------------------------------------------------------------------------

Reply pipelineAnswer(const char* text)
{
    std::vector<uint8_t> data(50, 0);
    for (size_t i = 0; text[i] && i < data.size() - 1; ++i)
        data[i] = uint8_t(text[i]);
    return Reply::ok(std::move(data));
}

// 0x13 is the pipeline's stop on the cameras (a GPIO write on the controller products): only its
// own form, without arguments, stops it.
Reply pipelineStop(State& s, const Request& r)
{
    if (!lengthIs(r, 0x00))
        return Reply::error(kStatusBadLength);
    s.pipelineRunning = false;
    return pipelineAnswer("pipeline stopped");
}

Reply pipelineStart(State& s, const Request& r)
{
    if (!lengthIs(r, 0x00))
        return Reply::error(kStatusBadLength);
    s.pipelineRunning = true;
    return pipelineAnswer("pipeline started");
}

// --- Dispatch -----------------------------------------------------------------------------------------

using Table = std::array<Handler, 256>;

Table controllerTable()
{
    Table t{};
    t[0x00] = i2cWrite;
    t[0x01] = i2cRead;
    t[0x06] = videoProcessorWrite;
    t[0x07] = videoProcessorRead;
    t[0x08] = registerWrite;
    t[0x09] = registerRead;
    t[0x0A] = uartWrite;
    t[0x0B] = uartRead;
    t[0x0C] = sdiWrite;
    t[0x0D] = sdiRead;
    t[0x02] = flashWrite;
    t[0x03] = flashRead;
    t[0x04] = flashErase;
    t[0x10] = flashEraseStatus;
    t[0x11] = friendlyName;
    t[0x12] = gpioReadOrDebugBuffer;
    t[0x13] = gpioWrite;
    return t;
}

Table switchTable()
{
    Table t{};
    t[0x00] = i2cWrite;
    t[0x01] = i2cRead;
    t[0x08] = registerWrite;
    t[0x09] = registerRead;
    return t;
}

Table cameraTable()
{
    Table t{};
    t[0x00] = i2cWrite;
    t[0x01] = i2cRead;
    t[0x08] = registerWrite;
    t[0x09] = registerRead;
    // The host asks the cameras' processor configuration before it reads their input status.
    t[0x07] = videoProcessorRead;
    t[0x13] = pipelineStop;
    t[0x14] = pipelineStart;
    return t;
}

const Table& commandTable(Family family)
{
    static const Table controller = controllerTable();
    static const Table hostSwitch = switchTable();
    static const Table camera = cameraTable();
    switch (family) {
    case Family::HostSwitch:
        return hostSwitch;
    case Family::Camera:
        return camera;
    case Family::UsbController:
        break;
    }
    return controller;
}

} // namespace

Family familyOf(uint16_t productId)
{
    switch (productId) {
    case 28:
        return Family::HostSwitch;
    case 30:
    case 32:
        return Family::Camera;
    default:
        return Family::UsbController;
    }
}

void initialise(State& state, uint16_t productId)
{
    state = State{};
    state.family = familyOf(productId);
    state.productId = productId;
    if (state.family == Family::UsbController) {
        state.i2c[kEepromAddressController].fill(0xFF);
        state.i2c[kClockAddressController].fill(0x00);
        switch (productId) {
        case 9:
        case 13:
        case 14:
        case 15:
        case 20:
        case 22:
            state.i2c[kVgaReceiverAddress].fill(0x00);
            break;
        default:
            break;
        }
    } else {
        state.i2c[kEepromAddressSwitchCamera].fill(0xFF);
    }
    if (state.family == Family::HostSwitch) {
        // Host 1 selected, both hosts at 5.00 V, automatic host selection, nothing drawing current.
        state.registers[0x03] = 1;
        state.registers[0x05] = 5;
        state.registers[0x07] = 5;
        state.registers[0x21] = 1;
    }
}

Reply dispatch(State& state, const Request& request)
{
    const Handler handler = commandTable(state.family)[request.command];
    if (!handler)
        return Reply::error(kStatusUnknownCommand);
    Reply reply = handler(state, request);
    if (reply.data.size() > size_t(kMaxAnswer))
        reply.data.resize(size_t(kMaxAnswer));
    return reply;
}

} // namespace quorvex::sim::firmware
