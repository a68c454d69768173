/*
 * Programs, verifies, erases and dumps device flash, and turns each device result into a text with
 * a status icon. A chosen file first passes readToolFile, which bounds its size through fileLimit
 * and fills the buffer that program or verify then takes. The jobs share one shape: take the
 * operation mark, leave if it was not granted, open the mark's sending scope, then make the device
 * calls, chosen by area where there is one. Nothing is kept between jobs: the mark and the scope
 * are locals, so they end with the function on whichever path it returns.
 */
#include "tools/flashtools.h"

#include "device/flashlayout.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace FlashTools {
namespace {

Outcome ok(const QString& text) { return {text, QLatin1String(kStatusIconOk)}; }
Outcome error(const QString& text) { return {text, QLatin1String(kStatusIconError)}; }
Outcome ok(const char* text) { return ok(QLatin1String(text)); }
Outcome error(const char* text) { return error(QLatin1String(text)); }

// Flushed line by line, so the text shows at once even when stdout is a pipe or a file and would
// otherwise be buffered.
void printLine(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The EDID these tools program: two 128-byte blocks, written without a header.
constexpr qint64 kEdidFileSize = 256;

// Needs both an MJPEG area in the product's flash layout and hardware that does not refuse it. The
// MJPEG branches below rule out a negative hardware code first, then ask this before their device
// call.
bool mjpegAvailable(int hardwareCode, int productId)
{
    return FlashLayout::mjpegArea(hardwareCode, productId).has_value()
        && !FlashLayout::mjpegRefusedByHardware(hardwareCode, productId);
}

// Two lower-case digits, zero-padded: 10 gives "0a". The uint8_t parameter keeps a byte such as
// 0xFF from being sign-extended where char is signed.
QString hexByte(uint8_t value) { return QStringLiteral("%1").arg(uint(value), 2, 16, QLatin1Char('0')); }

// Every tool job holds the device's operation mark: a device that an update, a bulk worker or a
// recovery is programming is refused before the tool sends anything.
QUORVEXDevice::OperationMark markForTool(QUORVEXDevice& device)
{
    return QUORVEXDevice::OperationMark::take(device, QStringLiteral("a flash tool job"));
}

} // namespace

qint64 fileLimit(Area area, Use use)
{
    switch (area) {
    case Area::UsbController:
        return FlashLayout::kUsbCtrlMaxSize;
    case Area::VideoProcessor:
        return FlashLayout::vidProcArea(FlashLayout::kHardwareCodeS7, 0).maxSize;
    case Area::Mjpeg:
        // Relies on the layout having an MJPEG area for this hardware code with product 0, since
        // the optional is dereferenced directly.
        return FlashLayout::mjpegArea(FlashLayout::kHardwareCodeS7, 0)->maxSize;
    case Area::Edid:
        return use == Use::Program ? kEdidFileSize : FlashLayout::kEdidMaxSize;
    }
    return 0;
}

FileRead readFile(const QString& path, qint64 maxSize, QByteArray& data)
{
    const QFileInfo info(path);
    FileRead read;
    read.result = readPackageFile(info.absolutePath(), info.fileName(), maxSize, &data);
    if (read.result == PackageFileResult::LinkOutside)
        read.problem = QStringLiteral("%1 is a symbolic link to a file outside its folder").arg(info.fileName());
    else if (!read)
        read.problem = QStringLiteral("%1 %2").arg(info.fileName(), packageFileProblem(read.result, maxSize));
    return read;
}

// An empty result means success: data is filled and the caller goes on. An Outcome means the tool
// stops and shows it.
std::optional<Outcome> readToolFile(const QString& path, Area area, Use use, const QString& readError, QByteArray& data)
{
    const qint64 limit = fileLimit(area, use);
    const FileRead read = readFile(path, limit, data);
    switch (read.result) {
    case PackageFileResult::Read:
        return std::nullopt;
    case PackageFileResult::Missing:
    case PackageFileResult::Unreadable:
        return Outcome{readError, QLatin1String(kStatusIconError)};
    case PackageFileResult::TooLarge:
        // Its length is not the one an EDID has, whatever it holds.
        if (area == Area::Edid && use == Use::Program)
            return error(Text::badEdidSize);
        // Too large for the other uses takes the general refusal below, with the problem text that
        // readFile built.
        break;
    case PackageFileResult::LinkOutside:
    case PackageFileResult::NotRegularFile:
        break;
    }
    // The log gets the full path, the user's text only the file name. A readError of "Reading
    // failed" gives "Reading failed. Refused the file: ..."; with an empty one the reason stands
    // alone.
    printLine(QStringLiteral("Refused the file %1: %2").arg(path, read.problem));
    const QString because = QStringLiteral("Refused the file: %1").arg(read.problem);
    return error(readError.isEmpty() ? because : QStringLiteral("%1. %2").arg(readError, because));
}

Outcome program(QUORVEXDevice& device, Area area, const QByteArray& image)
{
    const QUORVEXDevice::OperationMark mark = markForTool(device);
    if (!mark)
        return error(device.operationRefusal());
    // Declared after the mark and therefore destroyed before it, so the mark outlives the scope
    // taken from it.
    const quorvex::JobScope sending = mark.sendingScope();
    if (area == Area::Edid && image.size() != 256)
        return error(Text::badEdidSize);

    // Runs across the whole switch, so for MJPEG the reported time includes asking for the
    // hardware code.
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Starts as a failure: an area value that matches no case is not reported as success.
    int result = -1;
    switch (area) {
    case Area::UsbController:
        result = device.programUsbCtrl(image, false);
        break;
    case Area::VideoProcessor:
        result = device.programVidProc(image, false, false);
        break;
    case Area::Mjpeg: {
        const int code = device.hardwareCode();
        if (code < 0 || !mjpegAvailable(code, device.productId))
            return error(Text::doesNotFit);
        // Passes on the code that was just checked, so the check and the write work from the same
        // hardware code.
        result = device.programVidProc(code, image, false, true);
        break;
    }
    case Area::Edid:
        result = device.programEdid(image, false);
        // Returns from inside the switch because the EDID success text has no %1 for the elapsed
        // time and asks for a reset instead.
        return result == 0 ? ok(Text::edidDone) : error(Text::programmingFailed);
    }
    const qint64 elapsed = stopwatch.elapsed();

    if (result == 0)
        return ok(QString::fromLatin1(Text::programmingDone).arg(elapsed));
    // Result 5 gets its own text for the USB controller only; from another area the same number
    // falls through to the general failure text.
    if (area == Area::UsbController && result == 5)
        return error(Text::badBinary);
    return error(area == Area::Mjpeg ? Text::doesNotFit : Text::programmingFailed);
}

Outcome verify(QUORVEXDevice& device, Area area, const QByteArray& file)
{
    const QUORVEXDevice::OperationMark mark = markForTool(device);
    if (!mark)
        return error(device.operationRefusal());
    const quorvex::JobScope sending = mark.sendingScope();
    // Nothing to compare: no flash data needs reading.
    if (file.isEmpty())
        return ok(Text::verifyDone);

    // Sized from the file, so the comparison covers the file's length and not the whole area:
    // flash content beyond the file's end is not looked at.
    QByteArray flash(file.size(), '\0');
    bool read = false;
    switch (area) {
    case Area::UsbController:
        read = device.readUsbCtrl(flash, false);
        break;
    case Area::VideoProcessor:
        read = device.readVidProc(flash, false, false);
        break;
    case Area::Mjpeg: {
        const int code = device.hardwareCode();
        // A hardware code that could not be had is a read failure here, kept apart from a product
        // that has no usable MJPEG area.
        if (code < 0)
            return error(Text::readingFlashFailed);
        if (!mjpegAvailable(code, device.productId))
            return error(Text::doesNotFit);
        read = device.readVidProc(code, flash, false, true);
        break;
    }
    case Area::Edid:
        read = device.readEdid(flash, false);
        break;
    }
    // Zero bytes of a read that did not happen would be compared as if they were the flash.
    if (!read || flash.size() != file.size())
        return error(Text::readingFlashFailed);

    // Stops at the first difference and reports only that one.
    for (qsizetype i = 0; i < file.size(); ++i) {
        if (flash[i] != file[i]) {
            // The offset is counted from the start of the area's data and padded to at least two
            // digits: 10 shows as 0a, 4096 as 1000. The three-argument arg() fills %1, %2 and %3
            // in one pass: address, flash byte, file byte.
            return error(QString::fromLatin1(Text::verifyFailed)
                             .arg(QStringLiteral("%1").arg(quint64(i), 2, 16, QLatin1Char('0')),
                                  hexByte(uint8_t(flash[i])), hexByte(uint8_t(file[i]))));
        }
    }
    return ok(Text::verifyDone);
}

Outcome erase(QUORVEXDevice& device, Area area)
{
    const QUORVEXDevice::OperationMark mark = markForTool(device);
    if (!mark)
        return error(device.operationRefusal());
    const quorvex::JobScope sending = mark.sendingScope();
    int result = -1;
    switch (area) {
    case Area::UsbController:
        // The erase calls use the same device functions as programming, with an empty image and
        // the erase flag set to true.
        result = device.programUsbCtrl(QByteArray(), true);
        break;
    case Area::VideoProcessor:
        result = device.programVidProc(QByteArray(), true, false);
        break;
    case Area::Mjpeg: {
        const int code = device.hardwareCode();
        if (code < 0)
            return error(Text::eraseFailed);
        if (!mjpegAvailable(code, device.productId))
            return error(Text::doesNotFit);
        result = device.programVidProc(code, QByteArray(), true, true);
        break;
    }
    case Area::Edid:
        result = device.programEdid(QByteArray(), true);
        break;
    }
    return result == 0 ? ok(Text::eraseDone) : error(Text::eraseFailed);
}

// The whole flash is held in memory before the file is opened, so a failed read leaves the target
// untouched.
Outcome dump(QUORVEXDevice& device, const QString& path)
{
    const QUORVEXDevice::OperationMark mark = markForTool(device);
    if (!mark)
        return error(device.operationRefusal());
    const quorvex::JobScope sending = mark.sendingScope();
    QByteArray flash;
    if (!device.readFlash(flash))
        return error(Text::readingFlashFailed);

    // Written beside the target and renamed over it once complete: a full disk or a pulled
    // drive never leaves a dump that looks whole but is not.
    QSaveFile file(path);
    // The order matters: commit() renames the file into place and is reached only when the write
    // took the full length. A short count or -1 from write() differs from flash.size() and ends
    // the chain.
    if (!file.open(QIODevice::WriteOnly) || file.write(flash) != flash.size() || !file.commit()) {
        printLine(QStringLiteral("Saving the flash dump to %1 failed: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return error(Text::savingFlashFailed);
    }
    return ok(Text::readingFlashDone);
}

bool forceUsbBootMode(QUORVEXDevice& device)
{
    // The USB host switch and the cameras are not built on the chip that has a USB boot mode.
    if (device.productId == 28 || device.productId == 30 || device.productId == 32)
        return false;
    const QUORVEXDevice::OperationMark mark = markForTool(device);
    if (!mark) {
        // The bool result cannot carry the reason, so the refusal goes to the global status.
        GlobalConfig::getInstance().setStatus(device.operationRefusal(), QLatin1String(kStatusIconError));
        return false;
    }
    const quorvex::JobScope sending = mark.sendingScope();
    // The erase result is kept across the reset, because the return value reports the erase alone.
    const int erased = device.eraseEeprom(0, 1);
    device.reset();
    return erased == 0;
}

} // namespace FlashTools
