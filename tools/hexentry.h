#pragma once
// The one reading of the register tools' hexadecimal fields (addresses, values, a typed I2C
// chip address): optional blanks, an optional "0x" or "0X", hexadecimal digits in either case,
// optional blanks. Blanks include line ends, so an address that kept the line end of its file
// line still reads.
#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

inline constexpr uint32_t kHexEntry8 = 0xFF;
inline constexpr uint32_t kHexEntry16 = 0xFFFF;

// The number, or nothing when the text is not such an entry or its number exceeds maximum.
std::optional<uint32_t> parseHexEntry(const QString& text, uint32_t maximum);

// parseHexEntry, telling the user when it refuses the text: a critical "Bad hex value" box on
// parent. The caller then ends its action without touching the device.
std::optional<uint32_t> readHexEntry(QWidget* parent, const QString& text, uint32_t maximum);
