// Any bytes as a USB boot image, handed over in memory: the parser keeps every section inside
// the image, and the download sends only what the parser accepted.
#include "platform/usbboot.h"
#include "update/fx3bootloader.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Takes every request and remembers how many data bytes it was given.
class CountingBoot final : public UsbBoot {
public:
    int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length, unsigned int) override
    {
        if (length > kFx3MaxChunk || (length && !data))
            std::abort();
        // Touch every byte so that a read past the image shows.
        unsigned sum = 0;
        for (uint16_t i = 0; i < length; ++i)
            sum += data[i];
        checksum += sum;
        bytes += length;
        return length;
    }
    uint64_t bytes = 0;
    unsigned checksum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kFx3MaxImageSize)
        return -1;
    Fx3ImageError error = Fx3ImageError::None;
    const std::optional<Fx3BootImage> image = parseFx3BootImage(data, size, &error);
    require(image.has_value() == (error == Fx3ImageError::None));
    uint64_t expected = 0;
    if (image) {
        for (const Fx3BootSection& s : image->sections) {
            require(s.offset >= 4 && s.size > 0 && s.size % 4 == 0);
            require(uint64_t(s.offset) + s.size <= size);
            require(uint64_t(s.address) + s.size <= (uint64_t(1) << 32));
            expected += s.size;
        }
    }

    CountingBoot device;
    const Fx3BootResult result = fx3_usbboot_download_image(device, data, size);
    if (!image) {
        require(result == Fx3BootResult::Refused && device.bytes == 0);
    } else {
        require(result != Fx3BootResult::Refused && device.bytes == expected);
    }
    return 0;
}
