#pragma once
// The administrator's identity, module and download tools on one device, without their
// dialogs: the serial number's identity record, its erase, stopping the video processor's
// configuration download, and the check whether a streaming appliance's board runs from its SD
// card.
#include "tools/tooloutcome.h"

#include <QString>

#include <optional>

class QUORVEXDevice;
class QUORVEXDeviceManager;
class QUORVEXUpdatePackage;

namespace ModuleTools {

// Writes the identity record for the serial the user typed (upper-cased first) and resets the
// device once the record is written. The record carries the product id of the product the
// serial belongs to, whichever device it is written into. Nothing to tell when the record was
// written (the device restarts); a serial of no product, a malformed one and a refused write
// each have their text, and then the device is not reset.
std::optional<ToolOutcome> programSerialNumber(QUORVEXDevice& device, const QString& typed);

// Overwrites the identity record with 0xFF bytes where the record writer puts it for that
// product: two 16-byte writes at 0xA0 (each tried up to 3 times, 250 ms apart) for the
// USB-controller products that have a record, one 32-byte write at 0x50 for the switch and the
// cameras. Other products have no record: nothing is written and a log line says so. True when
// every write went through.
bool eraseIdentityRecord(QUORVEXDevice& device, int productId);

// Re-enumerates and writes 1 into USB-controller register 4 of the current device, up to
// `attempts` times one directly after the other, until a write goes through. Returns the
// attempt that succeeded (1 for the first), 0 when none did.
int stopVideoProcessorDownload(QUORVEXDeviceManager& manager, int attempts = 100);

// Asks the board's console for "ls" up to 10 times, 100 ms between question and answer; true
// at the first answer that lists "install_yocto" (the board then runs from its SD card).
bool boardRunsFromSdCard(QUORVEXDevice& device);

// Why the package cannot install the streaming application (empty when it can): it names no
// STREAMERAPP file, or one of the files the board takes (EDID, STREAMERAPP, SCRIPT) is named
// but could not be read. An install with nothing to send would otherwise reboot the board and
// report success.
QString applicationPackageProblem(const QUORVEXUpdatePackage& package);

namespace Text {
inline constexpr const char* serialNotFound = "serial number is invalid.";
inline constexpr const char* serialMalformed = "serial number is invalid";
inline constexpr const char* serialNotWritten = "Writing the serial number failed. The device was not reset.";
inline constexpr const char* downloadStopped = "Video processor download stopped.";
inline constexpr const char* downloadNotStopped = "Video processor download cannot be stopped.";
} // namespace Text

} // namespace ModuleTools
