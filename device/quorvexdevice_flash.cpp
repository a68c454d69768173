// Erasing, programming and reading back the SPI flash behind the USB controller.
//
// The layout of every part depends on the hardware code (USB-controller register 2). A job reads
// it once and hands it down, so that all its areas follow one answer; a job that needs it and
// cannot read it is refused before anything is erased. Every erase, write and read is checked
// against the end of the layout the hardware code selects before it is sent: the device takes
// sector numbers in one byte and addresses in three, so a request beyond the flash would land at
// its start. The dump's smaller read-back size is no bound: the MJPEG area of the smaller
// layouts lies beyond it.
#include "device/quorvexdevice.h"

#include "device/clock.h"
#include "device/flashlayout.h"
#include "device/globalconfig.h"
#include "device/progress.h"

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace {

constexpr int kWriteChunk = 56;
constexpr int kReadChunk = 59;
constexpr int kChunksPerEventPump = 200;
// After an erase the status is asked again every 50 ms, for at most the 3 s the flash may need;
// a flash still busy then is written all the same, as the firmware queues the write.
constexpr auto kErasePollInterval = 50ms;
constexpr auto kEraseBusyLimit = 3s;

void status(const char* text) { GlobalConfig::getInstance().setStatus(QString::fromLatin1(text), QString()); }

void error(const QString& text) { GlobalConfig::getInstance().setStatus(text, QLatin1String(kStatusIconError)); }

void refuseUnreadableCode() { error(QStringLiteral("The hardware code could not be read; nothing was written to the flash")); }

void refuseOutOfRange(int64_t begin, int64_t end, uint32_t flashSize)
{
    error(QStringLiteral("Flash range 0x%1 to 0x%2 lies outside the device's 0x%3-byte flash; nothing was sent")
              .arg(begin, 0, 16)
              .arg(end, 0, 16)
              .arg(flashSize, 0, 16));
}

void put24(uint8_t* p, uint32_t address)
{
    p[0] = static_cast<uint8_t>(address >> 16);
    p[1] = static_cast<uint8_t>(address >> 8);
    p[2] = static_cast<uint8_t>(address);
}

// A whole-flash transfer is tens of thousands of exchanges; handing each one to the exchange
// thread and back costs more than the exchange itself on a busy machine. The chunks therefore go
// out back to back on that thread and come back to the caller only where it has something to do:
// at the end, at an event pump, and where the progress shows a new percentage.
bool callerActsAfter(qint64 done, qint64 total, int chunks, const quorvex::ProgressPass& progress)
{
    return done >= total || chunks % kChunksPerEventPump == 0 || progress.wouldReport(done, total);
}

bool inFlash(int64_t begin, int64_t end, uint32_t flashSize) { return begin >= 0 && begin <= end && end <= int64_t(flashSize); }

// The bytes a write touches: the header's five bytes at the address and the data 256 bytes
// behind it, or the data alone.
int64_t writeEnd(int address, qsizetype size, bool withHeader)
{
    if (!withHeader)
        return int64_t(address) + size;
    return int64_t(address) + (size > 0 ? int64_t(FlashLayout::kVidProcDataOffset) + size : 5);
}

} // namespace

int QUORVEXDevice::hardwareCode() { return getUsbCtrlRegister(0x02); }

std::optional<uint32_t> QUORVEXDevice::flashSizeReaching(int64_t end)
{
    if (end <= int64_t(FlashLayout::kSmallestLayoutEnd))
        return FlashLayout::kSmallestLayoutEnd;
    const int code = hardwareCode();
    if (code < 0)
        return std::nullopt;
    return FlashLayout::layoutEnd(code);
}

int QUORVEXDevice::eraseEeprom(int firstSector, int count)
{
    if (count < 1)
        return 1;
    const int64_t end = (int64_t(firstSector) + count) * FlashLayout::kSectorSize;
    const std::optional<uint32_t> size = firstSector < 0 ? FlashLayout::kSmallestLayoutEnd : flashSizeReaching(end);
    if (!size) {
        refuseUnreadableCode();
        return -1;
    }
    return eraseSectors(*size, firstSector, count);
}

