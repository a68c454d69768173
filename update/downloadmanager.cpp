#include "update/downloadmanager.h"

#include "device/printline.h"
#include "device/quorvexproduct.h"
#include "update/servicesettings.h"
#include "update/transferparts.h"

#include <QFile>
#include <QUrl>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quorvex::printLine;
using namespace quorvex::transfer;

namespace {

constexpr const char* kLibraryRootFolder = "Shared%20Documents/production-fw";
constexpr long kDownloadBufferSize = 256 * 1024;
// The temporary file of a download: the destination's name, six characters that mkstemp
// makes unique, and this ending.
constexpr const char* kTemporarySuffix = ".tmp";

// Paths in messages are quoted, with backslash escapes.
std::string quoted(const fs::path& path)
{
    std::ostringstream out;
    out << path;
    return out.str();
}

// The port a URL names, or the one its scheme uses when it names none; -1 for other schemes.
int portOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int standard = scheme == QLatin1String("https") ? 443
        : scheme == QLatin1String("http")                 ? 80
        : scheme == QLatin1String("ftps")                 ? 990
        : scheme == QLatin1String("ftp")                  ? 21
                                                          : -1;
    return url.port(standard);
}

// A URL's path with its dot segments removed, percent-encoded.
QString normalisedPath(const QUrl& url) { return url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded); }

// The same with every percent-encoded character decoded first: a server that decodes "%2F" or
// "%2e" before it resolves the path reaches this one.
QString decodedNormalisedPath(const QUrl& url)
{
    QUrl decoded;
    decoded.setPath(url.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    return decoded.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
}

// Two requests name one destination when their paths agree once made absolute and normal.
std::string destinationKey(const fs::path& destination)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(destination, ec);
    return (ec ? destination : absolute).lexically_normal().native();
}

QString fallbackUrlFor(const QString& url)
{
    QString relative;
    if (!isBelow(url, ServiceSettings::firmwareServerUrl(), &relative))
        return {};
    QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {}; // nothing names a file: there is nothing to fetch from the library either
    const QString fileName = parts.takeLast();
    QString folder = QString::fromLatin1(kLibraryRootFolder);
    for (const QString& part : parts)
        folder += QLatin1Char('/') + part;
    return QStringLiteral("%1/GetFolderByServerRelativeUrl('%2')/Files('%3')/$value")
        .arg(ServiceSettings::documentLibraryApiUrl(), folder, fileName);
}

// Received data go straight to the temporary file's descriptor: nothing is buffered in
// between, so the file holds every byte once the transfer has ended.
size_t writeToTemporary(char* data, size_t size, size_t count, void* userData)
{
    auto* context = static_cast<TransferContext*>(userData);
    if (!data || !context || context->fd < 0)
        return 0;
    const size_t total = size * count;
    // Refused as soon as the body would pass its bound: an endless or oversized answer never
    // fills the disk, and what was written goes with the temporary file.
    if (static_cast<long long>(total) > context->maxSize - context->bytesWritten) {
        context->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(context->fd, data + done, total - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    context->bytesWritten += static_cast<long long>(total);
    return total;
}

std::mutex resolverMutex;
DownloadManager::HostResolver hostResolver;

bool resolveWithSystem(const std::string& host, const std::string& service)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, service, ec);
    return !ec && !results.empty();
}

} // namespace

namespace quorvex::transfer {

std::string text(const QString& s) { return s.toStdString(); }

QString schemeOf(const QString& url) { return QUrl(url).scheme().toLower(); }

bool isBelow(const QString& url, const QString& base, QString* relative)
{
    const QUrl target(url);
    const QUrl root(base);
    if (!target.isValid() || !root.isValid() || target.host().isEmpty() || portOf(target) < 0)
        return false;
    if (target.scheme().compare(root.scheme(), Qt::CaseInsensitive) != 0
        || target.host().compare(root.host(), Qt::CaseInsensitive) != 0 || portOf(target) != portOf(root))
        return false;
    const auto below = [](const QString& path, const QString& rootPath) {
        return path == rootPath || path.startsWith(rootPath + QLatin1Char('/'));
    };
    const QString path = normalisedPath(target);
    const QString rootPath = normalisedPath(root);
    if (!below(path, rootPath) || !below(decodedNormalisedPath(target), decodedNormalisedPath(root)))
        return false;
    if (relative)
        *relative = path.mid(rootPath.size());
    return true;
}

void callOnce(DoneCallback*& onDone, bool ok)
{
    if (!onDone)
        return;
    std::unique_ptr<DoneCallback> owned(onDone);
    onDone = nullptr;
    if (*owned)
        (*owned)(ok);
}

size_t appendCapped(char* data, size_t size, size_t count, void* userData)
{
    auto* context = static_cast<TransferContext*>(userData);
    if (!data || !context)
        return 0;
    const size_t total = size * count;
    if (context->body.size() + total > ServiceSettings::kMemoryBodyLimit) {
        context->bodyTooLarge = true;
        return 0;
    }
    context->body.append(data, total);
    return total;
}

} // namespace quorvex::transfer

