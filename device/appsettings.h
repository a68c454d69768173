#pragma once
// Settings read at run time: the maker's and the OEM's USB vendor ids and the service
// endpoints. Kept in the Qt settings of the organisation "QUORVEX", application
// "QUORVEX Control App"; secrets never live here (see device/secretstore.h where present).
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstdint>
#include <optional>

namespace AppSettings {

inline constexpr const char* kOrganization = "QUORVEX";
inline constexpr const char* kApplication = "QUORVEX Control App";

// Placeholder defaults until the maker's real ids are configured (README).
inline constexpr uint16_t kDefaultMakerVendorId = 0xFFFF;
inline constexpr uint16_t kDefaultOemVendorId = 0xFFFE;

// Read once on first use and kept for the run.
uint16_t makerVendorId();
uint16_t oemVendorId();

// Any setting, with its default when unset (or when the settings file is refused).
QVariant value(const QString& key, const QVariant& defaultValue = {});
// Nothing is written while the settings file is refused.
void setValue(const QString& key, const QVariant& value);

// The user's settings file, where QSettings keeps the settings above.
QString filePath();
// The settings file is a few hundred bytes; a larger one is not read at all.
inline constexpr qint64 kMaxFileBytes = 1024 * 1024;
// Empty while the settings file may be used: a regular file of at most kMaxFileBytes (also
// through a symbolic link, as dotfile managers make them; what is written then goes to the file
// the link names), or none yet. Else why not (a FIFO, a directory, a link to something else or
// to nothing, a file we may not read, a larger one): the settings are then never opened, their
// defaults are used and nothing is written over what is there.
QString fileRefusal();

// The maker's block of MAC addresses: four bytes, written "02:00:00:00". It belongs to the
// maker, so there is no default: unset or refused, nothing.
std::optional<std::array<uint8_t, 4>> macAddressPrefix();

// One log line for each setting refused, naming it, its value and what is used instead: the
// settings file itself, the vendor ids and the MAC prefix.
QStringList refusals();

// Settings read by a rule. A value that is set but breaks the rule is refused: the fallback is
// used, and `refusal` holds the log line that says so (empty when the value was taken or
// nothing was set).
template <typename T>
struct Checked {
    T value{};
    QString refusal;
};

// "Setting <key>="<value>" refused: <why>; <instead>", the value made printable.
QString refusalLine(const QString& key, const QString& value, const QString& why, const QString& instead);
// A whole number from minimum to maximum.
Checked<long> number(const QString& key, long fallback, long minimum, long maximum);
// A TCP port from 1 to 65535; `instead` says what the fallback means.
Checked<int> port(const QString& key, int fallback, const QString& instead);
// A host name or an IP address (isHostName).
Checked<QString> host(const QString& key, const QString& fallback);
// An IPv4 or IPv6 address, or a DNS name: dot-separated labels of letters, digits and '-'
// (not at either end), each of at most 63 characters, 253 in all.
bool isHostName(const QString& text);

} // namespace AppSettings
