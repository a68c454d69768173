#include "device/flashlayout.h"

namespace FlashLayout {
namespace {

Area vidProcLike(int firstSector, int count)
{
    return Area{firstSector, count, static_cast<uint32_t>(firstSector) * kSectorSize,
                static_cast<uint32_t>(count) * kSectorSize - kVidProcDataOffset};
}
} // namespace

bool isLargeVidProcProduct(int productId)
{
    switch (productId) {
    case 12: case 13: case 14: case 15: case 20: case 26: case 27:
        return true;
    default:
        return false;
    }
}

Area usbCtrlArea() { return Area{0, 3, kUsbCtrlAddress, kUsbCtrlMaxSize}; }

Area vidProcArea(int hardwareCode, int productId)
{
    if (hardwareCode == kHardwareCodeS7)
        return vidProcLike(3, 29);
    if (isLargeVidProcProduct(productId))
        return vidProcLike(3, 24);
    return vidProcLike(3, 10);
}

std::optional<Area> mjpegArea(int hardwareCode, int productId)
{
    if (hardwareCode == kHardwareCodeS7)
        return vidProcLike(32, 29);
    if (isLargeVidProcProduct(productId))
        return std::nullopt;
    return vidProcLike(16, 10);
}

Area edidArea(int hardwareCode, int productId)
{
    if (hardwareCode == kHardwareCodeS7)
        return Area{63, 1, 0x3FEF00, kEdidMaxSize};
    // Sector 30 lies past the main video-processor area of these products; the EDID is kept
    // there in both directions so that programming never overwrites their image.
    if (isLargeVidProcProduct(productId))
        return Area{30, 1, 0x1E0000, kEdidMaxSize};
    return Area{15, 1, 0x0FEF00, kEdidMaxSize};
}

uint32_t layoutEnd(int hardwareCode) { return hardwareCode == kHardwareCodeS7 ? 0x400000 : kSmallestLayoutEnd; }

uint32_t readBackSize(int hardwareCode, int productId)
{
    if (hardwareCode == kHardwareCodeS7)
        return 0x400000;
    switch (productId) {
    case 15: case 24: case 26: case 27: case 31:
    // These keep their EDID at 0x1E0000, so a dump must reach it.
    case 12: case 13: case 14: case 20:
        return 0x200000;
    default:
        break;
    }
    return hardwareCode == kHardwareCode2MiB ? 0x200000 : 0x100000;
}

bool mjpegRefusedByHardware(int hardwareCode, int productId)
{
    return hardwareCode == kHardwareCodeNoMjpeg && productId != 24 && productId != 31;
}

} // namespace FlashLayout
