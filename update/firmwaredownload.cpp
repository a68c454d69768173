/*
 * Fetches a product's package description and then the firmware files it names, skipping whatever
 * is already on disk and good. DownloadFirmware reads the local copy that DownloadUpdaterFile
 * fetches, so in an empty folder the latter has to finish first. For each named file
 * manageDownloadStep either accepts the copy on disk or builds a step whose callback reports to
 * one shared DownloadCallbackHandler. After DownloadFirmware returns, those callbacks are what
 * keeps the handler alive, and the last to end passes the combined result to onDone.
 */
#include "update/firmwaredownload.h"

#include "device/flashlayout.h"
#include "device/printline.h"
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"
#include "update/quorvexupdatepackage.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

using quorvex::printLine;

DownloadStep makeStep(const QString& url, const QString& destination, DoneCallback* onDone,
                      long long maxSize = kDownloadSizeLimit)
{
    DownloadStep step;
    step.url = url;
    // Uses the same byte encoding QFile uses for file names, so the service writes exactly the
    // path that the checks here later open.
    step.destination = std::filesystem::path(QFile::encodeName(destination).toStdString());
    step.onDone = onDone;
    step.maxSize = maxSize;
    return step;
}

// The largest file the package reader takes for each use: a flash image no larger than its
// area on the largest layout, any other file up to the package bound. A download that would
// be larger is never kept.
long long vidProcBound() { return FlashLayout::vidProcArea(FlashLayout::kHardwareCodeS7, 0).maxSize; }

} // namespace

std::shared_ptr<DownloadCallbackHandler> DownloadCallbackHandler::Create(DoneCallback onAllDone)
{
    return std::make_shared<DownloadCallbackHandler>(std::move(onAllDone));
}

DownloadCallbackHandler::DownloadCallbackHandler(DoneCallback onAllDone)
    : onAllDone(std::move(onAllDone))
{
}

DoneCallback* DownloadCallbackHandler::addDownloadStep(StepCheck check)
{
    // Counted when the step is created, not when its download starts. Each callback made here has
    // to be called once, or the count never returns to zero and the final callback stays silent.
    pendingSteps.fetch_add(1);
    std::shared_ptr<DownloadCallbackHandler> self = shared_from_this();
    return new DoneCallback([self, check = std::move(check)](bool ok) {
        // The verdict is recorded before the step counts as ended: a step refused on the
        // issuing thread may end while the worker ends the last one, and the final call must
        // see every failure.
        if (!ok || !check || !check())
            self->allOk = false;
        // fetch_sub returns the value before the subtraction: with three steps the callbacks see
        // 3, 2 and 1, and only the one that sees 1 goes on to report.
        if (self->pendingSteps.fetch_sub(1) != 1)
            return;
        bool expected = false;
        // The count can reach zero a second time if a step is added after the others have ended;
        // this exchange lets only the first arrival report.
        if (!self->fired.compare_exchange_strong(expected, true))
            return;
        if (self->onAllDone)
            self->onAllDone(self->allOk.load());
    });
}

DownloadCallbackHandler::StepCheck createDownloadChecksumCheckFunction(QString path, QString type, QString expected)
{
    // The strings are captured by value because the check may run long after the caller's
    // variables are gone.
    return [path, type, expected]() -> bool {
        // Without a usable digest only presence is tested, so an existing file passes whatever it
        // contains. Any type other than exactly "SHA256" ends up here too.
        if (type != QLatin1String("SHA256") || expected.isEmpty())
            return QFileInfo::exists(path);
        QString actual;
        {
            // The inner scope closes the file before either branch below removes it.
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                actual = sha256OfFile(file.handle(), file.size());
        }
        // An empty result means the file could not be opened or hashed. It is treated like a
        // mismatch and removed, so the next run fetches it again.
        if (actual.isEmpty()) {
            QFile::remove(path);
            return false;
        }
        // The comparison is exact, letter case included.
        if (actual == expected)
            return true;
        printLine(QStringLiteral("checksum fail for file: ") + path);
        QFile::remove(path);
        return false;
    };
}

void manageDownloadStep(std::vector<DownloadStep>& steps, const std::shared_ptr<DownloadCallbackHandler>& handler,
                        QString url, QString savePath, QString checksumType, QString checksum, long long maxSize)
{
    const DownloadCallbackHandler::StepCheck check = createDownloadChecksumCheckFunction(savePath, checksumType, checksum);
    // Nothing is added to the handler for a file that passes, so it takes no part in the count.
    // The check can delete the file as a side effect, which clears the way for the new download.
    if (QFileInfo::exists(savePath) && check())
        return;
    // The callback stays null until the step is certain to be queued, since obtaining one already
    // raises the handler's count.
    DownloadStep step = makeStep(url, savePath, nullptr, maxSize);
    DownloadCallbackHandler::StepCheck arrived = check;
    if (checksumType == QLatin1String("SHA256") && !checksum.isEmpty()) {
        // The service checks the digest on the temporary file, before it takes savePath, so
        // a corrupt download never lies where the programming looks for it; after arrival
        // the file only has to be there.
        step.sha256 = checksum;
        arrived = [savePath] { return QFileInfo::exists(savePath); };
    }
    step.onDone = handler->addDownloadStep(std::move(arrived));
    steps.push_back(std::move(step));
}

