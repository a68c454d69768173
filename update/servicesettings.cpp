/*
 * Builds the URLs, credentials, time limits and camera key records of the update service from
 * stored settings and secrets. Settings that can be wrong pass through helpers returning a
 * Checked: the value to use, plus a line of text when the stored one was turned down. The
 * accessors hand out only the value, while refusals() runs the same helpers again and gathers the
 * text. This code caches nothing, so a call asks the stores afresh and no order of calls is
 * needed.
 */
#include "update/servicesettings.h"

#include "device/appsettings.h"
#include "device/regularfile.h"
#include "device/secretstore.h"

#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace ServiceSettings {
namespace {

using AppSettings::Checked;

QString key(const char* name) { return QString::fromLatin1(name); }

// The parameter hides the key() helper inside this body, hence the direct conversion.
QString secret(const char* key, const char* fallback = "")
{
    return SecretStore::value(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

// For settings taken without a check: a value of nothing but spaces comes out empty, and no
// refusal is ever reported.
QString text(const char* name, const char* fallback)
{
    return AppSettings::value(key(name), QString::fromLatin1(fallback)).toString().trimmed();
}

// Time-outs of a transfer: long enough for any peer, short enough that none holds a transfer.
constexpr long kMaxSeconds = 3600;

Checked<long> seconds(const char* name, long fallback) { return AppSettings::number(key(name), fallback, 1, kMaxSeconds); }

Checked<long> lowSpeedLimit()
{
    // The upper bound is 1 GiB, 1073741824, which still fits a long of 32 bits.
    return AppSettings::number(key(Key::lowSpeedLimitBytesPerSecond), 1024, 1, 1024L * 1024 * 1024);
}

// Port 0 stands for "none to show": authority() then leaves the port out of the URL.
Checked<int> servicePort(const char* name)
{
    return AppSettings::port(key(name), 0, QStringLiteral("using the protocol's standard port"));
}

Checked<QString> hostSetting(const char* name, const char* fallback)
{
    return AppSettings::host(key(name), QString::fromLatin1(fallback));
}

// The default of each host: placeholders for the maker's own hosts.
constexpr const char* kFirmwareServerHost = "ftp.quorvex.example";
constexpr const char* kDocumentLibraryHost = "quorvex.sharepoint.example";
constexpr const char* kTokenServiceHost = "accounts.accesscontrol.windows.net";
constexpr const char* kCameraUpdateUrlHttps = "https://169.254.10.10/update";
constexpr const char* kCameraUpdateUrlHttp = "http://169.254.10.10/update";

// host, or host:port when a port is configured (an IPv6 address in brackets)
QString authority(const QString& host, const char* portKey)
{
    // A colon is taken as the sign of an IPv6 address, whose own colons would otherwise run into
    // the port's. With port 8443, "fe80::1" gives "[fe80::1]:8443"; with port 0 it gives
    // "[fe80::1]".
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    const int port = servicePort(portKey).value;
    return port > 0 ? QStringLiteral("%1:%2").arg(shown).arg(port) : shown;
}

// A URL of the scheme given, with a host.
Checked<QString> urlSetting(const char* name, const char* fallback, const QString& scheme)
{
    // The fallback is in place from the start, so both an unset and a refused setting leave with a
    // usable URL; only the refused one also carries a line.
    Checked<QString> checked{QString::fromLatin1(fallback), {}};
    // Kept as a QVariant to tell an unset key from one set to an empty text: the first returns
    // quietly, the second fails the URL check below and is reported.
    const QVariant setting = AppSettings::value(key(name));
    if (!setting.isValid())
        return checked;
    const QString value = setting.toString().trimmed();
    const QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && url.scheme().toLower() == scheme && AppSettings::isHostName(url.host()))
        checked.value = value;
    else
        checked.refusal = AppSettings::refusalLine(key(name), value, QStringLiteral("not an %1 URL with a host").arg(scheme),
                                                   QStringLiteral("using \"%1\"").arg(QLatin1String(fallback)));
    return checked;
}

// Curl reads the bundle itself: a FIFO would hold the transfer's thread, and a file that is not
// there would fail every transfer with a message about certificates.
Checked<QString> caBundleSetting()
{
    // The value stays empty unless the file opens, and empty means the system's CAs to the caller.
    Checked<QString> checked;
    const QString path = text(Key::caBundle, "");
    if (path.isEmpty())
        return checked;
    // Opened only to prove that it can be; the path is what is handed on. The descriptor belongs
    // to this function, and as each call opens the file anew, one left open would leak every time.
    const quorvex::OpenedFile opened = quorvex::openRegularFile(path, O_RDONLY, 0, quorvex::Links::Follow);
    if (opened.fd >= 0) {
        ::close(opened.fd);
        checked.value = path;
        return checked;
    }
    const QString why = opened.absent ? QStringLiteral("no such file") : opened.refusal;
    checked.refusal = AppSettings::refusalLine(key(Key::caBundle), path, QStringLiteral("%1, not a file of CAs").arg(why),
                                               QStringLiteral("using the system's CAs"));
    return checked;
}

} // namespace

QString firmwareServerHost() { return hostSetting(Key::firmwareServerHost, kFirmwareServerHost).value; }

QString firmwareServerUrl()
{
    return QStringLiteral("ftp://") + authority(firmwareServerHost(), Key::firmwareServerPort);
}

QString firmwareServerUser() { return secret(Key::firmwareServerUser); }
QString firmwareServerPassword() { return secret(Key::firmwareServerPassword); }

QString documentLibraryHost() { return hostSetting(Key::documentLibraryHost, kDocumentLibraryHost).value; }

QString documentLibraryApiUrl()
{
    return QStringLiteral("https://%1/sites/Production/_api/web")
        .arg(authority(documentLibraryHost(), Key::documentLibraryPort));
}

QString tokenServiceHost() { return hostSetting(Key::tokenServiceHost, kTokenServiceHost).value; }

QString tokenServiceUrl()
{
    // Both places are filled by one arg() call, so a "%2" inside the first text is not taken for a
    // place marker.
    return QStringLiteral("https://%1/%2/tokens/OAuth/2/")
        .arg(authority(tokenServiceHost(), Key::tokenServicePort), sharepointTenantId());
}

QString sharepointTenantId() { return text(Key::sharepointTenantId, "00000000-0000-0000-0000-000000000000"); }
QString sharepointClientId() { return text(Key::sharepointClientId, "00000000-0000-0000-0000-000000000000"); }
QString sharepointClientSecret() { return secret(Key::sharepointClientSecret); }
QString sharepointSessionCookie() { return secret(Key::sharepointSessionCookie); }

QString caBundle() { return caBundleSetting().value; }
long connectTimeoutSeconds() { return seconds(Key::connectTimeoutSeconds, 30).value; }
long lowSpeedLimitBytesPerSecond() { return lowSpeedLimit().value; }
long lowSpeedTimeSeconds() { return seconds(Key::lowSpeedTimeSeconds, 30).value; }
long requestDeadlineSeconds() { return seconds(Key::requestDeadlineSeconds, 30).value; }
long transferDeadlineSeconds() { return seconds(Key::transferDeadlineSeconds, 1800).value; }

QString cameraUpdateUrl(bool https)
{
    return https ? urlSetting(Key::cameraUpdateUrlHttps, kCameraUpdateUrlHttps, QStringLiteral("https")).value
                 : urlSetting(Key::cameraUpdateUrlHttp, kCameraUpdateUrlHttp, QStringLiteral("http")).value;
}

// The fallbacks here repeat those of the accessors: changing the 30 in connectTimeoutSeconds()
// alone would make this check report a different default from the one in use. A new checked
// setting needs an entry here too, or its refusal goes unseen.
QStringList refusals()
{
    const QString lines[] = {
        hostSetting(Key::firmwareServerHost, kFirmwareServerHost).refusal,
        servicePort(Key::firmwareServerPort).refusal,
        hostSetting(Key::documentLibraryHost, kDocumentLibraryHost).refusal,
        servicePort(Key::documentLibraryPort).refusal,
        hostSetting(Key::tokenServiceHost, kTokenServiceHost).refusal,
        servicePort(Key::tokenServicePort).refusal,
        caBundleSetting().refusal,
        seconds(Key::connectTimeoutSeconds, 30).refusal,
        lowSpeedLimit().refusal,
        seconds(Key::lowSpeedTimeSeconds, 30).refusal,
        seconds(Key::requestDeadlineSeconds, 30).refusal,
        seconds(Key::transferDeadlineSeconds, 1800).refusal,
        urlSetting(Key::cameraUpdateUrlHttps, kCameraUpdateUrlHttps, QStringLiteral("https")).refusal,
        urlSetting(Key::cameraUpdateUrlHttp, kCameraUpdateUrlHttp, QStringLiteral("http")).refusal,
    };
    QStringList refused;
    for (const QString& line : lines)
        if (!line.isEmpty())
            refused << line;
    return refused;
}

QString cameraUpdatePassword() { return secret(Key::cameraUpdatePassword, "zorbe"); }

namespace {
// A serial number is device data: encoded so that it can only name one key of the group.
QString pinKeyName(const QString& serial)
{
    // Serial "A/1" gives "camera/pinnedKeys/A%2F1"; unencoded, its slash would open a further
    // level below the group.
    return QStringLiteral("%1/%2").arg(QLatin1String(Key::cameraPinnedKeys),
                                       QString::fromLatin1(QUrl::toPercentEncoding(serial)));
}
} // namespace

QString cameraPinnedKey(const QString& serial)
{
    // Without this, cameras that report no serial number would all share one record.
    if (serial.isEmpty())
        return {};
    return AppSettings::value(pinKeyName(serial)).toString();
}

// Replaces an earlier record for the same serial; an empty serial is dropped silently, matching
// the read above.
void setCameraPinnedKey(const QString& serial, const QString& key)
{
    if (!serial.isEmpty())
        AppSettings::setValue(pinKeyName(serial), key);
}

} // namespace ServiceSettings
