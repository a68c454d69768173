#pragma once
// The process-wide transfer service: downloads from the firmware server (FTP with explicit
// TLS) with the document library as its fallback, and multipart uploads. One worker thread
// drives every transfer on one libcurl multi handle and runs every completion callback.
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Completion callback of one request: true for success. The service takes it over, calls it
// once and deletes it; a null pointer is allowed and never called.
using DoneCallback = std::function<void(bool)>;

struct DownloadStep {
    QString url;
    std::filesystem::path destination;
    DoneCallback* onDone = nullptr;
    // When not empty: the SHA-256 (64 lower-case hexadecimal digits) that the download must
    // have. It is checked on the temporary file, before that takes the destination's name.
    QString sha256;
};

struct UploadStep {
    QString url;
    QString user;     // sent only when both user and password are set
    QString password;
    std::vector<std::pair<std::string, std::string>> textFields;
    std::vector<std::pair<std::string, std::filesystem::path>> fileFields;
    DoneCallback* onDone = nullptr;
    // A camera's serial number. When set, an HTTPS peer is trusted by the public key recorded
    // for that serial on its first upload instead of by a CA (cameras carry no certificate a
    // CA vouches for); another key fails the upload.
    QString pinSerial;
};

// One running transfer, attached to its easy handle as the private pointer.
struct TransferContext {
    DoneCallback* onDone = nullptr;
    FILE* file = nullptr;
    curl_mime* mime = nullptr;
    std::filesystem::path tempPath;
    std::filesystem::path destination;
    QString url;
    QString fallbackUrl;
    curl_slist* headers = nullptr;

    // Verification of a download while it is written.
    QString expectedSha256;
    struct evp_md_ctx_st* digest = nullptr;
    long long bytesWritten = 0;

    // Camera key pinning of an upload.
    QString pinSerial;
    QByteArray pinnedKey; // recorded before this upload, empty on first use
    QByteArray seenKey;   // presented by the peer in this upload's handshake
    bool keyChanged = false;

    ~TransferContext();
};

class DownloadManager {
public:
    static DownloadManager& getInstance();

    // The application uses the one instance of getInstance(); tests build their own.
    DownloadManager();
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    void DownloadFile(DownloadStep step);
    void UploadHttpMultiPart(UploadStep step);
    // The document library's bearer token, fetched once and kept; empty when none could be had.
    std::string GetSharepointProductionSiteBearerToken();
    static bool checkIfWebConnected();

    static size_t WriteCallback(char* data, size_t size, size_t count, void* file);
    static size_t WriteCallbackAddToStdString(char* data, size_t size, size_t count, void* text);
    static int ProgressCallback(void* clientData, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);

private:
    void WorkerThreadRun();
    void handOver(CURL* handle);
    void addPendingTransfers();
    void completeTransfer(CURL* handle, CURLcode result);
    static void releaseTransfer(CURL* handle, TransferContext* context);
    static void applyConnectionOptions(CURL* handle);

    std::thread workerThread;
    std::atomic<bool> stopRequested{false};
    CURLM* multiHandle = nullptr;
    std::list<CURL*> pendingTransfers;
    std::mutex pendingLock;
    std::set<CURL*> runningTransfers; // only the worker touches it

    std::mutex tokenMutex;
    std::string token;
};

// URLs of files on the firmware server. Names are percent-encoded.
QString getDeviceDownloadUrl(int productId, QString fileName);
QString getControlAppUpdaterUrl();
QString getControlAppFolderUrl();
