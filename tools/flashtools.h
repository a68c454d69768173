#pragma once
// The administrator's flash tools on one device, without their dialogs: program, verify and
// erase one flash area, dump the whole flash into a file, and send the device back to its USB
// boot mode. Each returns what the user is to be told; the window asks for the files, holds the
// device-operation guard and shows the outcome. Each job holds the device's operation mark: on a
// device that an update, a bulk worker or a recovery holds it is refused with nothing sent.
#include "tools/tooloutcome.h"
#include "update/quorvexupdatepackage.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QUORVEXDevice;

namespace FlashTools {

enum class Area { UsbController, VideoProcessor, Mjpeg, Edid };

using Outcome = ToolOutcome;

enum class Use { Program, Verify };

// The most a file chosen for an area may hold: the largest such area on any hardware (the
// device operation then checks the device's own area), and for programming an EDID the one
// size it may have.
qint64 fileLimit(Area area, Use use);

// A chosen file read as the package files are: a regular file of its own (no link, no FIFO, no
// device), opened without blocking, its size checked before a byte is read.
struct FileRead {
    PackageFileResult result = PackageFileResult::Unreadable;
    QString problem; // e.g. "zero is not a regular file"; empty once read
    explicit operator bool() const { return result == PackageFileResult::Read; }
};
FileRead readFile(const QString& path, qint64 maxSize, QByteArray& data);

// Reads the file chosen for a tool on area into data; what to tell the user when it is
// refused. A file that is missing or cannot be opened gets the tool's own read-error text (an
// empty one: the verify tools only show the error icon); one refused for what it is says so.
std::optional<Outcome> readToolFile(const QString& path, Area area, Use use, const QString& readError, QByteArray& data);

// Programs the image and tells how long the device operation took (erase and write). An EDID
// must be exactly 256 bytes: anything else is refused before the device is touched.
//
// The MJPEG tools first read the hardware code: the MJPEG area does not exist on the products
// whose main image reaches over it nor on a flash too small for it, and is refused on hardware
// code 0x08 except on products 24 and 31. There all three MJPEG tools stop before anything else
// is sent, since writing or erasing there would hit the main video-processor image.
Outcome program(QUORVEXDevice& device, Area area, const QByteArray& image);
// Reads back as many bytes as the file holds from the start of the area's data and compares.
Outcome verify(QUORVEXDevice& device, Area area, const QByteArray& file);
// Erases the area only.
Outcome erase(QUORVEXDevice& device, Area area);
// Reads the whole flash and writes it to path in one step (the file either holds the whole
// dump or keeps what it held).
Outcome dump(QUORVEXDevice& device, const QString& path);
// Erases the USB controller's first sector and resets the device, so that it comes back in the
// chip's USB boot mode; products without that chip (28, 30, 32) are left alone. True when the
// sector was erased. The reset follows either way: a device whose erase was refused comes back
// as it was.
bool forceUsbBootMode(QUORVEXDevice& device);

// The texts of the tools, as the user reads them.
namespace Text {
inline constexpr const char* programmingDone = "Programming done in %1 ms.";
inline constexpr const char* badBinary = "Bad binary file. Programming failed.";
inline constexpr const char* programmingFailed = "Programming failed.";
inline constexpr const char* doesNotFit = "Programming failed. Firmware does not fit the device.";
inline constexpr const char* badEdidSize = "Bad EDID file size.";
inline constexpr const char* edidDone = "Programming done. Reset device for new EDID to take effect.";
inline constexpr const char* eraseDone = "Erase done.";
inline constexpr const char* eraseFailed = "Erase failed.";
inline constexpr const char* verifyDone = "Verify done.";
inline constexpr const char* verifyFailed = "Verify failed. Address 0x%1: Data from EEPROM 0x%2 != Data from file 0x%3";
inline constexpr const char* readingFlashDone = "Reading flash done.";
inline constexpr const char* readingFlashFailed = "Reading flash failed.";
inline constexpr const char* savingFlashFailed = "Saving flash file failed.";
} // namespace Text

} // namespace FlashTools
