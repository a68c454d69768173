#pragma once
// The process-wide transfer service: downloads from the firmware server (FTP with explicit
// TLS) with the document library as its fallback, and multipart uploads. One worker thread
// drives every transfer on one libcurl multi handle and runs every completion callback.
#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Completion callback of one request: true for success. The service takes it over, calls it
// once and deletes it; a null pointer is allowed and never called.
using DoneCallback = std::function<void(bool)>;

// What a download may hold when nothing smaller is known of the file it fetches.
inline constexpr long long kDownloadSizeLimit = 64LL * 1024 * 1024;
// A bearer token longer than this is no token the document library issues: refused like any
// other unusable answer, so that it never goes out as a header on every library download.
inline constexpr size_t kMaxBearerTokenLength = 16 * 1024;

struct DownloadStep {
    QString url;
    std::filesystem::path destination;
    DoneCallback* onDone = nullptr;
    // When not empty: the SHA-256 (64 lower-case hexadecimal digits) that the download must
    // have. It is checked on the temporary file's own bytes, before that takes the
    // destination's name.
    QString sha256;
    // The most bytes the file may have (from 1); a body that grows beyond it ends the
    // transfer at once and leaves nothing behind.
    long long maxSize = kDownloadSizeLimit;
};

// The SHA-256 (64 lower-case hexadecimal digits) of the first size bytes of an open file, read
// through its own descriptor, so that it is this file's bytes whatever its name now leads to;
// empty when they cannot all be read.
QString sha256OfFile(int fd, qint64 size);

// The bearer token in the token service's JSON answer (its string member "access_token");
// empty when the answer holds none, one that could not be sent as a header line (a control
// character, such as CR or LF, would end the header and start another), or one longer than
// kMaxBearerTokenLength.
std::string bearerTokenFromAnswer(const std::string& body);

struct UploadStep {
    QString url;
    QString user;     // sent only when both user and password are set
    QString password;
    std::vector<std::pair<std::string, std::string>> textFields;
    std::vector<std::pair<std::string, std::filesystem::path>> fileFields;
    // Files already read into memory (for files that must be read under checks of their own,
    // such as a package's): sent like fileFields, under the given file name.
    struct FileData {
        std::string field;
        std::string fileName;
        QByteArray data;
    };
    std::vector<FileData> fileDataFields;
    DoneCallback* onDone = nullptr;
    // A camera's serial number. When set, an HTTPS peer is trusted by the public key recorded
    // for that serial on its first upload instead of by a CA (cameras carry no certificate a
    // CA vouches for); another key fails the upload.
    QString pinSerial;
};

// One running transfer, attached to its easy handle as the private pointer.
struct TransferContext {
    enum class Kind { Download, Upload, Token };
    Kind kind = Kind::Download;
    DoneCallback* onDone = nullptr;
    // The temporary file of a download: a name of its own beside the destination, made with
    // mkstemp, so that no other transfer ever writes, truncates or removes it.
    int fd = -1;
    curl_mime* mime = nullptr;
    std::filesystem::path tempPath;
    std::filesystem::path destination;
    // The destination as the in-flight table knows it (absolute, normalised).
    std::string destinationKey;
    QString url;
    QString fallbackUrl;
    curl_slist* headers = nullptr;

    // Verification of a download: the bytes received, and the SHA-256 that the temporary
    // file's own bytes must have (empty: any); actualSha256 is what they had.
    QString expectedSha256;
    QString actualSha256;
    long long bytesWritten = 0;
    long long maxSize = kDownloadSizeLimit;
    bool tooLarge = false;

    // Camera key pinning of an upload.
    QString pinSerial;
    QByteArray pinnedKey; // recorded before this upload, empty on first use
    QByteArray seenKey;   // presented by the peer in this upload's handshake
    bool keyChanged = false;

    // An answer kept in memory up to a cap (the token request's, an upload's), and the token
    // request's overall deadline.
    std::string body;
    bool bodyTooLarge = false;
    std::chrono::steady_clock::time_point deadline{};
    QByteArray requestUrl;
    int redirects = 0;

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

    // A request for a destination that a transfer is already filling joins that transfer and
    // receives its result (false when it asked for another SHA-256 than the file has).
    void DownloadFile(DownloadStep step);
    void UploadHttpMultiPart(UploadStep step);
    // The document library's bearer token, fetched once and kept; empty when none could be had.
    // Blocks its caller until the token request has ended (at most the request deadline); the
    // request itself runs on the worker beside every other transfer.
    std::string GetSharepointProductionSiteBearerToken();
    // Whether the firmware server's name resolves; false too when the name service has not
    // answered within the request deadline.
    static bool checkIfWebConnected();

    // How checkIfWebConnected resolves a host name (true: at least one address). Tests put a
    // name service that never answers in its place; null restores the system's resolver.
    using HostResolver = std::function<bool(const std::string& host, const std::string& service)>;
    static void setHostResolver(HostResolver resolver);

    static size_t WriteCallback(char* data, size_t size, size_t count, void* file);
    static size_t WriteCallbackAddToStdString(char* data, size_t size, size_t count, void* text);
    static int ProgressCallback(void* clientData, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);

private:
    struct Joiner {
        DoneCallback* onDone = nullptr;
        QString sha256;
    };

    void WorkerThreadRun();
    void handOver(CURL* handle);
    void addPendingTransfers();
    void completeTransfer(CURL* handle, CURLcode result);
    void completeUpload(CURL* handle, TransferContext* context, CURLcode result, bool failed);
    void startDownload(DownloadStep step, const std::string& key);
    bool verifyAndPlace(TransferContext* context, bool& mayFallBack);
    void finishDownload(const std::string& key, DoneCallback*& onDone, bool ok, const QString& sha256);
    bool parkUntilToken(CURL* handle, TransferContext* context);
    static CURL* prepareTokenRequest(TransferContext*& context);
    // Judges one answer of the token service: true when it redirected within the rules and
    // the request must run again; otherwise obtained holds the token (empty on failure).
    static bool tokenAnswer(CURL* handle, TransferContext* context, CURLcode result, std::string& obtained);
    void startTokenRequest();
    void completeTokenRequest(CURL* handle, TransferContext* context, CURLcode result);
    void tokenRequestEnded(const std::string& obtained);
    static void releaseTransfer(CURL* handle, TransferContext* context);
    static void applyConnectionOptions(CURL* handle);

    std::thread workerThread;
    std::atomic<bool> stopRequested{false};
    CURLM* multiHandle = nullptr;
    std::list<CURL*> pendingTransfers;
    std::mutex pendingLock;
    std::set<CURL*> runningTransfers; // only the worker touches it

    // Destinations being filled, with the requests that joined their transfer.
    std::mutex inFlightLock;
    std::map<std::string, std::vector<Joiner>> inFlight;

    // The token cache. The lock is held only to read or change these fields, never while a
    // request runs: the request is a transfer of the worker like any other.
    std::mutex tokenMutex;
    std::condition_variable tokenChanged;
    std::string token;
    bool tokenRequestRunning = false;
    unsigned long tokenRequestsEnded = 0;
    std::vector<CURL*> awaitingToken; // document-library downloads, handed over once it ended
};

// URLs of files on the firmware server. Names are percent-encoded.
QString getDeviceDownloadUrl(int productId, QString fileName);
QString getControlAppUpdaterUrl();
QString getControlAppFolderUrl();