int QUORVEXDevice::eraseSectors(uint32_t flashSize, int firstSector, int count)
{
    if (count < 1)
        return 1;
    const int64_t begin = int64_t(firstSector) * FlashLayout::kSectorSize;
    const int64_t end = (int64_t(firstSector) + count) * FlashLayout::kSectorSize;
    if (!inFlash(begin, end, flashSize)) {
        refuseOutOfRange(begin, end, flashSize);
        return -1;
    }
    quorvex::ProgressPass progress;
    for (int k = 1; k <= count; ++k) {
        const uint8_t sector = static_cast<uint8_t>(firstSector + k - 1);
        const uint8_t erase[] = {0x04, 0x02, 0x00, sector};
        const int result = sendMessage(erase, sizeof erase, nullptr, 0);
        if (result != 0)
            return result;

        // A busy flash is never an error: it is asked again until erased or out of time.
        const uint8_t query[] = {0x10, 0x02, 0x00, sector};
        const auto deadline = quorvex::clockNow() + kEraseBusyLimit;
        while (sendMessage(query, sizeof query, nullptr, 0) != 0) {
            if (quorvex::clockNow() >= deadline)
                break;
            quorvex::sleepFor(kErasePollInterval);
        }
        quorvex::handlePendingEvents();
        progress.reportPercent(100 * k / count);
    }
    return 0;
}

int QUORVEXDevice::writeEeprom(int address, const QByteArray& data, bool withHeader)
{
    if (!withHeader && data.isEmpty())
        return 1;
    const std::optional<uint32_t> size = address < 0 ? FlashLayout::kSmallestLayoutEnd
                                                     : flashSizeReaching(writeEnd(address, data.size(), withHeader));
    if (!size) {
        refuseUnreadableCode();
        return -1;
    }
    return writeRange(*size, address, data, withHeader);
}

int QUORVEXDevice::writeRange(uint32_t flashSize, int address, const QByteArray& data, bool withHeader)
{
    if (!withHeader && data.isEmpty())
        return 1;
    const int64_t end = writeEnd(address, data.size(), withHeader);
    if (!inFlash(address, end, flashSize)) {
        refuseOutOfRange(address, end, flashSize);
        return -1;
    }

    uint32_t dataAddress = static_cast<uint32_t>(address);
    if (withHeader) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        uint8_t message[11] = {0x02, 0x09, 0x00};
        put24(message + 3, dataAddress);
        // The check byte makes the four length bytes and itself sum to zero.
        uint8_t sum = 0;
        for (int i = 0; i < 4; ++i) {
            message[6 + i] = static_cast<uint8_t>(length >> (8 * i));
            sum = static_cast<uint8_t>(sum + message[6 + i]);
        }
        message[10] = static_cast<uint8_t>(-sum);
        const int result = sendMessage(message, sizeof message, nullptr, 0);
        if (result != 0)
            return result;
        dataAddress += FlashLayout::kVidProcDataOffset;
    }

    quorvex::ProgressPass progress;
    const qint64 total = data.size();
    qint64 written = 0;
    int chunks = 0;
    while (written < total) {
        const int result = onExchangeThread([&] {
            do {
                const int n = static_cast<int>(std::min<qint64>(kWriteChunk, total - written));
                uint8_t message[62] = {};
                message[0] = 0x02;
                message[1] = static_cast<uint8_t>(n + 4);
                message[2] = 0x00;
                put24(message + 3, dataAddress + static_cast<uint32_t>(written));
                std::memcpy(message + 6, data.constData() + written, static_cast<size_t>(n));
                const int sent = exchange(message, sizeof message, nullptr, 0);
                if (sent != 0)
                    return sent;
                written += n;
                ++chunks;
            } while (!callerActsAfter(written, total, chunks, progress));
            return 0;
        });
        if (result != 0)
            return result;
        if (chunks % kChunksPerEventPump == 0)
            quorvex::handlePendingEvents();
        progress.report(written, total);
    }
    return 0;
}

