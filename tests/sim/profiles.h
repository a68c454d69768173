#pragma once
// Simulated devices as the products report themselves: firmware versions, hardware code,
// serial text, USB link speed, the status of their video inputs and the identity record of the
// USB host switch. Everything is set through the simulator's control API, so a profile is just
// a starting point that a test may change further.
#include "sim/simulator.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sim::profiles {

struct Profile {
    uint16_t productId = 4;
    std::optional<uint16_t> vendorId;
    uint8_t firmwareMajor = 1;
    uint8_t firmwareMinor = 0;
    uint8_t hardwareCode = 0x00;
    uint8_t videoProcessorVersion = 0x10;
    uint8_t edidVersion = 1;
    // Register 0x0D: 3 a USB 3 link, 2 a USB 2.0 link.
    uint8_t usbSpeed = 3;
    uint8_t pixelFormatId = 0;
    uint8_t resolutionId = 0;
    std::array<uint8_t, 3> streamerAppVersion{0, 0, 0};
    // Registers 0xCF to 0xD8 on the controller products, the identity record on the switch.
    std::string serial;
    // The switch's hardware version in its identity record.
    uint8_t hardwareMajor = 3;
    uint8_t hardwareMinor = 0;
    // USB-controller products: the firmware and the video processor came up (register 0x04
    // bit 1, video-processor status register 0x04 bit 0), as after a normal start.
    bool initialised = true;
    // Registers 0x60 to 0x63 (0x60 the lowest byte); unset: a value of the device's own, so
    // that no two plugged devices share one.
    std::optional<uint32_t> uniqueIdentifier;
    // Products with a network interface: MAC address (registers 0x94 to 0x99; a first byte of 0
    // is no address), IPv4 address (0x90 to 0x93) and mask (0xC9 to 0xCC).
    std::array<uint8_t, 6> macAddress{};
    std::array<uint8_t, 4> ipAddress{};
    std::array<uint8_t, 4> netmask{};
    // Streaming appliances: register 0x18 bit 5, the embedded module may be flashed.
    bool moduleFlashAllowed = false;
    // Video arrives at the device's inputs as on a desk: the camera and content inputs of the
    // presentation mixers, every input of the multi-input products, the cameras' own picture.
    bool videoAtInputs = false;
    // The USB host switch: current drawn by its downstream devices 1 to 3 in hundredths of an
    // ampere (registers 0x09 to 0x0E), their overcurrent flags (0x17 to 0x19), the selected
    // host (0x03) and the supply of hosts 1 and 2 in hundredths of a volt (0x05 to 0x08).
    std::array<int, 3> portCurrentHundredths{0, 0, 0};
    std::array<uint8_t, 3> overcurrent{0, 0, 0};
    uint8_t selectedHost = 1;
    std::array<int, 2> hostVoltageHundredths{500, 500};
    // The settings a USB-controller product leaves its factory with. Brightness, contrast,
    // saturation and hue (registers 0x6B to 0x6E) at mid-scale; the USB resolutions it offers
    // (the masks in 0xBB to 0xBD, bit order of the configuration page: 0xBB 1280x720, 1920x1080,
    // 1920x1200, 720x480, 720x576, 640x480, 800x600, 1024x768; 0xBC 1280x1024, 1280x960,
    // 1280x800, 1280x768, 1360x768, 1680x1050, 3840x2160, 4096x2160; 0xBD 2560x1440). The audio
    // gains stay at 0 dB, unity, which is what their registers hold at power-on.
    std::array<uint8_t, 4> picture{0x80, 0x80, 0x80, 0x80};
    // The device comes back from a restart under a new path, as a re-enumerated USB device does.
    bool newPathOnReset = false;
    std::array<uint8_t, 3> usbResolutions{0xFF, 0x3F, 0x00};
};

// What a device of that product typically reports when it is plugged.
Profile profileOf(uint16_t productId);
int plugProfile(const Profile& profile);
// What a plugged device of the profile's product reports once started, set on a device that is
// plugged: after a replug, which powers the device on afresh, it reports the profile again.
void startAs(int device, const Profile& profile);
inline int plugProduct(uint16_t productId) { return plugProfile(profileOf(productId)); }
// plugProduct() for each product id of a comma-separated list ("4,28,30"); unparsable entries
// are skipped. Returns the ids.
std::vector<int> plugProducts(std::string_view productIds);
// plugProducts() of the environment variable QUORVEX_SIM_DEVICES, when it is set.
std::vector<int> plugProductsFromEnvironment();

// The main (or content) video input as the video processor and the controller report it.
struct InputTiming {
    bool present = true;
    bool loop = false;
    int width = 1920;
    int lines = 1080; // lines per field: 540 for 1080i
    int rateHundredths = 6000;
    // Bit 7 of the input's configuration register: the processor halves the width it reports.
    bool doubled = false;
};
void showVideoInput(int device, const InputTiming& timing);
void showContentInput(int device, const InputTiming& timing);
// The network cameras report their picture in controller registers 0x05 to 0x0A.
void showCameraInput(int device, int width, int height, int rateHundredths);

// One input (1 to 4) of the multi-input products: registers 0x9C to 0xAF and bit k-1 of 0x18.
struct MultiInput {
    bool present = true;
    int width = 1920;
    int height = 1080;
    uint8_t codec = 0; // row of the codec table
    uint8_t rate = 60; // frames per second, 0 to 63
};
void showMultiInput(int device, int input, const MultiInput& timing);

// The USB host switch's identity record (EEPROM 0x50, offset 0): ids, hardware version, serial.
void writeSwitchIdentity(int device, const std::string& serial, uint8_t major, uint8_t minor);

void setUsbErrorCounters(int device, uint16_t phyErrors, uint16_t linkErrors);

} // namespace quorvex::sim::profiles
