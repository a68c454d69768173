#include "device/appsettings.h"

#include "device/regularfile.h"

#include <QSettings>
#include <QStandardPaths>

#include <utility>

namespace AppSettings {
namespace {

constexpr const char* kMakerVendorIdKey = "usb/makerVendorId";
constexpr const char* kOemVendorIdKey = "usb/oemVendorId";

// The id set, or the fallback; why a value that is set was not taken goes to refusal, or
// without one to the warnings.
uint16_t readVendorId(const char* key, uint16_t fallback, QString* refusal = nullptr)
{
    const QVariant setting = value(QString::fromLatin1(key));
    if (!setting.isValid())
        return fallback;
    bool ok = false;
    const QString text = setting.toString().trimmed();
    const uint id = text.toUInt(&ok, 0);
    // hidapi reads vendor id 0 as "any vendor": every HID device would pass for the maker's.
    if (!ok || id == 0 || id > 0xFFFF) {
        const QString why = QStringLiteral("Setting %1=\"%2\" is not a USB vendor id; using 0x%3")
                                .arg(QLatin1String(key), text, QStringLiteral("%1").arg(fallback, 4, 16, QLatin1Char('0')).toUpper());
        if (refusal)
            *refusal = why;
        else
            qWarning("%s", qPrintable(why));
        return fallback;
    }
    return static_cast<uint16_t>(id);
}

} // namespace

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + QLatin1String(kOrganization)
        + QLatin1Char('/') + QLatin1String(kApplication) + QStringLiteral(".conf");
}

QString fileRefusal() { return quorvex::refusalOfPath(filePath()); }

QStringList refusals()
{
    QStringList lines;
    const QString file = fileRefusal();
    if (!file.isEmpty())
        lines << QStringLiteral("Settings file \"%1\" refused: %2; the defaults are used and nothing is written to it").arg(filePath(), file);
    for (const auto& [key, fallback] : {std::pair{kMakerVendorIdKey, kDefaultMakerVendorId}, std::pair{kOemVendorIdKey, kDefaultOemVendorId}}) {
        QString refusal;
        readVendorId(key, fallback, &refusal);
        if (!refusal.isEmpty())
            lines << refusal;
    }
    return lines;
}

uint16_t makerVendorId()
{
    static const uint16_t id = readVendorId(kMakerVendorIdKey, kDefaultMakerVendorId);
    return id;
}

uint16_t oemVendorId()
{
    static const uint16_t id = readVendorId(kOemVendorIdKey, kDefaultOemVendorId);
    return id;
}

QVariant value(const QString& key, const QVariant& defaultValue)
{
    // QSettings opens the file itself, blocking on a FIFO: it is looked at first.
    if (!fileRefusal().isEmpty())
        return defaultValue;
    QSettings settings(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
    return settings.value(key, defaultValue);
}

void setValue(const QString& key, const QVariant& v)
{
    // QSettings would replace whatever is there by a file of its own.
    if (!fileRefusal().isEmpty())
        return;
    QSettings settings(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
    settings.setValue(key, v);
}

} // namespace AppSettings