int QUORVEXDevice::programUsbCtrl(const QByteArray& image, bool eraseOnly)
{
    if (!image.isEmpty()) {
        if (static_cast<uint32_t>(image.size()) > FlashLayout::kUsbCtrlMaxSize)
            return 6;
        if (static_cast<uint8_t>(image.at(0)) != 0x43)
            return 5;
    }
    // The same three sectors on every layout: no hardware code is needed.
    const uint32_t size = FlashLayout::kSmallestLayoutEnd;
    status("Erasing USB Controller...");
    const FlashLayout::Area area = FlashLayout::usbCtrlArea();
    const int erased = eraseSectors(size, area.firstSector, area.sectorCount);
    if (erased != 0 || eraseOnly)
        return erased;
    status("Programming USB Controller...");
    return writeRange(size, static_cast<int>(area.address), image, false);
}

int QUORVEXDevice::programVidProc(const QByteArray& image, bool eraseOnly, bool mjpeg)
{
    const int code = hardwareCode();
    if (code < 0) {
        refuseUnreadableCode();
        return -1;
    }
    return programVidProcOn(code, image, eraseOnly, mjpeg);
}

int QUORVEXDevice::programVidProc(int code, const QByteArray& image, bool eraseOnly, bool mjpeg)
{
    if (code < 0) {
        refuseUnreadableCode();
        return -1;
    }
    return programVidProcOn(code, image, eraseOnly, mjpeg);
}

int QUORVEXDevice::programVidProcOn(int code, const QByteArray& image, bool eraseOnly, bool mjpeg)
{
    FlashLayout::Area area;
    if (mjpeg) {
        if (FlashLayout::mjpegRefusedByHardware(code, productId))
            return -1;
        const std::optional<FlashLayout::Area> mjpegArea = FlashLayout::mjpegArea(code, productId);
        // Without an MJPEG area the image would land inside the main image: refuse it.
        if (!mjpegArea) {
            error(QStringLiteral("This device has no MJPEG area"));
            return -1;
        }
        area = *mjpegArea;
    } else {
        area = FlashLayout::vidProcArea(code, productId);
    }
    if (static_cast<uint32_t>(image.size()) > area.maxSize) {
        error(QStringLiteral("The image is larger than its flash area"));
        return -1;
    }
    const uint32_t size = FlashLayout::layoutEnd(code);
    status(mjpeg ? "Erasing MJPEG Video Processor..." : "Erasing Video Processor...");
    const int erased = eraseSectors(size, area.firstSector, area.sectorCount);
    if (erased != 0 || eraseOnly)
        return erased;
    status(mjpeg ? "Programming MJPEG Video Processor..." : "Programming Video Processor...");
    return writeRange(size, static_cast<int>(area.address), image, true);
}

int QUORVEXDevice::programEdid(const QByteArray& edid, bool eraseOnly)
{
    if (static_cast<uint32_t>(edid.size()) > FlashLayout::kEdidMaxSize)
        return -1;
    const int code = hardwareCode();
    if (code < 0) {
        refuseUnreadableCode();
        return -1;
    }
    return programEdidOn(code, edid, eraseOnly);
}

int QUORVEXDevice::programEdidOn(int code, const QByteArray& edid, bool eraseOnly)
{
    if (static_cast<uint32_t>(edid.size()) > FlashLayout::kEdidMaxSize)
        return -1;
    const uint32_t size = FlashLayout::layoutEnd(code);
    status("Erasing EDID...");
    const FlashLayout::Area area = FlashLayout::edidArea(code, productId);
    const int erased = eraseSectors(size, area.firstSector, area.sectorCount);
    if (erased != 0)
        return erased;
    if (eraseOnly)
        return 0;
    status("Programming EDID...");
    return writeRange(size, static_cast<int>(area.address), edid, false);
}

