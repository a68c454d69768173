#include "update/fx3bootloader.h"

#include "device/regularfile.h"
#include "platform/usbboot.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace {

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool sendChunk(UsbBoot& device, uint32_t address, const uint8_t* data, uint16_t length)
{
    // The transfer takes a writable buffer; the image itself stays untouched.
    uint8_t chunk[kFx3MaxChunk];
    std::copy(data, data + length, chunk);
    // The boot ROM takes the RAM address split over wValue (low half) and wIndex (high half).
    return device.controlTransfer(kFx3RequestType, kFx3Request, uint16_t(address & 0xFFFF), uint16_t(address >> 16), chunk,
                                  length, kFx3TimeoutMs)
        == int(length);
}

} // namespace

std::optional<Fx3BootImage> parseFx3BootImage(const uint8_t* data, std::size_t size, Fx3ImageError* error,
                                              uint64_t* badOffset)
{
    const auto fail = [&](Fx3ImageError e, uint64_t offset) -> std::optional<Fx3BootImage> {
        if (error)
            *error = e;
        if (badOffset)
            *badOffset = offset;
        return std::nullopt;
    };
    if (error)
        *error = Fx3ImageError::None;
    if (size < 2 || data[0] != 'C' || data[1] != 'Y')
        return fail(Fx3ImageError::NoSignature, 0);
    // Missing header bytes count as zero, as they would in a zero-filled buffer.
    const uint8_t control = size > 2 ? data[2] : 0;
    const uint8_t type = size > 3 ? data[3] : 0;
    if (control & 1)
        return fail(Fx3ImageError::NotExecutable, 2);
    if (type != 0xB0)
        return fail(Fx3ImageError::NotChecksummedImage, 3);

    Fx3BootImage image;
    // All offsets in 64 bits: a section length of up to 2^32 words cannot wrap them.
    uint64_t index = 4;
    while (index < size) {
        if (index + 8 > size)
            return fail(Fx3ImageError::SectionOutOfBounds, index);
        const uint64_t words = readU32(data + index);
        const uint64_t address = readU32(data + index + 4);
        if (words == 0) {
            if (index + 12 > size)
                return fail(Fx3ImageError::SectionOutOfBounds, index);
            image.hasEntry = true;
            image.entryAddress = uint32_t(address);
            image.storedChecksum = readU32(data + index + 8);
            return image;
        }
        const uint64_t bytes = words * 4;
        const uint64_t end = index + 8 + bytes;
        // The data must lie inside the file, and inside the 32-bit address space of the RAM.
        if (end > size || address + bytes > (uint64_t(1) << 32))
            return fail(Fx3ImageError::SectionOutOfBounds, index);
        for (uint64_t at = index + 8; at < end; at += 4)
            image.computedChecksum += readU32(data + at);
        image.sections.push_back({uint32_t(address), std::size_t(index + 8), std::size_t(bytes)});
        index = end;
    }
    return image;
}

Fx3BootResult fx3_usbboot_download(UsbBoot& device, const char* path)
{
    const auto readFailed = [path]() {
        std::fprintf(stderr, "Error: Failed to read firmware file %s\n", path);
        return Fx3BootResult::Refused;
    };

    std::vector<uint8_t> buffer;
    try {
        buffer.assign(kFx3MaxImageSize, 0);
    } catch (const std::bad_alloc&) {
        std::fputs("Error: Failed to allocate buffer to store firmware binary\n", stderr);
        return Fx3BootResult::Refused;
    }

    // Opened without blocking and kept only as a regular file: a FIFO swapped in after a look
    // at the path would otherwise hold the open.
    const quorvex::OpenedFile opened = quorvex::openRegularFile(QFile::decodeName(path), O_RDONLY);
    if (opened.fd < 0) {
        std::fprintf(stderr, "Error: Failed to stat file %s\n", path);
        return readFailed();
    }
    struct stat status {};
    if (::fstat(opened.fd, &status) != 0 || uint64_t(status.st_size) > kFx3MaxImageSize) {
        ::close(opened.fd);
        std::fputs("Error: File size exceeds maximum firmware image size\n", stderr);
        return readFailed();
    }
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(opened.fd, "rb"));
    if (!file) {
        ::close(opened.fd);
        std::fputs("Error: File not found\n", stderr);
        return readFailed();
    }
    // Read one byte more than allowed, so a file that grew since its status was taken is seen.
    buffer.push_back(0);
    const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file.get());
    const bool readError = std::ferror(file.get()) != 0;
    file.reset();
    if (size > kFx3MaxImageSize) {
        std::fputs("Error: File size exceeds maximum firmware image size\n", stderr);
        return readFailed();
    }
    if (readError) {
        std::fputs("Error: File not found\n", stderr);
        return readFailed();
    }

    const Fx3BootResult result = fx3_usbboot_download_image(device, buffer.data(), size);
    return result == Fx3BootResult::Refused ? readFailed() : result;
}

Fx3BootResult fx3_usbboot_download_image(UsbBoot& device, const uint8_t* data, std::size_t size)
{
    if (size > kFx3MaxImageSize) {
        std::fputs("Error: File size exceeds maximum firmware image size\n", stderr);
        return Fx3BootResult::Refused;
    }
    // The whole image is checked before the first request: a malformed one sends nothing.
    Fx3ImageError error = Fx3ImageError::None;
    uint64_t badOffset = 0;
    const std::optional<Fx3BootImage> image = parseFx3BootImage(data, size, &error, &badOffset);
    if (!image) {
        switch (error) {
        case Fx3ImageError::NoSignature:
            std::fputs("Error: Image does not have 'CY' at start.\n", stderr);
            break;
        case Fx3ImageError::NotExecutable:
            std::fputs("Error: Image does not contain executable code\n", stderr);
            break;
        case Fx3ImageError::NotChecksummedImage:
            std::fputs("Error: Not a normal FW binary with checksum\n", stderr);
            break;
        default:
            std::fprintf(stderr, "Error: Firmware section at offset %" PRIu64 " runs past the end of the image\n", badOffset);
            break;
        }
        return Fx3BootResult::Refused;
    }

    for (const Fx3BootSection& section : image->sections) {
        uint32_t address = section.address;
        for (std::size_t sent = 0; sent < section.size;) {
            const std::size_t chunk = std::min(kFx3MaxChunk, section.size - sent);
            if (!sendChunk(device, address, data + section.offset + sent, uint16_t(chunk))) {
                std::fputs("Error: Vendor write to FX3 RAM failed\n", stderr);
                std::fputs("Error: Failed to download data to FX3 RAM\n", stderr);
                return Fx3BootResult::TransferFailed;
            }
            address += uint32_t(chunk);
            sent += chunk;
        }
    }
    if (!image->hasEntry)
        return Fx3BootResult::NoEntryPoint;
    if (image->computedChecksum != image->storedChecksum) {
        std::fputs("Error: Checksum error in firmware binary\n", stderr);
        return Fx3BootResult::ChecksumError;
    }
    const uint32_t entry = image->entryAddress;
    const int result =
        device.controlTransfer(kFx3RequestType, kFx3Request, uint16_t(entry & 0xFFFF), uint16_t(entry >> 16), nullptr, 0, kFx3TimeoutMs);
    if (result != 0) {
        // The chip may leave the bus as it jumps to the new image; the download still counts.
        std::printf("Info: Ignored error in control transfer: %d\n", result);
        std::fflush(stdout);
    }
    return Fx3BootResult::Started;
}
