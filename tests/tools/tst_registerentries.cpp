// The hexadecimal entries of the register tools and the I2C chip address table, read the same
// way by the CSV register table and the Admin tab.
#include "tools/hexentry.h"
#include "tools/i2caddresstable.h"

#include <QTest>

#include <optional>

// Pins two lookups with data tables: hexadecimal text to a bounded number, and chip, map and
// product number to an I2C address. Each `_data` function fills the rows that the slot of the same
// name fetches one at a time, so a new case is a new row. A CSV row goes through i2cChipOfRow and
// then i2cRowMapAddress, an Admin tab choice through i2cChipByName and then i2cNamedMapAddress.
// Both end in an int that is 0x00 when no address is found. The declaration here lets I2cChip
// travel as a column, since QTest keeps column values by their metatype.
Q_DECLARE_METATYPE(I2cChip)

class RegisterEntriesTest : public QObject {
    Q_OBJECT

private slots:
    // The limit is a column of its own, so width and text vary independently: "1FF" is refused as
    // an 8-bit entry though it would fit 16 bits, and "10000" is one past the 16-bit limit. A
    // refusal can be written as -1 because no accepted value is negative.
    void hexEntries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("maximum");
        QTest::addColumn<int>("value"); // -1: refused

        QTest::newRow("lower case") << "0a" << uint(kHexEntry8) << 0x0A;
        QTest::newRow("0x prefix") << "0x0A" << uint(kHexEntry8) << 0x0A;
        QTest::newRow("0X prefix, mixed case") << "0XaF" << uint(kHexEntry8) << 0xAF;
        QTest::newRow("blanks around") << " 0A " << uint(kHexEntry8) << 0x0A;
        // The CSV table keeps the line end in the last field of a row, so an address arrives here
        // as "0A\n" and has to be trimmed before it is read.
        QTest::newRow("line end of a file line") << "0A\n" << uint(kHexEntry8) << 0x0A;
        QTest::newRow("tab and CR") << "\t1a\r" << uint(kHexEntry8) << 0x1A;
        QTest::newRow("one digit") << "5" << uint(kHexEntry8) << 5;
        // The limit is on the value, not on the count of digits: five characters, but 0xFF is
        // still in range.
        QTest::newRow("leading zeros") << "000FF" << uint(kHexEntry8) << 0xFF;
        QTest::newRow("top of 8 bits") << "FF" << uint(kHexEntry8) << 0xFF;
        QTest::newRow("above 8 bits") << "1FF" << uint(kHexEntry8) << -1;
        QTest::newRow("not a digit") << "G1" << uint(kHexEntry8) << -1;
        QTest::newRow("empty") << "" << uint(kHexEntry8) << -1;
        QTest::newRow("blanks only") << "   " << uint(kHexEntry8) << -1;
        QTest::newRow("prefix only") << "0x" << uint(kHexEntry8) << -1;
        QTest::newRow("blank inside") << "0 A" << uint(kHexEntry8) << -1;
        QTest::newRow("blank after the prefix") << "0x A" << uint(kHexEntry8) << -1;
        QTest::newRow("sign") << "+1" << uint(kHexEntry8) << -1;
        QTest::newRow("negative") << "-1" << uint(kHexEntry8) << -1;
        // A failed read leaves "0x-1" in a value field. Pressing Set on that text must send
        // nothing, so a sign is refused behind the prefix as well as in front.
        QTest::newRow("shown failure") << "0x-1" << uint(kHexEntry8) << -1;
        // The leading 1 lies above bit 63. A parser that let high bits fall off would be left with
        // 0xFF and accept the entry.
        QTest::newRow("many digits do not wrap") << "10000000000000000FF" << uint(kHexEntry8) << -1;
        QTest::newRow("16 bits") << "0x0495" << uint(kHexEntry16) << 0x0495;
        QTest::newRow("top of 16 bits") << "ffff" << uint(kHexEntry16) << 0xFFFF;
        QTest::newRow("above 16 bits") << "10000" << uint(kHexEntry16) << -1;
        // U+FF11 is a decimal digit to Unicode, so a check such as QChar::isDigit would let it
        // through. An entry takes ASCII digits and letters.
        QTest::newRow("full-width digit") << QStringLiteral("\uFF11") << uint(kHexEntry8) << -1;
    }

    void hexEntries()
    {
        QFETCH(QString, text);
        QFETCH(uint, maximum);
        QFETCH(int, value);
        const std::optional<uint32_t> read = parseHexEntry(text, maximum);
        // Presence is compared first, and a failed QCOMPARE leaves the function. The value is then
        // read only where there is one, so a refused row ends here.
        QCOMPARE(read.has_value(), value >= 0);
        if (read)
            QCOMPARE(int(*read), value);
    }

    // The CSV rows: chip by the first chip name the device name contains, map by every keyword
    // the register name contains, the last one winning.
    void rowAddresses_data()
    {
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("registerName");
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("address");

        // The product number selects the address set: the same "HDMI_MOD" is 0x7A on product 13
        // and 0x68 on product 4.
        QTest::newRow("ADV7619 HDMI on 13") << "ADV7619" << "HDMI_MOD" << 13 << 0x7A;
        QTest::newRow("ADV7619 HDMI on 4") << "ADV7619" << "HDMI_MOD" << 4 << 0x68;
        // On product 13 the keyword needs its _MOD ending. Plain "HDMI" gives 0x00 there and does
        // not fall back to the 0x68 of product 4.
        QTest::newRow("ADV7619 plain HDMI on 13 names no map") << "ADV7619" << "HDMI" << 13 << 0x00;
        QTest::newRow("ADV7619 IO on both") << "ADV7619" << "IO_MAP" << 20 << 0x98;
        QTest::newRow("ADV7619 CEC on 22") << "ADV7619" << "CEC_MOD" << 22 << 0x82;
        QTest::newRow("ADV7619 INFO on 4") << "ADV7619" << "INFO" << 4 << 0x7C;
        QTest::newRow("ADV7619 INFO on 9") << "ADV7619" << "INFO_MOD" << 9 << 0x7D;
        QTest::newRow("ADV7619 DPLL on 14") << "ADV7619" << "DPLL_MOD" << 14 << 0x4E;
        QTest::newRow("ADV7619 KSV on 15") << "ADV7619" << "KSV_MOD" << 15 << 0x66;
        QTest::newRow("ADV7619 EDID on 13") << "ADV7619" << "EDID_MOD" << 13 << 0x5C;
        QTest::newRow("ADV7619 EDID on 4") << "ADV7619" << "EDID" << 4 << 0x6C;
        QTest::newRow("ADV7619 CP on 13") << "ADV7619" << "CP_MOD" << 13 << 0x46;
        QTest::newRow("ADV7842 on 4") << "ADV7842" << "CP" << 4 << 0x00;
        QTest::newRow("ADV7842 CP on 13") << "ADV7842" << "CP" << 13 << 0x44;
        // "SDPIO" also contains "SDP", which alone gives 0x90. The later match has to replace the
        // earlier one to reach 0x94.
        QTest::newRow("ADV7842 SDPIO: last keyword wins") << "ADV7842" << "SDPIO" << 9 << 0x94;
        QTest::newRow("ADV7842 SDP") << "ADV7842" << "SDP" << 9 << 0x90;
        QTest::newRow("ADV7842 AFE") << "ADV7842" << "AFE" << 22 << 0x4C;
        QTest::newRow("ADV7842 VDP") << "ADV7842" << "VDP" << 22 << 0x48;
        QTest::newRow("ADV7842 AVLINK") << "ADV7842" << "AVLINK" << 22 << 0x84;
        QTest::newRow("ADV7842 INFO") << "ADV7842" << "INFO" << 22 << 0x7C;
        QTest::newRow("ADV7842 unknown map") << "ADV7842" << "XYZ" << 13 << 0x00;
        // ADV7842 wins although it stands second in the text. The address proves it: "HDMI" on
        // product 13 is 0x68 for this chip, but 0x00 for ADV7619.
        QTest::newRow("ADV7842 named first decides") << "ADV7619 ADV7842" << "HDMI" << 13 << 0x68;
        QTest::newRow("CS42L52 any map") << "CS42L52" << "whatever" << 4 << 0x94;
        QTest::newRow("CS42L52 no map") << "CS42L52" << "" << 13 << 0x94;
        QTest::newRow("case matters") << "adv7619" << "HDMI" << 4 << 0x00;
        QTest::newRow("no chip") << "FX3" << "HDMI" << 4 << 0x00;
    }

    void rowAddresses()
    {
        QFETCH(QString, deviceName);
        QFETCH(QString, registerName);
        QFETCH(int, product);
        QFETCH(int, address);
        // Runs both steps as a CSV row does, name to chip and chip to address. The cast gives
        // QCOMPARE two operands of the column's type.
        QCOMPARE(int(i2cRowMapAddress(i2cChipOfRow(deviceName), product, registerName)), address);
    }

    // Each of the first three names puts the losing chip first in the text, so a search that took
    // the leftmost match would fail them. The order of precedence is ADV7842, ADV7619, CS42L52,
    // CUSTOM.
    void rowChips_data()
    {
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<I2cChip>("chip");
        QTest::newRow("ADV7842 before ADV7619") << "ADV7619+ADV7842" << I2cChip::Adv7842;
        QTest::newRow("ADV7619 before CS42L52") << "CS42L52/ADV7619" << I2cChip::Adv7619;
        QTest::newRow("CS42L52 before CUSTOM") << "CUSTOM CS42L52" << I2cChip::Cs42l52;
        QTest::newRow("CUSTOM") << "MY_CUSTOM_CHIP" << I2cChip::Custom;
        QTest::newRow("Custom is not CUSTOM") << "Custom" << I2cChip::None;
        QTest::newRow("none") << "FX3" << I2cChip::None;
    }

    void rowChips()
    {
        QFETCH(QString, deviceName);
        QFETCH(I2cChip, chip);
        QCOMPARE(i2cChipOfRow(deviceName), chip);
    }

    // The Admin tab: chip and map by their exact names.
    void namedAddresses_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("map");
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("address");

        // The exact name "HDMI" finds 0x7A on product 13 here, while the CSV lookup gives 0x00 for
        // the same pair. The two lookups have separate names for the maps and can't be swapped.
        QTest::newRow("ADV7619 HDMI on 13") << "ADV7619" << "HDMI" << 13 << 0x7A;
        QTest::newRow("ADV7619 HDMI on 4") << "ADV7619" << "HDMI" << 4 << 0x68;
        QTest::newRow("ADV7619 Infoframe on 20") << "ADV7619" << "Infoframe" << 20 << 0x7D;
        QTest::newRow("ADV7619 IO on 4") << "ADV7619" << "IO" << 4 << 0x98;
        QTest::newRow("ADV7619 has no SDP") << "ADV7619" << "SDP" << 13 << 0x00;
        QTest::newRow("ADV7842 on 4") << "ADV7842" << "IO" << 4 << 0x00;
        QTest::newRow("ADV7842 CP on 14") << "ADV7842" << "CP" << 14 << 0x44;
        QTest::newRow("ADV7842 SDPIO on 14") << "ADV7842" << "SDPIO" << 14 << 0x94;
        QTest::newRow("ADV7842 Infoframe") << "ADV7842" << "Infoframe" << 15 << 0x7C;
        // "INFO" is a keyword of the CSV rows; this lookup knows the map as "Infoframe" and gives
        // 0x00 for the short form.
        QTest::newRow("map names are exact") << "ADV7842" << "INFO" << 15 << 0x00;
        QTest::newRow("map names are case-sensitive") << "ADV7619" << "hdmi" << 4 << 0x00;
        QTest::newRow("CS42L52 whatever the map") << "CS42L52" << "nothing" << 4 << 0x94;
        QTest::newRow("other chip text") << "ADV7611" << "IO" << 4 << 0x00;
    }

    void namedAddresses()
    {
        QFETCH(QString, chip);
        QFETCH(QString, map);
        QFETCH(int, product);
        QFETCH(int, address);
        // An unknown chip such as "ADV7611" passes through i2cChipByName without an error and
        // comes out as address 0x00, the same result as an unknown map.
        QCOMPARE(int(i2cNamedMapAddress(i2cChipByName(chip), product, map)), address);
    }
};

// Nothing here needs a widget or a display, so the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(RegisterEntriesTest)
#include "tst_registerentries.moc"