QString sha256OfFile(int fd, qint64 size)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    while (offset < size) {
        const size_t want = static_cast<size_t>(std::min<off_t>(size - offset, static_cast<off_t>(buffer.size())));
        const ssize_t n = ::pread(fd, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        if (EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n)) != 1)
            return {};
        offset += n;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), value, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(value), static_cast<qsizetype>(length)).toHex());
}

TransferContext::~TransferContext()
{
    delete onDone;
    if (fd >= 0)
        ::close(fd);
    if (mime)
        curl_mime_free(mime);
    if (headers)
        curl_slist_free_all(headers);
}

DownloadManager& DownloadManager::getInstance()
{
    static DownloadManager instance;
    return instance;
}

DownloadManager::DownloadManager()
{
    curl_global_init(CURL_GLOBAL_ALL);
    multiHandle = curl_multi_init();
    curl_multi_setopt(multiHandle, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    stopRequested = false;
    workerThread = std::thread([this] { WorkerThreadRun(); });
}

DownloadManager::~DownloadManager()
{
    stopRequested = true;
    {
        // Whoever waits for the token gives up now (taken under the lock: no wake-up is lost).
        std::lock_guard lock(tokenMutex);
    }
    tokenChanged.notify_all();
    curl_multi_wakeup(multiHandle);
    if (workerThread.joinable())
        workerThread.join();
    // What has not completed is dropped without a call: the callers are going away too.
    for (CURL* handle : runningTransfers) {
        TransferContext* context = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &context);
        curl_multi_remove_handle(multiHandle, handle);
        releaseTransfer(handle, context);
    }
    runningTransfers.clear();
    std::list<CURL*> dropped;
    {
        std::lock_guard lock(pendingLock);
        dropped.swap(pendingTransfers);
    }
    {
        std::lock_guard lock(tokenMutex);
        dropped.insert(dropped.end(), awaitingToken.begin(), awaitingToken.end());
        awaitingToken.clear();
    }
    for (CURL* handle : dropped) {
        TransferContext* context = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &context);
        releaseTransfer(handle, context);
    }
    {
        std::lock_guard lock(inFlightLock);
        for (auto& [key, joiners] : inFlight)
            for (Joiner& joiner : joiners)
                delete joiner.onDone;
        inFlight.clear();
    }
    curl_multi_cleanup(multiHandle);
    curl_global_cleanup();
}

void DownloadManager::releaseTransfer(CURL* handle, TransferContext* context)
{
    // The handle goes first: it refers to the context's form and header list to the end.
    curl_easy_cleanup(handle);
    if (context) {
        if (context->fd >= 0) {
            ::close(context->fd);
            context->fd = -1;
        }
        if (!context->tempPath.empty()) {
            std::error_code ec;
            fs::remove(context->tempPath, ec);
        }
        delete context;
    }
}

void DownloadManager::applyConnectionOptions(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const QString caBundle = ServiceSettings::caBundle();
    if (!caBundle.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, QFile::encodeName(caBundle).constData());
    // A dead, silent or trickling server must not hold a transfer (or the worker) for ever.
    const long lowSpeedTime = ServiceSettings::lowSpeedTimeSeconds();
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ServiceSettings::connectTimeoutSeconds());
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, ServiceSettings::lowSpeedLimitBytesPerSecond());
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedTime);
    // Between the commands of an FTP session no data flow, so the rate rule does not apply
    // there; a server that stops answering is given as long as a stalled transfer.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, lowSpeedTime);
    // Nor may one that keeps sending just fast enough hold it beyond its deadline.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, ServiceSettings::transferDeadlineSeconds());
}

void DownloadManager::handOver(CURL* handle)
{
    {
        std::lock_guard lock(pendingLock);
        pendingTransfers.push_back(handle);
    }
    curl_multi_wakeup(multiHandle);
}

