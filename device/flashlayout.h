#pragma once
// Where each firmware part lives in the SPI flash of the products built on the USB
// controller, by hardware code (USB-controller register 2) and product id.
#include <cstdint>
#include <optional>

namespace FlashLayout {

inline constexpr int kHardwareCodeS7 = 0x20;
inline constexpr int kHardwareCode2MiB = 0x10;
inline constexpr int kHardwareCodeNoMjpeg = 0x08;

inline constexpr uint32_t kUsbCtrlAddress = 0x000000;
inline constexpr uint32_t kUsbCtrlMaxSize = 0x30000;
inline constexpr uint32_t kVidProcAddress = 0x030000;
inline constexpr uint32_t kVidProcDataOffset = 0x100;
inline constexpr uint32_t kConfigBlockAddress = 0x1F1000;
inline constexpr uint32_t kEdidMaxSize = 512;
inline constexpr uint32_t kSectorSize = 0x10000;
// Every layout reaches at least this far, so a range below it needs no hardware code.
inline constexpr uint32_t kSmallestLayoutEnd = 0x200000;

struct Area {
    int firstSector = 0;
    int sectorCount = 0;
    uint32_t address = 0;  // header address for video-processor areas
    uint32_t maxSize = 0;  // largest image the area holds
};

// The seven products whose smaller flash has no separate MJPEG area: their main
// video-processor area reaches up to sector 26.
bool isLargeVidProcProduct(int productId);

Area usbCtrlArea();
Area vidProcArea(int hardwareCode, int productId);
// No MJPEG area exists on the seven products without the S7 layout.
std::optional<Area> mjpegArea(int hardwareCode, int productId);
Area edidArea(int hardwareCode, int productId);
// Where the layout the hardware code selects ends: every erase, write and read must end there.
uint32_t layoutEnd(int hardwareCode);
// How much a whole-flash dump reads. It may stop short of the layout's end: on the smaller
// layouts most products keep nothing of theirs in the second MiB.
uint32_t readBackSize(int hardwareCode, int productId);
// MJPEG images are refused on hardware code 0x08 except on products 24 and 31.
bool mjpegRefusedByHardware(int hardwareCode, int productId);

} // namespace FlashLayout
