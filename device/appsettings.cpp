#include "device/appsettings.h"

#include <QSettings>

namespace AppSettings {
namespace {

uint16_t readVendorId(const char* key, uint16_t fallback)
{
    bool ok = false;
    const QString text = value(QString::fromLatin1(key)).toString().trimmed();
    const uint id = text.toUInt(&ok, 0);
    return ok && id <= 0xFFFF ? static_cast<uint16_t>(id) : fallback;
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
