/*
 * Finds the product row whose prefix a serial number starts with, picks the factory image name and
 * generator from the kind of prefix that matched, and then checks the format. The format check
 * comes last because it depends on the product id found.
 */
#include "device/serialnumbers.h"

namespace {

bool startsWithPrefix(const QString& serial, const QString& prefix) { return !prefix.isEmpty() && serial.startsWith(prefix); }

// The length is checked first, as the fixed positions below rely on it. "BML4170123" passes for id
// 4: L is an allowed letter, 4 a digit, 17 lies within 1 to 52, and 0123 are digits.
bool formatIsValid(const QString& serial, int productId)
{
    if (serial.size() != 10)
        return false;
    const QChar kind = serial.at(2);
    if (productId == 28 || productId == 30 || productId == 32) {
        if (kind != QLatin1Char('X') && kind != QLatin1Char('O'))
            return false;
    } else if (!QStringLiteral("DLMS").contains(kind)) {
        return false;
    }
    if (!serial.at(3).isDigit())
        return false;
    bool ok = false;
    const int week = serial.mid(4, 2).toInt(&ok, 10);
    if (!ok || week < 1 || week > 52)
        return false;
    for (int i = 6; i < 10; ++i)
        if (!serial.at(i).isDigit())
            return false;
    return true;
}

} // namespace

SerialNumberInfos getSerialNumberInfos(QString serialNumber)
{
    SerialNumberInfos infos;
    if (serialNumber.isEmpty())
        return infos;

    for (const QUORVEXProduct& row : QUORVEXProductListFX3) {
        // Prefixes 3 and 4 must be tested first: "BML4170123" also starts with BM, and would
        // otherwise get factory_image.bin instead of factory_image_s7.bin.
        const bool s7 = startsWithPrefix(serialNumber, row.serialPrefix3) || startsWithPrefix(serialNumber, row.serialPrefix4);
        if (!s7 && !startsWithPrefix(serialNumber, row.serialPrefix1) && !startsWithPrefix(serialNumber, row.serialPrefix2))
            continue;
        infos.product = row;
        infos.found = true;
        if (s7) {
            infos.singleBinGenerator = row.singleBinGeneratorS7;
            infos.singleBinFileName = QStringLiteral("factory_image_s7.bin");
        } else {
            infos.singleBinGenerator = row.singleBinGenerator;
            infos.singleBinFileName = QStringLiteral("factory_image.bin");
        }
        break;
    }

    // This loop also runs after a match above and would replace the product but not the generator,
    // so prefixes here must not overlap those of the FX3 table.
    for (const QUORVEXProduct& row : QUORVEXProductListNonFx3) {
        if (startsWithPrefix(serialNumber, row.serialPrefix1) || startsWithPrefix(serialNumber, row.serialPrefix2)) {
            infos.product = row;
            infos.found = true;
            break;
        }
    }

    if (infos.found)
        infos.valid = formatIsValid(serialNumber, infos.product.productId);
    return infos;
}
