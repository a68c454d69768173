#pragma once
// Bytes for tests and benchmarks: reproducible images, the USB controller's images, its USB boot
// images, and SHA-256 digests as packages write them.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace quorvex::test {

// Reproducible bytes that look like an image (every value occurs, zeros and 0xFF included).
inline QByteArray pattern(qsizetype size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    char* out = bytes.data();
    uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x >> 24);
    }
    return bytes;
}

// An image of the USB controller: its first byte is 0x43.
inline QByteArray usbCtrlImage(qsizetype size, uint32_t seed)
{
    QByteArray image = pattern(size, seed);
    if (!image.isEmpty())
        image[0] = 0x43;
    return image;
}

inline QByteArray bytesOf(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// A USB boot image of the USB controller, as its tool chain writes it ("CY", so its first byte
// is 0x43 too): each section's data (a whole number of 32-bit words) at its RAM address, then
// the entry point and the checksum of all data words. checksumFlip spoils the stored checksum.
struct RamSection {
    uint32_t address = 0;
    QByteArray data;
};

// Appends v as four bytes, low byte first.
inline void putU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
}

// The sum of the little-endian 32-bit words of data, as the boot image's checksum adds them.
inline uint32_t sumOfWords(const QByteArray& data)
{
    uint32_t sum = 0;
    for (qsizetype i = 0; i + 4 <= data.size(); i += 4)
        sum += uint32_t(quint8(data[i])) | uint32_t(quint8(data[i + 1])) << 8 | uint32_t(quint8(data[i + 2])) << 16
            | uint32_t(quint8(data[i + 3])) << 24;
    return sum;
}

inline QByteArray fx3BootImage(const std::vector<RamSection>& sections, uint32_t entry, uint32_t checksumFlip = 0)
{
    QByteArray out("CY\x1C\xB0", 4);
    uint32_t checksum = 0;
    for (const RamSection& s : sections) {
        putU32(out, uint32_t(s.data.size() / 4));
        putU32(out, s.address);
        out += s.data;
        checksum += sumOfWords(s.data);
    }
    putU32(out, 0);
    putU32(out, entry);
    putU32(out, checksum ^ checksumFlip);
    return out;
}

// 64 lower-case hexadecimal digits.
inline QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace quorvex::test