namespace FirmwareDownload {

void DownloadUpdaterFile(DoneCallback onDone, int productId, DownloadManager* manager)
{
    const QString path = getDeviceUpdaterPath(productId);
    const QUORVEXUpdatePackage package(path);
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists()) {
        if (DownloadManager::checkIfWebConnected()) {
            // Same calendar day, or a time in the future: no day boundary lies in between.
            const bool current = info.lastModified().date().daysTo(QDate::currentDate()) < 1;
            // A file changed yesterday gives 1 and is fetched again, even if it is only minutes
            // old; one from today gives 0 and one dated tomorrow gives -1, and both count as
            // current. An empty or invalid file is fetched regardless of its date.
            if (current && info.size() > 0 && package.valid) {
                if (onDone)
                    onDone(true);
                return;
            }
        } else {
            // Offline: whatever copy there is serves.
            if (onDone)
                onDone(true);
            return;
        }
    }
    DownloadManager& service = manager ? *manager : DownloadManager::getInstance();
    service.DownloadFile(makeStep(getDeviceDownloadUrl(productId, QStringLiteral("Updater.ini")), path,
                                  new DoneCallback(onDone), kMaxUpdaterIniSize));
    // The release notes carry no callback, so onDone speaks for "Updater.ini" alone and a failure
    // here goes unreported to the caller.
    service.DownloadFile(makeStep(getDeviceDownloadUrl(productId, QStringLiteral("ReleaseNotes.txt")),
                                  getDeviceDownloadFileSavePath(productId, QStringLiteral("ReleaseNotes.txt")), nullptr));
}

void DownloadFirmware(std::shared_ptr<QUORVEXDevice> device, DoneCallback onDone, int productId, DownloadManager* manager)
{
    const QString path = getDeviceUpdaterPath(productId);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QUORVEXUpdatePackage package(path);

    if (device && package.valid) {
        QString version;
        // Which component's version stands for the whole package depends on the product; those not
        // listed go by the USB controller firmware.
        switch (productId) {
        case 19:
        case 21:
        case 26:
        case 27:
            version = package.streamerAppVersion;
            break;
        case 30:
        case 32:
            version = package.imageVersion;
            break;
        default:
            version = package.usbCtrlVersion;
            break;
        }
        // The version is chosen before the lock is taken, so infoMutex is held for the assignment
        // only.
        std::lock_guard lock(device->infoMutex);
        device->availableFirmwareVersion = version;
    }

    const long long usbCtrlBound =
        package.deviceType == QLatin1String("SOLVEK") ? kMaxPackageFileSize : FlashLayout::usbCtrlArea().maxSize;
    // The rows point into package rather than copy from it, so they are good only while package
    // lives. Both loops below walk the same table, so a file added here is name-checked as well as
    // downloaded.
    const struct {
        const QString* name;
        const QString* checksum;
        long long bound;
    } rows[] = {
        {&package.usbCtrlFile, &package.usbCtrlChecksum, usbCtrlBound},
        {&package.vidProcFile, &package.vidProcChecksum, vidProcBound()},
        {&package.vidProcFile2, &package.vidProcChecksum2, vidProcBound()},
        {&package.mjpegFile, &package.mjpegChecksum, vidProcBound()},
        {&package.vidProcS7File, &package.vidProcS7Checksum, vidProcBound()},
        {&package.mjpegS7File, &package.mjpegS7Checksum, vidProcBound()},
        {&package.edidFile, &package.edidChecksum, FlashLayout::kEdidMaxSize},
        {&package.edidHdFile, &package.edidHdChecksum, FlashLayout::kEdidMaxSize},
        {&package.streamerAppFile, &package.streamerAppChecksum, kMaxPackageFileSize},
        {&package.scriptFile, &package.scriptChecksum, kMaxPackageFileSize},
        {&package.imageFile, &package.imageChecksum, kMaxPackageFileSize},
    };

    // A name that would leave the download folder is never fetched: the package is refused.
    for (const auto& [name, checksum, bound] : rows) {
        // All names are checked before the first step is built, so a refused package neither
        // starts a download nor deletes a local file.
        if (!isSafePackageFileName(*name)) {
            printLine(QStringLiteral("DownloadFirmware: %1").arg(package.errorText));
            if (onDone)
                onDone(false);
            return;
        }
    }

    const std::shared_ptr<DownloadCallbackHandler> handler = DownloadCallbackHandler::Create(onDone);
    // Steps are collected first and started later. If each were started at once, the first could
    // end while the count was still 1, and onDone would report before the second was added.
    std::vector<DownloadStep> steps;
    for (const auto& [name, checksum, bound] : rows) {
        if (name->isEmpty())
            continue;
        manageDownloadStep(steps, handler, getDeviceDownloadUrl(productId, *name),
                           getDeviceDownloadFileSavePath(productId, *name), package.checksumType, *checksum, bound);
    }
    // With no steps the handler has no callback to fire from, so the result is given here
    // directly.
    if (steps.empty()) {
        if (onDone)
            onDone(true);
        return;
    }
    // Reached only when at least one file is about to be replaced: a factory image built from the
    // earlier files would no longer match the package.
    for (const char* stale : {"factory_image.bin", "factory_image_s7.bin"}) {
        const QString factory = package.packageDir + QLatin1Char('/') + QLatin1String(stale);
        if (QFileInfo::exists(factory))
            QFile::remove(factory);
    }
    DownloadManager& service = manager ? *manager : DownloadManager::getInstance();
    for (DownloadStep& step : steps)
        service.DownloadFile(std::move(step));
}

} // namespace FirmwareDownload
