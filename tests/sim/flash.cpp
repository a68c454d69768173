/*
 * Models the flash as a byte vector in the firmware state, served by four command handlers and by
 * functions that let a test preset, read and measure it. Both sides reach the bytes through one
 * accessor that creates the erased part on first use. An erase fills its sector at once and
 * records a deadline, which the write and erase-status handlers compare with the clock. Changes
 * below 0x30000 also set the flag that bootFromMemory() consults at the next boot.
 */
#include "sim/flash.h"

#include "device/clock.h"
#include "sim/firmware.h"
#include "sim/simulator.h"

#include <algorithm>

namespace quorvex::sim {
namespace {

constexpr uint32_t kSector = 0x10000;
// Exclusive end of sectors 0 to 2. A write at 0x30000 itself, where flashboot.cpp looks for the
// video processor's header, does not mark the boot area.
constexpr uint32_t kBootAreaEnd = 0x30000;

// The part fitted with each layout: 4 MiB for the S7 layout, 2 MiB for the smaller ones (their
// MJPEG area starts at 1 MiB).
uint32_t sizeFor(const firmware::State& s) { return s.registers[0x02] == 0x20 ? 0x400000 : 0x200000; }

// The size is fixed by register 0x02 as it stands at the first call; a later change of that
// register does not resize a flash that already exists.
std::vector<uint8_t>& cells(firmware::State& s)
{
    if (s.flash.empty())
        s.flash.assign(sizeFor(s), 0xFF);
    return s.flash;
}

// High byte first: 01 02 03 gives 0x010203. The result stays below 0x1000000, so adding a small
// count cannot wrap 32 bits.
uint32_t address24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

} // namespace

namespace firmware {

// 0x02: 0x00, address (3 bytes), n data bytes; the length byte is n + 4. A video-processor
// header is five such bytes like any others.
Reply flashWrite(State& s, const Request& r)
{
    // A length below 4 turns negative here and is caught by n < 1. The upper limit of 56 is the 60
    // argument bytes less the four before the data.
    const int n = int(r.length) - 4;
    if (n < 1 || n > 56 || r.args[0] != 0x00)
        return Reply::error(kStatusBadLength);
    std::vector<uint8_t>& flash = cells(s);
    const uint32_t address = address24(&r.args[1]);
    if (address + uint32_t(n) > flash.size())
        return Reply::error(kStatusBadArgument);
    // Keyed by sector number: address 0x023456 falls in sector 2. The refusal comes before the
    // counters and cells are touched, so a refused write leaves no trace.
    const auto busy = s.eraseBusyUntil.find(uint8_t(address / kSector));
    if (busy != s.eraseBusyUntil.end() && quorvex::clockNow() < busy->second)
        return Reply::error(kStatusBusy);
    ++s.flashWriteCommands;
    if (address < kBootAreaEnd)
        s.bootAreaWritten = true;
    for (int i = 0; i < n; ++i) {
        uint8_t& cell = flash[address + uint32_t(i)];
        // Counted before the AND, while the old value is still there. Writing 0x3C onto 0xF0
        // leaves 0x30 and counts once.
        if (cell != 0xFF)
            ++s.writesOntoProgrammed;
        cell &= r.args[size_t(4 + i)];
    }
    return Reply::ok();
}

// 0x03: 0x00, address (3 bytes), n.
Reply flashRead(State& s, const Request& r)
{
    if (r.length != 0x05 || r.args[0] != 0x00)
        return Reply::error(kStatusBadLength);
    // The limit of 59 below is the most data a Reply may carry. There is no busy check: during an
    // erase a read already sees 0xFF.
    const int n = r.args[4];
    std::vector<uint8_t>& flash = cells(s);
    const uint32_t address = address24(&r.args[1]);
    if (n < 1 || n > 59 || address + uint32_t(n) > flash.size())
        return Reply::error(kStatusBadArgument);
    ++s.flashReadCommands;
    return Reply::ok(std::vector<uint8_t>(flash.begin() + address, flash.begin() + address + uint32_t(n)));
}

// 0x04: 0x00, sector.
Reply flashErase(State& s, const Request& r)
{
    if (r.length != 0x02 || r.args[0] != 0x00)
        return Reply::error(kStatusBadLength);
    std::vector<uint8_t>& flash = cells(s);
    const uint8_t sector = r.args[1];
    // On a 2 MiB part sector 0x1F starts at 0x1F0000 and is the last accepted; 0x20 would end past
    // the flash.
    const uint32_t start = uint32_t(sector) * kSector;
    if (start + kSector > flash.size())
        return Reply::error(kStatusBadArgument);
    std::fill(flash.begin() + start, flash.begin() + start + kSector, uint8_t(0xFF));
    if (start < kBootAreaEnd)
        s.bootAreaWritten = true;
    s.erasedSectors.push_back(sector);
    // With an erase time of zero the deadline is already reached when it is next compared, so the
    // sector is ready at once.
    s.eraseBusyUntil[sector] = quorvex::clockNow() + s.eraseTime;
    return Reply::ok();
}

// 0x10: 0x00, sector; status 0 once the sector is erased.
Reply flashEraseStatus(State& s, const Request& r)
{
    if (r.length != 0x02 || r.args[0] != 0x00)
        return Reply::error(kStatusBadLength);
    // A sector without an entry was never erased and counts as ready; the number is not checked
    // against the flash size.
    const auto busy = s.eraseBusyUntil.find(r.args[1]);
    if (busy != s.eraseBusyUntil.end() && quorvex::clockNow() < busy->second)
        return Reply::error(kStatusFlashBusy);
    return Reply::ok();
}

} // namespace firmware

// Affects later erases; deadlines already recorded stay as they are.
void setFlashEraseTime(int device, std::chrono::nanoseconds eraseTime)
{
    withFirmwareState(device, [&](firmware::State& s) { s.eraseTime = eraseTime; });
}

std::vector<uint8_t> flashContents(int device, uint32_t address, uint32_t count)
{
    std::vector<uint8_t> out;
    withFirmwareState(device, [&](firmware::State& s) {
        std::vector<uint8_t>& flash = cells(s);
        if (address >= flash.size())
            return;
        const uint32_t end = std::min<uint32_t>(uint32_t(flash.size()), address + count);
        out.assign(flash.begin() + address, flash.begin() + end);
    });
    return out;
}

// Replaces the cells directly, without the AND, the busy check or the counters. Bytes past the end
// are dropped.
void setFlashContents(int device, uint32_t address, const std::vector<uint8_t>& bytes)
{
    withFirmwareState(device, [&](firmware::State& s) {
        std::vector<uint8_t>& flash = cells(s);
        if (address >= flash.size())
            return;
        const size_t n = std::min(bytes.size(), flash.size() - address);
        std::copy_n(bytes.begin(), n, flash.begin() + address);
        if (address < kBootAreaEnd && !bytes.empty())
            s.bootAreaWritten = true;
    });
}

uint32_t flashSize(int device)
{
    uint32_t size = 0;
    withFirmwareState(device, [&](firmware::State& s) { size = uint32_t(cells(s).size()); });
    return size;
}

FlashStats flashStats(int device)
{
    FlashStats stats;
    withFirmwareState(device, [&](firmware::State& s) {
        stats.writeCommands = s.flashWriteCommands;
        stats.readCommands = s.flashReadCommands;
        stats.writesOntoProgrammed = s.writesOntoProgrammed;
        stats.erasedSectors = s.erasedSectors;
    });
    return stats;
}

// Resets the counts but keeps the flash contents, the busy deadlines and the boot area flag.
void clearFlashStats(int device)
{
    withFirmwareState(device, [](firmware::State& s) {
        s.flashWriteCommands = 0;
        s.flashReadCommands = 0;
        s.writesOntoProgrammed = 0;
        s.erasedSectors.clear();
    });
}

} // namespace quorvex::sim
