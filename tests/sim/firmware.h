#pragma once
// The firmware's side of the command protocol: what a device keeps and how it answers one
// command. The bus (simulator.cpp) owns the reports, the faults and the timing; this part only
// turns a command into a status and answer data.
//
// To teach the firmware a command, write a small handler and put it into the table of the
// product family in commandTable() (firmware.cpp). Nothing else dispatches.
#include "sim/flashboot.h"

#include <array>
#include <chrono>
#include <memory>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace quorvex::sim {
class Board;
class SwitchBootLoader;
}

namespace quorvex::sim::firmware {

enum class Family { UsbController, HostSwitch, Camera };

Family familyOf(uint16_t productId);

// Everything the firmware keeps; guarded by the owning device's lock.
struct State {
    Family family = Family::UsbController;
    std::array<uint8_t, 256> registers{};
    std::array<uint8_t, 256> vpConfig{};
    std::array<uint8_t, 256> vpStatus{};
    std::map<uint8_t, std::array<uint8_t, 256>> i2c;
    std::map<uint16_t, uint16_t> sdi;
    std::array<uint8_t, 256> gpio{};
    std::deque<uint8_t> debugText;
    std::vector<uint8_t> uartFromHost;
    std::deque<uint8_t> uartToHost;
    std::vector<uint8_t> friendlyName;
    bool pipelineRunning = true;
    uint16_t productId = 0;
    // The SPI flash behind the USB controller (flash.cpp), sized on first use by the hardware
    // code: a NOR part, erased to 0xFF, whose writes can only clear bits.
    std::vector<uint8_t> flash;
    std::chrono::nanoseconds eraseTime{0};
    std::map<uint8_t, std::chrono::steady_clock::time_point> eraseBusyUntil; // on quorvex::clockNow()
    std::vector<int> erasedSectors;
    long flashWriteCommands = 0;
    long flashReadCommands = 0;
    long writesOntoProgrammed = 0; // bytes written onto cells that were not erased
    // The USB controller's image area (sectors 0 to 2) was erased or written: from then on the
    // boot ROM finds there whatever the flash holds.
    bool bootAreaWritten = false;
    // The embedded board behind the UART (board.cpp); null on products without one.
    std::shared_ptr<Board> board;
    // A loop plug on the serial link in place of the board: once uartLoopWritesBefore writes
    // have passed unlooped, every byte the host writes comes back to it.
    bool uartLoop = false;
    int uartLoopWritesBefore = 0;
    // Set by a handler: the device resets once its answer is out.
    bool resetRequested = false;
    // The USB host switch told to leave its application: once the answer is out it runs its
    // boot loader instead of coming back (switchbootloader.cpp).
    bool bootLoaderRequested = false;
    // What the firmware reports after it booted from the images in its memory (flashboot.cpp);
    // empty: the registers are left as they are.
    std::vector<BootImage> bootImages;
    // The USB host switch's program memory: what its boot loader last took from "FLASH.BIN".
    std::vector<uint8_t> switchProgram;
    std::shared_ptr<SwitchBootLoader> switchBootLoader;
};

// One received command: bytes 1 to 63 of the output report.
struct Request {
    uint8_t sequence = 0;
    uint8_t command = 0;
    uint8_t length = 0;
    std::array<uint8_t, 60> args{}; // report bytes 4 to 63
};

struct Reply {
    uint8_t status = 0;
    std::vector<uint8_t> data; // at most 59 bytes

    static Reply ok(std::vector<uint8_t> data = {}) { return {0, std::move(data)}; }
    static Reply error(uint8_t status) { return {status, {}}; }
};

using Handler = Reply (*)(State& state, const Request& request);

// The state a device of that product starts with.
void initialise(State& state, uint16_t productId);

// The flash commands (flash.cpp).
Reply flashWrite(State& state, const Request& request);
Reply flashRead(State& state, const Request& request);
Reply flashErase(State& state, const Request& request);
Reply flashEraseStatus(State& state, const Request& request);
// Bytes the host put on the serial link reach the board, when there is one (board.cpp).
void boardReceive(State& state, const uint8_t* bytes, int count);

// Boots from memory (flashboot.cpp): with a table of boot images, every register the table
// names takes the value of the first entry whose image lies in memory at its address, 0 when
// none does. Returns false when the USB controller finds no image to start (its flash was
// written and no longer begins with 0x43): it then stays in its USB boot mode.
bool bootFromMemory(State& state);

// The USB host switch's boot loader (switchbootloader.cpp). Start opens its drive and port; a
// start without a configured boot loader runs one without a drive.
void startSwitchBootLoader(State& state);
// Notes what was written to its drive, and reads what arrived on its port while it runs; true
// once "Q#" came: the program is then taken from the drive and the boot loader has ended.
bool serviceSwitchBootLoader(State& state);
// Ends it without a command, as when the switch is unplugged.
void stopSwitchBootLoader(State& state);
// Whether any switch has a boot loader that may need servicing (a drive folder or a run).
bool anySwitchBootLoader();

// Carries out one command and returns its answer.
Reply dispatch(State& state, const Request& request);

} // namespace quorvex::sim::firmware
