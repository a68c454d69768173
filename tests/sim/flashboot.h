#pragma once
// What a simulated device reports after it boots from the images in its memory. A test gives
// each device a table of the images it knows; programming new images and resetting the device
// then brings the versions of those images, as a real device's firmware reads them back.
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvex::sim {

// An image at an address of the device's memory (the SPI flash of the USB-controller
// products, the program memory of the USB host switch) and the register values the device
// reports while it runs that image.
struct BootImage {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint8_t, uint8_t>> registers;
};

// A simulated firmware image names its own version: this text followed by the version's
// numbers separated by dots ("QVX-VERSION 8.60"; an EDID's version is one number), anywhere in
// the image. Without a table (below), a device that boots reports the versions that the images
// in its memory name: its USB controller's image (registers 0x00, 0x01), the main video
// processor's image behind its header (register 0x03, major in the high nibble), the EDID
// (register 0x0C); the USB host switch its program (0x00, 0x01).
inline constexpr const char* kImageVersionTag = "QVX-VERSION ";

// Sets the device's table; from its next power-on or reset on, every register the table names
// takes the value of the first entry whose image lies in memory at its address, and 0 when none
// does (nothing valid is there). An empty table leaves the registers alone. Entries at address 0
// of a USB-controller product are the images its boot ROM accepts: once its image area was
// written, any other content leaves it in its USB boot mode.
void setBootImages(int device, std::vector<BootImage> table);

} // namespace quorvex::sim