int QUORVEXDevice::checkImagesFit(int code, const QByteArray& usbCtrl, const QByteArray& vidProc, const QByteArray& mjpeg,
                                  const QByteArray& edid)
{
    if (!usbCtrl.isNull()) {
        if (usbCtrl.isEmpty())
            return 1;
        if (static_cast<uint32_t>(usbCtrl.size()) > FlashLayout::kUsbCtrlMaxSize)
            return 6;
        if (static_cast<uint8_t>(usbCtrl.at(0)) != 0x43)
            return 5;
    }
    if (!vidProc.isNull()
        && (vidProc.isEmpty() || static_cast<uint32_t>(vidProc.size()) > FlashLayout::vidProcArea(code, productId).maxSize))
        return -1;
    if (!mjpeg.isNull()) {
        const std::optional<FlashLayout::Area> area = FlashLayout::mjpegArea(code, productId);
        if (mjpeg.isEmpty() || !area || FlashLayout::mjpegRefusedByHardware(code, productId)
            || static_cast<uint32_t>(mjpeg.size()) > area->maxSize)
            return -1;
    }
    if (!edid.isNull() && (edid.isEmpty() || static_cast<uint32_t>(edid.size()) > FlashLayout::kEdidMaxSize))
        return -1;
    return 0;
}

int QUORVEXDevice::program(const QByteArray& usbCtrl, const QByteArray& vidProc, const QByteArray& mjpeg, const QByteArray& edid)
{
    // The USB controller's area is the same on every layout; every other part needs the code.
    const bool layoutNeeded = !vidProc.isNull() || !mjpeg.isNull() || !edid.isNull();
    return program(layoutNeeded ? hardwareCode() : -1, usbCtrl, vidProc, mjpeg, edid);
}

int QUORVEXDevice::program(int code, const QByteArray& usbCtrl, const QByteArray& vidProc, const QByteArray& mjpeg, const QByteArray& edid)
{
    GlobalConfig& config = GlobalConfig::getInstance();
    const QString errorIcon = QLatin1String(kStatusIconError);

    if (code < 0 && (!vidProc.isNull() || !mjpeg.isNull() || !edid.isNull())) {
        refuseUnreadableCode();
        return -1;
    }
    // Every image is checked before the first erase, so a bad one never leaves the device
    // half erased.
    const int fits = checkImagesFit(code, usbCtrl, vidProc, mjpeg, edid);
    if (fits != 0) {
        config.setStatus(QStringLiteral("Firmware image does not fit its flash area; nothing was programmed"), errorIcon);
        return fits;
    }

    const int control = getUsbCtrlRegister(0x04);
    setUsbCtrlRegister(0x04, control < 0 ? 0xFF : static_cast<uint8_t>(control | 0x80));

    int result = 0;
    if (!usbCtrl.isNull() && (result = programUsbCtrl(usbCtrl, false)) != 0) {
        config.setStatus(QStringLiteral("Error while programming USB Controller"), errorIcon);
        return result;
    }
    if (!vidProc.isNull() && (result = programVidProcOn(code, vidProc, false, false)) != 0) {
        config.setStatus(QStringLiteral("Error while programming Video Processor"), errorIcon);
        return result;
    }
    if (!mjpeg.isNull() && (result = programVidProcOn(code, mjpeg, false, true)) != 0) {
        config.setStatus(QStringLiteral("Error while programming MJPEG Video Processor"), errorIcon);
        return result;
    }
    if (!edid.isNull() && (result = programEdidOn(code, edid, false)) != 0) {
        config.setStatus(QStringLiteral("Error while programming EDID"), errorIcon);
        return result;
    }

    const int after = getUsbCtrlRegister(0x04);
    setUsbCtrlRegister(0x04, after < 0 ? 0x7F : static_cast<uint8_t>(after & 0x7F));
    config.setStatus(QStringLiteral("Programming done."), QString());
    return 0;
}

