#pragma once
// The I2C chip address table: the address byte that the device's I2C commands take for a chip
// behind the device and one of its register maps, on the current product. The CSV register
// table finds chip and map by keywords in its rows' names, the Admin tab's I2C tools by their
// exact names; both read this one table. A "Custom" chip's address is typed by the user and is
// not in the table.
#include <QString>

#include <cstdint>

enum class I2cChip { None, Adv7842, Adv7619, Cs42l52, Custom };

// The products on which the ADV7842 is fitted and the ADV7619's maps lie at other addresses.
bool i2cAlternateMapProduct(int productId);

// The chip a CSV row's device name names: the first of "ADV7842", "ADV7619", "CS42L52",
// "CUSTOM" that it contains (case-sensitive).
I2cChip i2cChipOfRow(const QString& deviceName);
// The map address for a CSV row's register name: every map keyword of the chip it contains
// counts, the last in the chip's list wins; 0 when none does.
uint8_t i2cRowMapAddress(I2cChip chip, int productId, const QString& registerName);

// The chip an Admin-tab chip name names exactly ("ADV7619", "ADV7842", "CS42L52", "Custom").
I2cChip i2cChipByName(const QString& name);
// The map address for an Admin-tab map name, matched exactly; 0 when the chip has no such map
// on the product.
uint8_t i2cNamedMapAddress(I2cChip chip, int productId, const QString& mapName);