void DownloadManager::DownloadFile(DownloadStep step)
{
    const std::string key = destinationKey(step.destination);
    {
        std::lock_guard lock(inFlightLock);
        const auto running = inFlight.find(key);
        if (running != inFlight.end()) {
            // A second transfer would race the first for the same name; this request takes
            // the first one's result instead.
            running->second.push_back(Joiner{step.onDone, step.sha256});
            printLine("DownloadManager::DownloadFile " + quoted(step.destination)
                      + " is being downloaded already; the request waits for that download");
            return;
        }
        inFlight.emplace(key, std::vector<Joiner>{});
    }
    startDownload(std::move(step), key);
}

void DownloadManager::startDownload(DownloadStep step, const std::string& key)
{
    DoneCallback* onDone = step.onDone;

    std::error_code ec;
    const fs::path parent = step.destination.parent_path();
    if (!parent.empty() && !fs::exists(parent, ec))
        fs::create_directories(parent, ec);

    CURL* handle = curl_easy_init();
    if (!handle) {
        printLine("DownloadManager::DownloadFile curl_easy_init() returned nullptr");
        printLine("Will abort download");
        finishDownload(key, onDone, false, {});
        return;
    }

    auto* context = new TransferContext;
    context->kind = TransferContext::Kind::Download;
    context->onDone = onDone;
    context->destination = step.destination;
    context->destinationKey = key;
    context->url = step.url;
    context->fallbackUrl = fallbackUrlFor(step.url);
    context->expectedSha256 = step.sha256;
    context->maxSize = step.maxSize;

    // A name of its own, created exclusively (mode 0600, no link followed): no other
    // transfer, not even one for the same destination, can write into it or remove it.
    std::string name = step.destination.native() + ".XXXXXX" + kTemporarySuffix;
    const int fd = ::mkostemps(name.data(), static_cast<int>(std::char_traits<char>::length(kTemporarySuffix)), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        printLine("DownloadManager::DownloadFile could not open file for write errno=" + std::to_string(error));
        printLine("Will abort download");
        finishDownload(key, context->onDone, false, {});
        releaseTransfer(handle, context);
        return;
    }
    context->fd = fd;
    context->tempPath = name;

    curl_easy_setopt(handle, CURLOPT_WRITEDATA, context);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeToTemporary);
    const QByteArray url = step.url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    applyConnectionOptions(handle);
    // Only what the service fetches over: HTTPS, and FTP with TLS (asked for on "ftp", from
    // the start on "ftps"); never a local file or a plain transport. A body announced beyond
    // the bound is refused before it comes.
    if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,ftp,ftps") != CURLE_OK
        || curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK
        || curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) != CURLE_OK) {
        printLine("DownloadManager::DownloadFile cannot limit the transfer to TLS protocols");
        printLine("Will abort download");
        finishDownload(key, context->onDone, false, {});
        releaseTransfer(handle, context);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    if (step.maxSize > 0)
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(step.maxSize));

    if (schemeOf(step.url).startsWith(QLatin1String("http"))) {
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        if (carriesBearer(step.url)) {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
            curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
            if (parkUntilToken(handle, context))
                return; // handed over when the token request has ended
        }
    } else if (isBelow(step.url, ServiceSettings::firmwareServerUrl())) {
        const QByteArray user = ServiceSettings::firmwareServerUser().toUtf8();
        const QByteArray password = ServiceSettings::firmwareServerPassword().toUtf8();
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    }

    handOver(handle);
}
void DownloadManager::WorkerThreadRun()
{
    while (!stopRequested) {
        addPendingTransfers();
        int running = 0;
        curl_multi_perform(multiHandle, &running);
        // Completions are handled before waiting, so a finished transfer never waits a poll.
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multiHandle, &left)) {
            if (message->msg != CURLMSG_DONE || !message->easy_handle)
                continue;
            completeTransfer(message->easy_handle, message->data.result);
            if (stopRequested)
                break;
        }
        if (stopRequested)
            break;
        curl_multi_poll(multiHandle, nullptr, 0, 1000, nullptr);
    }
}