bool QUORVEXDevice::readEeprom(int address, QByteArray& buffer)
{
    if (buffer.isEmpty())
        return true;
    const std::optional<uint32_t> size = address < 0 ? FlashLayout::kSmallestLayoutEnd
                                                     : flashSizeReaching(int64_t(address) + buffer.size());
    return size && readRange(*size, address, buffer);
}

bool QUORVEXDevice::readRange(uint32_t flashSize, int address, QByteArray& buffer)
{
    if (buffer.isEmpty())
        return true;
    if (!inFlash(address, int64_t(address) + buffer.size(), flashSize))
        return false;
    quorvex::ProgressPass progress;
    const qint64 total = buffer.size();
    qint64 done = 0;
    int chunks = 0;
    uint8_t* const into = reinterpret_cast<uint8_t*>(buffer.data());
    while (done < total) {
        const int result = onExchangeThread([&] {
            do {
                const int n = static_cast<int>(std::min<qint64>(kReadChunk, total - done));
                uint8_t message[7] = {0x03, 0x05, 0x00};
                put24(message + 3, static_cast<uint32_t>(address) + static_cast<uint32_t>(done));
                message[6] = static_cast<uint8_t>(n);
                const int read = exchange(message, sizeof message, into + done, n);
                if (read != 0)
                    return read;
                done += n;
                ++chunks;
            } while (!callerActsAfter(done, total, chunks, progress));
            return 0;
        });
        if (result != 0)
            return false;
        if (chunks % kChunksPerEventPump == 0)
            quorvex::handlePendingEvents();
        progress.report(done, total);
    }
    return true;
}

bool QUORVEXDevice::readUsbCtrl(QByteArray& buffer, bool resize)
{
    if (resize)
        buffer.resize(FlashLayout::kUsbCtrlMaxSize);
    status("Reading USB Controller...");
    return readEeprom(FlashLayout::kUsbCtrlAddress, buffer);
}

bool QUORVEXDevice::readVidProc(QByteArray& buffer, bool resize, bool mjpeg)
{
    return readVidProc(hardwareCode(), buffer, resize, mjpeg);
}

bool QUORVEXDevice::readVidProc(int code, QByteArray& buffer, bool resize, bool mjpeg)
{
    if (code < 0 || code == FlashLayout::kHardwareCodeNoMjpeg)
        return false;
    FlashLayout::Area area;
    if (mjpeg) {
        const std::optional<FlashLayout::Area> mjpegArea = FlashLayout::mjpegArea(code, productId);
        if (!mjpegArea)
            return false;
        area = *mjpegArea;
    } else {
        area = FlashLayout::vidProcArea(code, productId);
    }
    if (resize)
        buffer.resize(code == FlashLayout::kHardwareCodeS7 ? 0x1CFF00 : 0xAFF00);
    status("Reading Video Processor...");
    return readRange(FlashLayout::layoutEnd(code), static_cast<int>(area.address + FlashLayout::kVidProcDataOffset), buffer);
}

bool QUORVEXDevice::readEdid(QByteArray& buffer, bool resize)
{
    const int code = hardwareCode();
    if (code < 0)
        return false;
    if (resize)
        buffer.resize(256);
    status("Reading EDID");
    const FlashLayout::Area area = FlashLayout::edidArea(code, productId);
    return readRange(FlashLayout::layoutEnd(code), static_cast<int>(area.address), buffer);
}

bool QUORVEXDevice::readConfig(QByteArray& buffer, bool resize)
{
    if (resize)
        buffer.resize(256);
    return readEeprom(FlashLayout::kConfigBlockAddress, buffer);
}

bool QUORVEXDevice::readFlash(QByteArray& buffer)
{
    // A dump sized by a failed read would cover a part of the flash and pass for all of it.
    const int code = hardwareCode();
    if (code < 0)
        return false;
    const uint32_t size = FlashLayout::readBackSize(code, productId);
    buffer.resize(size);
    status("Reading flash...");
    return readRange(size, 0, buffer);
}
