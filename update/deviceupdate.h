#pragma once
// The per-device update (QUORVEXDeviceManager::performUpdate, update/deviceupdate.cpp): the
// checks its flash road makes before the device is touched, and the write guard the device
// firmware expects before it is programmed.
#include "update/updatedecisions.h"

#include <QString>

#include <cstdint>
#include <optional>

class QUORVEXUpdatePackage;

namespace DeviceUpdate {

// The guard register and its value belong to the device firmware, so they are settings
// without a default.
inline constexpr const char* kWriteGuardRegisterKey = "update/writeGuardRegister";
inline constexpr const char* kWriteGuardValueKey = "update/writeGuardValue";

struct WriteGuard {
    uint8_t reg = 0;
    uint8_t value = 0;
};

// The configured guard. Nothing when either setting is unset or not a number from 0 to 255, or
// when the register is one the register map gives another meaning (writing it would change
// the device); a log line then says why.
std::optional<WriteGuard> writeGuard();
// The log line for a guard that is set but refused (not numbers from 0 to 255, or a register
// with another meaning), naming the setting, its value and what is done instead; empty when
// the guard is unset or taken. Judged at start-up.
QString writeGuardRefusal();

// Whether a write to this USB-controller register already means something to the device.
bool registerHasMeaning(int reg);

// Why the images chosen for the flash road must not be written, in words for the status line;
// empty when every chosen image is present, non-empty, matches its SHA-256 when the package
// gives one, and fits its flash area on this hardware code and product.
QString checkChosenImages(const QUORVEXUpdatePackage& package, const FlashImageChoice& choice, int hardwareCode,
                          int productId);

// Whether the file at path matches the package's checksum for it (true when the package gives
// none); the file is read in pieces.
bool fileMatchesChecksum(const QString& path, const QString& checksumType, const QString& checksum);

} // namespace DeviceUpdate
