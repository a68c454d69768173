#include "sim/flashboot.h"

#include "sim/firmware.h"
#include "sim/simulator.h"

#include <algorithm>
#include <set>

namespace quorvex::sim {

void setBootImages(int device, std::vector<BootImage> table)
{
    withFirmwareState(device, [&](firmware::State& s) { s.bootImages = std::move(table); });
}

namespace firmware {
namespace {

bool holds(const std::vector<uint8_t>& memory, const BootImage& image)
{
    if (image.bytes.empty() || image.address > memory.size() || memory.size() - image.address < image.bytes.size())
        return false;
    return std::equal(image.bytes.begin(), image.bytes.end(), memory.begin() + image.address);
}

} // namespace

bool bootFromMemory(State& s)
{
    const std::vector<uint8_t>& memory = s.family == Family::HostSwitch ? s.switchProgram : s.flash;
    // A switch whose boot loader never took a program still runs the one it came with.
    if (s.family == Family::HostSwitch && s.switchProgram.empty())
        return true;
    std::set<uint8_t> named;
    for (const BootImage& image : s.bootImages)
        for (const auto& [reg, value] : image.registers)
            named.insert(reg);
    for (uint8_t reg : named)
        s.registers[reg] = 0;
    // The first entry found for a register wins: later ones are set only where none did.
    std::set<uint8_t> set;
    for (const BootImage& image : s.bootImages) {
        if (!holds(memory, image))
            continue;
        for (const auto& [reg, value] : image.registers) {
            if (set.insert(reg).second)
                s.registers[reg] = value;
        }
    }
    if (s.family != Family::UsbController || !s.bootAreaWritten)
        return true; // an image area never written still holds the factory's image
    // The boot ROM checks the image it finds: where the table knows the images of the USB
    // controller, only one of those passes (a half-written one fails its check); else any image
    // that begins with 0x43.
    bool tableKnowsImages = false;
    for (const BootImage& image : s.bootImages) {
        if (image.address != 0)
            continue;
        tableKnowsImages = true;
        if (holds(memory, image))
            return true;
    }
    return !tableKnowsImages && !s.flash.empty() && s.flash[0] == 0x43;
}

} // namespace firmware
} // namespace quorvex::sim
