#include "sim/flashboot.h"

#include "sim/firmware.h"
#include "sim/simulator.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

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

// The version an image names (kImageVersionTag, then numbers separated by dots) within
// [from, from + size) of memory; empty when it names none.
std::vector<int> versionIn(const std::vector<uint8_t>& memory, size_t from, size_t size)
{
    if (from >= memory.size())
        return {};
    const auto begin = memory.begin() + std::ptrdiff_t(from);
    const auto end = memory.begin() + std::ptrdiff_t(std::min(memory.size(), from + size));
    const std::string_view tag(kImageVersionTag);
    auto at = std::search(begin, end, tag.begin(), tag.end());
    if (at == end)
        return {};
    at += std::ptrdiff_t(tag.size());
    std::vector<int> numbers;
    while (at != end && *at >= '0' && *at <= '9') {
        int n = 0;
        while (at != end && *at >= '0' && *at <= '9' && n < 1000)
            n = n * 10 + (*at++ - '0');
        numbers.push_back(n);
        if (at == end || *at != '.')
            break;
        ++at;
    }
    return numbers;
}

uint32_t littleEndian32(const std::vector<uint8_t>& memory, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t(memory[at + i]) << (8 * i);
    return value;
}

// Without a table from the test, the firmware reports what the images in its memory say they
// are: the USB controller's own image its version (registers 0x00, 0x01), the main video
// processor's image, found through its header, its version (register 0x03, major in the high
// nibble), the EDID its version (register 0x0C). An image that names no version leaves its
// registers as they are.
void reportImageVersions(State& s)
{
    if (s.family == Family::HostSwitch) {
        const std::vector<int> v = versionIn(s.switchProgram, 0, s.switchProgram.size());
        if (v.size() >= 2) {
            s.registers[0x00] = uint8_t(v[0]);
            s.registers[0x01] = uint8_t(v[1]);
        }
        return;
    }
    if (s.family != Family::UsbController || s.flash.empty())
        return;
    if (const std::vector<int> v = versionIn(s.flash, 0, 0x30000); v.size() >= 2) {
        s.registers[0x00] = uint8_t(v[0]);
        s.registers[0x01] = uint8_t(v[1]);
    }
    constexpr size_t kVideoProcessorHeader = 0x30000;
    if (s.flash.size() >= kVideoProcessorHeader + 5) {
        uint8_t sum = 0;
        for (size_t i = 0; i < 5; ++i)
            sum = uint8_t(sum + s.flash[kVideoProcessorHeader + i]);
        const uint32_t length = littleEndian32(s.flash, kVideoProcessorHeader);
        if (sum == 0 && length > 0) {
            if (const std::vector<int> v = versionIn(s.flash, kVideoProcessorHeader + 0x100, length); v.size() >= 2)
                s.registers[0x03] = uint8_t((v[0] << 4) | (v[1] & 0x0F));
        }
    }
    const bool large = s.registers[0x02] == 0x20;
    const bool ownEdidArea = s.productId == 12 || s.productId == 13 || s.productId == 14 || s.productId == 15 || s.productId == 20
        || s.productId == 26 || s.productId == 27;
    const size_t edid = large ? 0x3FEF00 : ownEdidArea ? 0x1E0000 : 0x0FEF00;
    if (const std::vector<int> v = versionIn(s.flash, edid, 512); !v.empty())
        s.registers[0x0C] = uint8_t(v[0]);
}

} // namespace

bool bootFromMemory(State& s)
{
    if (s.bootImages.empty())
        reportImageVersions(s);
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
