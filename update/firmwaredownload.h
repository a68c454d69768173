#pragma once
// Keeps each product's download folder filled: its "Updater.ini" with the release notes, and
// the firmware files that the "Updater.ini" names, each checked against its SHA-256 when the
// package gives one. The device manager's DownloadUpdaterFile and DownloadFirmware are these.
#include "update/downloadmanager.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QUORVEXDevice;

// Counts the downloads of one firmware download and calls its final callback once, with
// the combined result, when the last of them has ended.
class DownloadCallbackHandler : public std::enable_shared_from_this<DownloadCallbackHandler> {
public:
    using StepCheck = std::function<bool()>;

    static std::shared_ptr<DownloadCallbackHandler> Create(DoneCallback onAllDone);
    explicit DownloadCallbackHandler(DoneCallback onAllDone);

    // The completion callback of one step, for the download service to take over. The
    // handler must be owned by a shared pointer (std::bad_weak_ptr otherwise).
    DoneCallback* addDownloadStep(StepCheck check);

private:
    DoneCallback onAllDone;
    std::atomic<bool> fired{false};
    std::atomic<int32_t> pendingSteps{0};
    std::atomic<bool> allOk{true};
};

// The check of one local file: with type "SHA256" and an expected digest, the file's SHA-256
// must equal it (a file that does not is deleted); otherwise the file must exist.
DownloadCallbackHandler::StepCheck createDownloadChecksumCheckFunction(QString path, QString type, QString expected);

// Adds a step for one file to steps unless the file is already present and intact (a copy
// that fails its SHA-256 is deleted and fetched again). The download may hold at most maxSize
// bytes.
void manageDownloadStep(std::vector<DownloadStep>& steps, const std::shared_ptr<DownloadCallbackHandler>& handler,
                        QString url, QString savePath, QString checksumType, QString checksum,
                        long long maxSize = kDownloadSizeLimit);

namespace FirmwareDownload {

// Makes the product's "Updater.ini" current in its download folder and asks for its release
// notes. manager null: the process-wide service.
void DownloadUpdaterFile(DoneCallback onDone, int productId, DownloadManager* manager = nullptr);

// Downloads the firmware files of the product's local package; onDone once with the combined
// result (at once with true when nothing is missing). Nothing happens without a local
// "Updater.ini". device may be null.
void DownloadFirmware(std::shared_ptr<QUORVEXDevice> device, DoneCallback onDone, int productId,
                      DownloadManager* manager = nullptr);

} // namespace FirmwareDownload
