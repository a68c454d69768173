#include "device/appsettings.h"

#include "device/regularfile.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace AppSettings {
namespace {

constexpr const char* kMakerVendorIdKey = "usb/makerVendorId";
constexpr const char* kOemVendorIdKey = "usb/oemVendorId";
constexpr const char* kMacAddressPrefixKey = "device/macAddressPrefix";

// The text of a setting that is set; nothing when it is not.
std::optional<QString> setText(const QString& key)
{
    const QVariant setting = value(key);
    if (!setting.isValid())
        return std::nullopt;
    return setting.toString().trimmed();
}

// The value `take` makes of the setting's text, or the fallback: unset, or refused (take gives
// nothing) with the line that names why and what is used instead.
template <typename T, typename Take>
Checked<T> checkedText(const QString& key, T fallback, Take take, const QString& why, const QString& instead)
{
    Checked<T> checked{std::move(fallback), {}};
    const std::optional<QString> text = setText(key);
    if (!text)
        return checked;
    if (std::optional<T> taken = take(*text))
        checked.value = std::move(*taken);
    else
        checked.refusal = refusalLine(key, *text, why, instead);
    return checked;
}

using MacPrefix = std::optional<std::array<uint8_t, 4>>;

// Unset or refused, no prefix at all.
Checked<MacPrefix> checkedMacAddressPrefix()
{
    return checkedText<MacPrefix>(
        QLatin1String(kMacAddressPrefixKey), std::nullopt,
        [](const QString& text) -> std::optional<MacPrefix> {
            static const QRegularExpression form(
                QStringLiteral("^([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2})$"));
            const QRegularExpressionMatch match = form.match(text);
            if (!match.hasMatch())
                return std::nullopt;
            std::array<uint8_t, 4> prefix{};
            for (int i = 0; i < 4; ++i)
                prefix[size_t(i)] = static_cast<uint8_t>(match.captured(i + 1).toUInt(nullptr, 16));
            return MacPrefix(prefix);
        },
        QStringLiteral("not four bytes written like 02:00:00:00"), QStringLiteral("\"Set MAC Address\" writes nothing"));
}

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

QString fileRefusal()
{
    const quorvex::OpenedFile opened = quorvex::openRegularFile(filePath(), O_RDONLY, 0, quorvex::Links::Follow);
    if (opened.fd < 0)
        return opened.refusal;
    // QSettings reads the whole file into memory: a file of gigabytes would hold the start for
    // a minute and take gigabytes.
    struct stat status {};
    QString refusal;
    if (::fstat(opened.fd, &status) == 0 && status.st_size > kMaxFileBytes)
        refusal = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
    ::close(opened.fd);
    return refusal;
}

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
    if (const QString mac = checkedMacAddressPrefix().refusal; !mac.isEmpty())
        lines << mac;
    return lines;
}

std::optional<std::array<uint8_t, 4>> macAddressPrefix() { return checkedMacAddressPrefix().value; }

QString refusalLine(const QString& key, const QString& value, const QString& why, const QString& instead)
{
    // A value is the user's text: one line of it, and not the whole of a long one.
    constexpr qsizetype kShown = 200;
    QString shown;
    for (const QChar c : value.left(kShown))
        shown += c.isPrint() ? c : QLatin1Char('?');
    if (value.size() > kShown)
        shown += QStringLiteral("...");
    return QStringLiteral("Setting %1=\"%2\" refused: %3; %4").arg(key, shown, why, instead);
}

Checked<long> number(const QString& key, long fallback, long minimum, long maximum)
{
    return checkedText<long>(
        key, fallback,
        [&](const QString& text) -> std::optional<long> {
            bool ok = false;
            const long v = text.toLong(&ok);
            return ok && v >= minimum && v <= maximum ? std::optional<long>(v) : std::nullopt;
        },
        QStringLiteral("not a whole number from %1 to %2").arg(minimum).arg(maximum), QStringLiteral("using %1").arg(fallback));
}

Checked<int> port(const QString& key, int fallback, const QString& instead)
{
    return checkedText<int>(
        key, fallback,
        [](const QString& text) -> std::optional<int> {
            bool ok = false;
            const uint v = text.toUInt(&ok);
            return ok && v >= 1 && v <= 65535 ? std::optional<int>(int(v)) : std::nullopt;
        },
        QStringLiteral("not a port from 1 to 65535"), instead);
}

Checked<QString> host(const QString& key, const QString& fallback)
{
    return checkedText<QString>(
        key, fallback, [](const QString& text) { return isHostName(text) ? std::optional<QString>(text) : std::nullopt; },
        QStringLiteral("not a host name or an IP address"), QStringLiteral("using \"%1\"").arg(fallback));
}

bool isHostName(const QString& text)
{
    if (QHostAddress address; address.setAddress(text) && !text.contains(QLatin1Char('%')))
        return true;
    if (text.isEmpty() || text.size() > 253)
        return false;
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    for (const QString& part : text.split(QLatin1Char('.')))
        if (!label.match(part).hasMatch())
            return false;
    return true;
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
