#include "device/appsettings.h"

#include <QSettings>

namespace AppSettings {
namespace {

uint16_t readVendorId(const char* key, uint16_t fallback)
{
    const QVariant setting = value(QString::fromLatin1(key));
    if (!setting.isValid())
        return fallback;
    bool ok = false;
    const QString text = setting.toString().trimmed();
    const uint id = text.toUInt(&ok, 0);
    // hidapi reads vendor id 0 as "any vendor": every HID device would pass for the maker's.
    if (!ok || id == 0 || id > 0xFFFF) {
        qWarning("Setting %s=\"%s\" is not a USB vendor id; using 0x%04X", key, qPrintable(text), unsigned(fallback));
        return fallback;
    }
    return static_cast<uint16_t>(id);
}

} // namespace

uint16_t makerVendorId()
{
    static const uint16_t id = readVendorId("usb/makerVendorId", kDefaultMakerVendorId);
    return id;
}

uint16_t oemVendorId()
{
    static const uint16_t id = readVendorId("usb/oemVendorId", kDefaultOemVendorId);
    return id;
}

QVariant value(const QString& key, const QVariant& defaultValue)
{
    QSettings settings(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
    return settings.value(key, defaultValue);
}

void setValue(const QString& key, const QVariant& v)
{
    QSettings settings(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
    settings.setValue(key, v);
}

} // namespace AppSettings
