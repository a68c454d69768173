/*
 * Maps a chip, a product and a register map name to an I2C address byte, using one constant table
 * with two address sets. i2cAlternateMapProduct picks the set. The CSV path goes through
 * i2cChipOfRow and i2cRowMapAddress, which search for keywords inside longer names; the Admin path
 * goes through i2cChipByName and i2cNamedMapAddress, which compare whole names. A result of 0
 * means no address was found, so callers must tell it from a real one.
 */
#include "tools/i2caddresstable.h"

#include <array>

namespace {

// One register map of a chip: the name the Admin tab lists, and for the two product groups the
// keyword a CSV row's register name carries and the map's address. A null keyword: the chip
// has no such map on that group.
struct MapRow {
    I2cChip chip;
    const char* name;
    // The alternate pair applies when i2cAlternateMapProduct is true, the plain pair below
    // otherwise.
    const char* alternateKeyword;
    uint8_t alternateAddress;
    const char* keyword;
    uint8_t address;
};

// In the order the maps are tested; for rows, the last keyword found wins.
constexpr std::array<MapRow, 21> kMaps{{
    {I2cChip::Adv7842, "IO", "IO", 0x40, nullptr, 0},
    {I2cChip::Adv7842, "CEC", "CEC", 0x80, nullptr, 0},
    {I2cChip::Adv7842, "Infoframe", "INFO", 0x7C, nullptr, 0},
    {I2cChip::Adv7842, "DPLL", "DPLL", 0x4C, nullptr, 0},
    {I2cChip::Adv7842, "KSV", "KSV", 0x64, nullptr, 0},
    {I2cChip::Adv7842, "EDID", "EDID", 0x6C, nullptr, 0},
    {I2cChip::Adv7842, "HDMI", "HDMI", 0x68, nullptr, 0},
    {I2cChip::Adv7842, "CP", "CP", 0x44, nullptr, 0},
    {I2cChip::Adv7842, "SDP", "SDP", 0x90, nullptr, 0},
    {I2cChip::Adv7842, "SDPIO", "SDPIO", 0x94, nullptr, 0},
    {I2cChip::Adv7842, "AVLINK", "AVLINK", 0x84, nullptr, 0},
    {I2cChip::Adv7842, "AFE", "AFE", 0x4C, nullptr, 0},
    {I2cChip::Adv7842, "VDP", "VDP", 0x48, nullptr, 0},
    {I2cChip::Adv7619, "IO", "IO", 0x98, "IO", 0x98},
    {I2cChip::Adv7619, "CEC", "CEC_MOD", 0x82, "CEC", 0x80},
    {I2cChip::Adv7619, "Infoframe", "INFO_MOD", 0x7D, "INFO", 0x7C},
    {I2cChip::Adv7619, "DPLL", "DPLL_MOD", 0x4E, "DPLL", 0x4C},
    {I2cChip::Adv7619, "KSV", "KSV_MOD", 0x66, "KSV", 0x64},
    {I2cChip::Adv7619, "EDID", "EDID_MOD", 0x5C, "EDID", 0x6C},
    {I2cChip::Adv7619, "HDMI", "HDMI_MOD", 0x7A, "HDMI", 0x68},
    {I2cChip::Adv7619, "CP", "CP_MOD", 0x46, "CP", 0x44},
}};

// This chip has one address on both product groups and no rows in the table, so both lookups
// return it before searching, whatever the map name.
constexpr uint8_t kCs42l52Address = 0x94;

} // namespace

bool i2cAlternateMapProduct(int productId)
{
    switch (productId) {
    case 9:
    case 13:
    case 14:
    case 15:
    case 20:
    case 22:
        return true;
    default:
        return false;
    }
}

I2cChip i2cChipOfRow(const QString& deviceName)
{
    if (deviceName.contains(QLatin1String("ADV7842")))
        return I2cChip::Adv7842;
    if (deviceName.contains(QLatin1String("ADV7619")))
        return I2cChip::Adv7619;
    if (deviceName.contains(QLatin1String("CS42L52")))
        return I2cChip::Cs42l52;
    if (deviceName.contains(QLatin1String("CUSTOM")))
        return I2cChip::Custom;
    return I2cChip::None;
}

uint8_t i2cRowMapAddress(I2cChip chip, int productId, const QString& registerName)
{
    if (chip == I2cChip::Cs42l52)
        return kCs42l52Address;
    const bool alternate = i2cAlternateMapProduct(productId);
    uint8_t found = 0;
    for (const MapRow& map : kMaps) {
        if (map.chip != chip)
            continue;
        const char* keyword = alternate ? map.alternateKeyword : map.keyword;
        // No early exit, because keywords contain one another: on product 9 an ADV7842 name with
        // "SDPIO" matches "IO" (0x40), then "SDP" (0x90), then "SDPIO" (0x94), and 0x94 stays.
        // Reordering the table would change such results. On that product an ADV7619 name needs
        // the "_MOD" form: "HDMI" alone finds nothing.
        if (keyword && registerName.contains(QLatin1String(keyword)))
            found = alternate ? map.alternateAddress : map.address;
    }
    return found;
}

I2cChip i2cChipByName(const QString& name)
{
    if (name == QLatin1String("ADV7619"))
        return I2cChip::Adv7619;
    if (name == QLatin1String("ADV7842"))
        return I2cChip::Adv7842;
    if (name == QLatin1String("CS42L52"))
        return I2cChip::Cs42l52;
    if (name == QLatin1String("Custom"))
        return I2cChip::Custom;
    return I2cChip::None;
}

uint8_t i2cNamedMapAddress(I2cChip chip, int productId, const QString& mapName)
{
    if (chip == I2cChip::Cs42l52)
        return kCs42l52Address;
    const bool alternate = i2cAlternateMapProduct(productId);
    for (const MapRow& map : kMaps) {
        if (map.chip != chip || mapName != QLatin1String(map.name))
            continue;
        const char* keyword = alternate ? map.alternateKeyword : map.keyword;
        // An exact name settles the row, so the first match returns. ADV7619 "EDID" gives 0x5C on
        // product 9 and 0x6C on product 1; an ADV7842 map gives 0 on product 1, where its keyword
        // is null.
        return keyword ? (alternate ? map.alternateAddress : map.address) : 0;
    }
    return 0;
}
