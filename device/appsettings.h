#pragma once
// Settings read at run time: the maker's and the OEM's USB vendor ids and the service
// endpoints. Kept in the Qt settings of the organisation "QUORVEX", application
// "QUORVEX Control App"; secrets never live here (see device/secretstore.h where present).
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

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
// Empty while the settings file may be used: a regular file, or none yet. Else why not (a
// FIFO, a directory, a link, a file we may not read): the settings are then never opened,
// their defaults are used and nothing is written over what is there.
QString fileRefusal();

// One log line for each setting refused, naming it, its value and what is used instead: the
// settings file itself and the vendor ids.
QStringList refusals();

} // namespace AppSettings
