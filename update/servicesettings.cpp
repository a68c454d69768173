#include "update/servicesettings.h"

#include "device/appsettings.h"
#include "device/secretstore.h"

#include <QUrl>

namespace ServiceSettings {
namespace {

QString text(const char* key, const char* fallback)
{
    return AppSettings::value(QString::fromLatin1(key), QString::fromLatin1(fallback)).toString().trimmed();
}

long number(const char* key, long fallback, long minimum)
{
    bool ok = false;
    const long v = AppSettings::value(QString::fromLatin1(key)).toString().trimmed().toLong(&ok);
    return ok && v >= minimum ? v : fallback;
}

QString secret(const char* key, const char* fallback = "")
{
    return SecretStore::value(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

// host, or host:port when a port from 1 to 65535 is configured
QString authority(const QString& host, const char* portKey)
{
    const long port = number(portKey, 0, 1);
    return port > 0 && port <= 65535 ? QStringLiteral("%1:%2").arg(host).arg(port) : host;
}

} // namespace

QString firmwareServerHost() { return text(Key::firmwareServerHost, "ftp.quorvex.example"); }

QString firmwareServerUrl()
{
    return QStringLiteral("ftp://") + authority(firmwareServerHost(), Key::firmwareServerPort);
}

QString firmwareServerUser() { return secret(Key::firmwareServerUser); }
QString firmwareServerPassword() { return secret(Key::firmwareServerPassword); }

QString documentLibraryHost() { return text(Key::documentLibraryHost, "quorvex.sharepoint.example"); }

QString documentLibraryApiUrl()
{
    return QStringLiteral("https://%1/sites/Production/_api/web")
        .arg(authority(documentLibraryHost(), Key::documentLibraryPort));
}

QString tokenServiceHost() { return text(Key::tokenServiceHost, "accounts.accesscontrol.windows.net"); }

QString tokenServiceUrl()
{
    return QStringLiteral("https://%1/%2/tokens/OAuth/2/")
        .arg(authority(tokenServiceHost(), Key::tokenServicePort), sharepointTenantId());
}

QString sharepointTenantId() { return text(Key::sharepointTenantId, "00000000-0000-0000-0000-000000000000"); }
QString sharepointClientId() { return text(Key::sharepointClientId, "00000000-0000-0000-0000-000000000000"); }
QString sharepointClientSecret() { return secret(Key::sharepointClientSecret); }
QString sharepointSessionCookie() { return secret(Key::sharepointSessionCookie); }

QString caBundle() { return text(Key::caBundle, ""); }
long connectTimeoutSeconds() { return number(Key::connectTimeoutSeconds, 30, 1); }
long lowSpeedLimitBytesPerSecond() { return number(Key::lowSpeedLimitBytesPerSecond, 1024, 1); }
long lowSpeedTimeSeconds() { return number(Key::lowSpeedTimeSeconds, 30, 1); }
long requestDeadlineSeconds() { return number(Key::requestDeadlineSeconds, 30, 1); }
long transferDeadlineSeconds() { return number(Key::transferDeadlineSeconds, 1800, 1); }

QString cameraUpdateUrl(bool https)
{
    return https ? text(Key::cameraUpdateUrlHttps, "https://169.254.10.10/update")
                 : text(Key::cameraUpdateUrlHttp, "http://169.254.10.10/update");
}

QString cameraUpdatePassword() { return secret(Key::cameraUpdatePassword, "zorbe"); }

namespace {
// A serial number is device data: encoded so that it can only name one key of the group.
QString pinKeyName(const QString& serial)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(Key::cameraPinnedKeys),
                                       QString::fromLatin1(QUrl::toPercentEncoding(serial)));
}
} // namespace

QString cameraPinnedKey(const QString& serial)
{
    if (serial.isEmpty())
        return {};
    return AppSettings::value(pinKeyName(serial)).toString();
}

void setCameraPinnedKey(const QString& serial, const QString& key)
{
    if (!serial.isEmpty())
        AppSettings::setValue(pinKeyName(serial), key);
}

} // namespace ServiceSettings
