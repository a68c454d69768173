#pragma once
// Settings read at run time: the maker's and the OEM's USB vendor ids and the service
// endpoints. Kept in the Qt settings of the organisation "QUORVEX", application
// "QUORVEX Control App"; secrets never live here (see device/secretstore.h where present).
#include <QString>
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

// Any setting, with its default when unset.
QVariant value(const QString& key, const QVariant& defaultValue = {});
void setValue(const QString& key, const QVariant& value);

} // namespace AppSettings