void DownloadManager::addPendingTransfers()
{
    std::list<CURL*> taken;
    {
        std::lock_guard lock(pendingLock);
        taken.swap(pendingTransfers);
    }
    for (CURL* handle : taken) {
        const CURLMcode rc = curl_multi_add_handle(multiHandle, handle);
        if (rc == CURLM_OK) {
            runningTransfers.insert(handle);
            continue;
        }
        TransferContext* context = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &context);
        if (!context) {
            curl_easy_cleanup(handle);
            continue;
        }
        switch (context->kind) {
        case TransferContext::Kind::Upload:
            printLine("DownloadManager::UploadHttpMultiPart curl_multi_add_handle() returned " + std::to_string(rc));
            printLine("Will abort upload");
            callOnce(context->onDone, false);
            releaseTransfer(handle, context);
            break;
        case TransferContext::Kind::Token:
            printLine("DownloadManager::GetSharepointProductionSiteBearerToken curl_multi_add_handle() returned "
                      + std::to_string(rc));
            releaseTransfer(handle, context);
            tokenRequestEnded({});
            break;
        case TransferContext::Kind::Download: {
            if (context->fd >= 0) {
                ::close(context->fd);
                context->fd = -1;
            }
            std::error_code ec;
            if (!fs::remove(context->tempPath, ec) && ec)
                printLine("could not remove: " + quoted(context->tempPath));
            context->tempPath.clear();
            printLine("DownloadManager::DownloadFile curl_multi_add_handle() returned " + std::to_string(rc));
            printLine("Will abort download");
            finishDownload(context->destinationKey, context->onDone, false, {});
            releaseTransfer(handle, context);
            break;
        }
        }
    }
}

void DownloadManager::completeTransfer(CURL* handle, CURLcode result)
{
    TransferContext* context = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &context);
    runningTransfers.erase(handle);
    if (!context) {
        curl_multi_remove_handle(multiHandle, handle);
        curl_easy_cleanup(handle);
        return;
    }
    if (context->kind == TransferContext::Kind::Token) {
        completeTokenRequest(handle, context, result);
        return;
    }

    bool failed = false;
    if (result != CURLE_OK) {
        const char* effectiveUrl = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
        printLine("transfer failed with error code " + std::to_string(result) + " (" + curl_easy_strerror(result)
                  + "): " + (effectiveUrl ? effectiveUrl : ""));
        if (context->kind == TransferContext::Kind::Download && (context->tooLarge || result == CURLE_FILESIZE_EXCEEDED))
            printLine("DownloadManager::DownloadFile refused a file larger than " + std::to_string(context->maxSize)
                      + " bytes: " + text(context->url));
        failed = true;
    } else {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        const bool outside = code < 200 || code > 299;
        // "ftps" counts as ftp and "https" as http, in whatever case the URL writes them.
        const QString urlScheme = schemeOf(context->url);
        for (const char* scheme : {"ftp", "http", "smtp"}) {
            if (urlScheme.startsWith(QLatin1String(scheme))) {
                if (outside) {
                    printLine(std::string("transfer failed received ") + scheme + " response " + std::to_string(code)
                              + ": " + text(context->url));
                    failed = true;
                }
                break;
            }
        }
    }

    if (context->kind == TransferContext::Kind::Upload) {
        completeUpload(handle, context, result, failed);
        return;
    }

    bool mayFallBack = true;
    if (!failed)
        failed = !verifyAndPlace(context, mayFallBack);

    if (!failed) {
        finishDownload(context->destinationKey, context->onDone, true, context->actualSha256);
    } else {
        if (context->fd >= 0) {
            ::close(context->fd);
            context->fd = -1;
        }
        if (!context->tempPath.empty()) {
            std::error_code ec;
            if (!fs::remove(context->tempPath, ec) && ec)
                printLine("could not remove: " + quoted(context->tempPath));
            context->tempPath.clear();
        }
        if (context->fallbackUrl.isEmpty() || !mayFallBack) {
            finishDownload(context->destinationKey, context->onDone, false, {});
        } else {
            printLine("will try fallback url " + text(context->fallbackUrl));
            DownloadStep retry;
            retry.url = context->fallbackUrl;
            retry.destination = context->destination;
            retry.onDone = context->onDone;
            retry.sha256 = context->expectedSha256;
            retry.maxSize = context->maxSize;
            context->onDone = nullptr;
            // Still the same request: whoever joined it waits for the fallback's result.
            startDownload(std::move(retry), context->destinationKey);
        }
    }

    curl_multi_remove_handle(multiHandle, handle);
    releaseTransfer(handle, context);
}

