#pragma once
// USB boot download: a USB-controller chip without a valid image in its flash starts in its
// boot mode, whose boot ROM takes a firmware image into RAM through vendor requests and then
// jumps to it. The image file is the chip tool chain's boot image format.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class UsbBoot;

inline constexpr uint16_t kFx3BootVendorId = 0x04B4;
inline constexpr uint16_t kFx3BootProductId = 0x00F3;
inline constexpr std::size_t kFx3MaxImageSize = 0x80000;
inline constexpr std::size_t kFx3MaxChunk = 2048;
inline constexpr uint8_t kFx3RequestType = 0x40; // vendor, device, host to device
inline constexpr uint8_t kFx3Request = 0xA0;
inline constexpr unsigned int kFx3TimeoutMs = 5000;

struct Fx3BootSection {
    uint32_t address = 0;
    std::size_t offset = 0; // of the section's data in the image
    std::size_t size = 0;   // data bytes
};

struct Fx3BootImage {
    std::vector<Fx3BootSection> sections; // the data sections, in file order
    bool hasEntry = false;                // a section of length 0 ended the image
    uint32_t entryAddress = 0;
    uint32_t storedChecksum = 0;
    uint32_t computedChecksum = 0; // sum of every data word, modulo 2^32
};

enum class Fx3ImageError {
    None,
    NoSignature,        // not "CY" at the start
    NotExecutable,      // bit 0 of the image control byte set
    NotChecksummedImage, // image type other than 0xB0
    SectionOutOfBounds, // a section header, its data or its checksum runs past the end of the image
};

// Checks the header of an image held in memory and walks its sections; every section it
// returns lies inside the image. badOffset receives where a section fails the bounds.
std::optional<Fx3BootImage> parseFx3BootImage(const uint8_t* data, std::size_t size, Fx3ImageError* error = nullptr,
                                              uint64_t* badOffset = nullptr);

enum class Fx3BootResult {
    Started,        // the entry-point request went out
    NoEntryPoint,   // the image ended without a section of length 0; its data was sent
    Refused,        // the file or the image was refused; nothing was sent
    TransferFailed, // a data transfer did not take its whole chunk
    ChecksumError,  // data sent, the checksum differs, the chip was not started
};

// Reads the image at path (UTF-8, passed unchanged to the file system), checks it and sends
// it. Every message goes to the standard error or output stream, as the recovery expects.
Fx3BootResult fx3_usbboot_download(UsbBoot& device, const char* path);
// The same for an image already in memory (the file reader above hands its bytes to this).
// The recovery sends through this one the image the package reader has read and checked, so
// that the bytes that were checked are the bytes that go out.
Fx3BootResult fx3_usbboot_download_image(UsbBoot& device, const uint8_t* data, std::size_t size);
