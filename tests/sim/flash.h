#pragma once
// The SPI flash behind the USB controller of a simulated device: a NOR part of 2 or 4 MiB
// (by hardware code), erased to 0xFF in 64 KiB sectors, whose writes AND into the cells.
#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvex::sim {

// The erase-status command answers this while a sector is still being erased.
inline constexpr uint8_t kStatusFlashBusy = 7;

struct FlashStats {
    long writeCommands = 0;
    long readCommands = 0;
    long writesOntoProgrammed = 0; // bytes written onto cells that were not erased
    std::vector<int> erasedSectors; // in the order erased
};

// How long a sector erase keeps the flash busy (on quorvex::clockNow()).
void setFlashEraseTime(int device, std::chrono::nanoseconds eraseTime);
std::vector<uint8_t> flashContents(int device, uint32_t address, uint32_t count);
void setFlashContents(int device, uint32_t address, const std::vector<uint8_t>& bytes);
uint32_t flashSize(int device);
FlashStats flashStats(int device);
void clearFlashStats(int device);

} // namespace quorvex::sim