bool DownloadManager::verifyAndPlace(TransferContext* context, bool& mayFallBack)
{
    // Judged on the file itself, through its own descriptor, after the last byte was written:
    // what takes the destination's name is exactly what was checked.
    struct stat status {};
    if (context->fd < 0 || ::fstat(context->fd, &status) != 0) {
        printLine("could not get file size: " + quoted(context->tempPath));
        return false;
    }
    if (status.st_size == 0) {
        printLine("empty file indicate a failed download: " + quoted(context->tempPath));
        return false;
    }
    if (static_cast<long long>(status.st_size) != context->bytesWritten) {
        printLine("size check failed for file: " + quoted(context->tempPath) + " holds "
                  + std::to_string(status.st_size) + " bytes, " + std::to_string(context->bytesWritten)
                  + " were received");
        return false;
    }
    context->actualSha256 = sha256OfFile(context->fd, status.st_size);
    if (context->actualSha256.isEmpty()) {
        printLine("could not read back: " + quoted(context->tempPath));
        return false;
    }
    if (!context->expectedSha256.isEmpty() && context->actualSha256 != context->expectedSha256) {
        printLine("checksum fail for file: " + context->destination.string());
        // The server holds a copy that does not match; its mirror is not asked for another.
        mayFallBack = false;
        return false;
    }
    const int fd = context->fd;
    context->fd = -1;
    if (::close(fd) != 0) {
        printLine("could not write: " + quoted(context->tempPath));
        return false;
    }
    std::error_code ec;
    fs::rename(context->tempPath, context->destination, ec);
    if (ec) {
        printLine("could not rename: " + quoted(context->tempPath) + " to " + quoted(context->destination));
        return false;
    }
    context->tempPath.clear();
    return true;
}

void DownloadManager::finishDownload(const std::string& key, DoneCallback*& onDone, bool ok, const QString& sha256)
{
    std::vector<Joiner> joiners;
    {
        std::lock_guard lock(inFlightLock);
        const auto entry = inFlight.find(key);
        if (entry != inFlight.end()) {
            joiners.swap(entry->second);
            inFlight.erase(entry);
        }
    }
    // The destination is free again before anyone hears of it: a callback that asks for the
    // same file anew starts a new download.
    callOnce(onDone, ok);
    for (Joiner& joiner : joiners) {
        const bool matches = joiner.sha256.isEmpty() || joiner.sha256 == sha256;
        if (ok && !matches)
            printLine("checksum fail for file: " + key);
        callOnce(joiner.onDone, ok && matches);
    }
}

size_t DownloadManager::WriteCallback(char* data, size_t size, size_t count, void* file)
{
    if (!data || !file)
        return 0;
    auto* stream = static_cast<FILE*>(file);
    const size_t written = std::fwrite(data, size, count, stream);
    std::fflush(stream);
    return written;
}

size_t DownloadManager::WriteCallbackAddToStdString(char* data, size_t size, size_t count, void* text)
{
    if (!data || !text)
        return 0;
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}
void DownloadManager::setHostResolver(HostResolver resolver)
{
    std::lock_guard lock(resolverMutex);
    hostResolver = std::move(resolver);
}

bool DownloadManager::checkIfWebConnected()
{
    // A name service that does not answer would block the caller for as long as it likes:
    // the lookup runs on a thread of its own, and the answer is awaited only to the deadline.
    // A late lookup finishes on its own and only touches what it shares with this call.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool found = false;
    };
    auto lookup = std::make_shared<Lookup>();
    HostResolver resolver;
    {
        std::lock_guard lock(resolverMutex);
        resolver = hostResolver;
    }
    const std::string host = ServiceSettings::firmwareServerHost().toStdString();
    try {
        std::thread([lookup, resolver = std::move(resolver), host] {
            bool found = false;
            try {
                found = resolver ? resolver(host, "80") : resolveWithSystem(host, "80");
            } catch (...) {
                found = false;
            }
            std::lock_guard lock(lookup->mutex);
            lookup->finished = true;
            lookup->found = found;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    const long deadline = ServiceSettings::requestDeadlineSeconds();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::seconds(deadline), [&] { return lookup->finished; })) {
        printLine("DownloadManager::checkIfWebConnected: no answer for " + host + " within " + std::to_string(deadline) + " s");
        return false;
    }
    return lookup->found;
}

QString getDeviceDownloadUrl(int productId, QString fileName)
{
    const QString folder = getDeviceDownloadFolderName(productId);
    if (folder.isEmpty() || folder == QLatin1String("UNKNOWN"))
        return {};
    return QStringLiteral("%1/%2/%3")
        .arg(ServiceSettings::firmwareServerUrl(), folder, QString::fromLatin1(QUrl::toPercentEncoding(fileName)));
}

QString getControlAppUpdaterUrl() { return QStringLiteral("%1/software/QuorvexControlApp.ini").arg(ServiceSettings::firmwareServerUrl()); }

QString getControlAppFolderUrl() { return QStringLiteral("%1/software").arg(ServiceSettings::firmwareServerUrl()); }
