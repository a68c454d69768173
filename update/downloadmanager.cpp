#include "update/downloadmanager.h"

#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "update/servicesettings.h"

#include <QFile>
#include <QUrl>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryRootFolder = "Shared%20Documents/production-fw";
constexpr long kDownloadBufferSize = 256 * 1024;
constexpr int kMaxTokenRedirects = 5;

std::mutex outputMutex;

// Every message of the service is one line on the standard output.
void printLine(const std::string& line)
{
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string text(const QString& s) { return s.toStdString(); }

// Paths in messages are quoted, with backslash escapes.
std::string quoted(const fs::path& path)
{
    std::ostringstream out;
    out << path;
    return out.str();
}

// A URL lies below base when it is base itself or continues with a '/': a host name that
// merely begins like the configured one is another host and gets no credentials.
bool isBelow(const QString& url, const QString& base)
{
    return url == base || (url.startsWith(base) && url.at(base.size()) == QLatin1Char('/'));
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

QString fallbackUrlFor(const QString& url)
{
    const QString base = ServiceSettings::firmwareServerUrl();
    if (!isBelow(url, base))
        return {};
    QStringList parts = url.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {}; // nothing names a file: there is nothing to fetch from the library either
    const QString fileName = parts.takeLast();
    QString folder = QString::fromLatin1(kLibraryRootFolder);
    for (const QString& part : parts)
        folder += QLatin1Char('/') + part;
    return QStringLiteral("%1/GetFolderByServerRelativeUrl('%2')/Files('%3')/$value")
        .arg(ServiceSettings::documentLibraryApiUrl(), folder, fileName);
}

// curl's pinned-key form of a certificate's public key: "sha256//" and the base64 of the
// SHA-256 of its DER SubjectPublicKeyInfo.
QByteArray publicKeyPin(X509* certificate)
{
    if (!certificate)
        return {};
    X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok)
        return {};
    return QByteArrayLiteral("sha256//")
        + QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestLength)).toBase64();
}

int pinContextIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Peer verification of a camera upload: the camera's self-signed certificate is accepted
// exactly when its public key is the one recorded for the camera (or, on the camera's first
// upload, when none is recorded yet: the key is then recorded). Verification stays on;
// the recorded key takes the place of a CA.
int verifyByPinnedKey(int preverifyOk, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* context = ssl ? static_cast<TransferContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinContextIndex()))
                        : nullptr;
    if (!context)
        return preverifyOk;
    if (X509_STORE_CTX_get_error_depth(store) != 0) {
        // Issuers do not matter: the peer is identified by its own key alone.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    const QByteArray key = publicKeyPin(X509_STORE_CTX_get_current_cert(store));
    if (key.isEmpty())
        return 0;
    context->seenKey = key;
    if (!context->pinnedKey.isEmpty() && key != context->pinnedKey) {
        context->keyChanged = true;
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

CURLcode installPinVerification(CURL*, void* sslContext, void* transferContext)
{
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_ex_data(ctx, pinContextIndex(), transferContext);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyByPinnedKey);
    return CURLE_OK;
}

size_t writeAndHash(char* data, size_t size, size_t count, void* userData)
{
    auto* context = static_cast<TransferContext*>(userData);
    if (!data || !context || !context->file)
        return 0;
    const size_t written = DownloadManager::WriteCallback(data, size, count, context->file);
    if (written != count)
        return written;
    if (context->digest && EVP_DigestUpdate(context->digest, data, size * count) != 1)
        return 0;
    context->bytesWritten += static_cast<long long>(size * count);
    return written;
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

QString hexDigest(EVP_MD_CTX* digest)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest, value, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(value), static_cast<qsizetype>(length)).toHex());
}

std::atomic<int> percent{0};

} // namespace

TransferContext::~TransferContext()
{
    delete onDone;
    if (file)
        std::fclose(file);
    if (mime)
        curl_mime_free(mime);
    if (headers)
        curl_slist_free_all(headers);
    if (digest)
        EVP_MD_CTX_free(digest);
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
    std::list<CURL*> pending;
    {
        std::lock_guard lock(pendingLock);
        pending.swap(pendingTransfers);
    }
    for (CURL* handle : pending) {
        TransferContext* context = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &context);
        releaseTransfer(handle, context);
    }
    curl_multi_cleanup(multiHandle);
    curl_global_cleanup();
}

void DownloadManager::releaseTransfer(CURL* handle, TransferContext* context)
{
    // The handle goes first: it refers to the context's form and header list to the end.
    curl_easy_cleanup(handle);
    if (context) {
        if (context->file) {
            std::fclose(context->file);
            context->file = nullptr;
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
    // A dead or stalled server must not hold a transfer (or the worker) forever.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ServiceSettings::connectTimeoutSeconds());
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, ServiceSettings::lowSpeedTimeSeconds());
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
    DoneCallback* onDone = step.onDone;

    std::error_code ec;
    const fs::path parent = step.destination.parent_path();
    if (!parent.empty() && !fs::exists(parent, ec))
        fs::create_directories(parent, ec);

    CURL* handle = curl_easy_init();
    if (!handle) {
        printLine("DownloadManager::DownloadFile curl_easy_init() returned nullptr");
        printLine("Will abort download");
        callOnce(onDone, false);
        return;
    }

    auto* context = new TransferContext;
    context->tempPath = fs::path(step.destination.native() + ".tmp");
    // An existing temporary file is truncated; a link planted in its place is not followed.
    const int fd = ::open(context->tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    const int openErrno = errno;
    if (fd >= 0) {
        context->file = ::fdopen(fd, "wb");
        if (!context->file)
            ::close(fd);
    }
    context->onDone = onDone;
    context->destination = step.destination;
    context->url = step.url;
    context->fallbackUrl = fallbackUrlFor(step.url);

    if (!context->file) {
        printLine("DownloadManager::DownloadFile could not open file for write errno=" + std::to_string(fd >= 0 ? errno : openErrno));
        printLine("Will abort download");
        callOnce(context->onDone, false);
        context->tempPath.clear(); // not ours to remove: it could not be opened
        releaseTransfer(handle, context);
        return;
    }

    if (!step.sha256.isEmpty()) {
        context->expectedSha256 = step.sha256;
        context->digest = EVP_MD_CTX_new();
        if (!context->digest || EVP_DigestInit_ex(context->digest, EVP_sha256(), nullptr) != 1) {
            printLine("DownloadManager::DownloadFile could not start the checksum");
            printLine("Will abort download");
            callOnce(context->onDone, false);
            releaseTransfer(handle, context);
            return;
        }
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, context);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeAndHash);
    } else {
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, context->file);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteCallback);
    }
    const QByteArray url = step.url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    applyConnectionOptions(handle);

    if (step.url.startsWith(QLatin1String("http"))) {
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        if (isBelow(step.url, ServiceSettings::documentLibraryApiUrl())) {
            const std::string bearer = GetSharepointProductionSiteBearerToken();
            const std::string header = "Authorization: Bearer " + bearer;
            context->headers = curl_slist_append(nullptr, header.c_str());
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, context->headers);
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
            curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
        }
    } else if (isBelow(step.url, ServiceSettings::firmwareServerUrl())) {
        const QByteArray user = ServiceSettings::firmwareServerUser().toUtf8();
        const QByteArray password = ServiceSettings::firmwareServerPassword().toUtf8();
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    }

    handOver(handle);
}

void DownloadManager::UploadHttpMultiPart(UploadStep step)
{
    DoneCallback* onDone = step.onDone;

    bool invalid = false;
    for (const auto& [name, path] : step.fileFields) {
        if (name.empty()) {
            printLine("DownloadManager::UploadHttpMultiPart empty field name in fileFields");
            invalid = true;
        }
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            printLine("DownloadManager::UploadHttpMultiPart asked to upload a file that does not exist: " + path.string());
            invalid = true;
        }
    }
    for (const auto& field : step.textFields) {
        if (field.first.empty()) {
            printLine("DownloadManager::UploadHttpMultiPart empty field name in textFields");
            invalid = true;
        }
    }
    if (invalid) {
        printLine("Will abort upload (invalidInput)");
        callOnce(onDone, false);
        return;
    }

    CURL* handle = curl_easy_init();
    if (!handle) {
        printLine("DownloadManager::UploadHttpMultiPart curl_easy_init() returned nullptr");
        printLine("Will abort upload");
        callOnce(onDone, false);
        return;
    }
    if (!step.user.isEmpty() && !step.password.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, step.user.toUtf8().constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, step.password.toUtf8().constData());
    }

    curl_mime* form = curl_mime_init(handle);
    if (!form) {
        printLine("DownloadManager::UploadHttpMultiPart curl_mime_init() returned nullptr");
        printLine("Will abort upload");
        callOnce(onDone, false);
        curl_easy_cleanup(handle);
        return;
    }
    auto refuse = [&](const std::string& message, const char* reason) {
        printLine(message);
        printLine(std::string("Will abort upload (") + reason + ")");
        callOnce(onDone, false);
        curl_mime_free(form);
        curl_easy_cleanup(handle);
    };
    for (const auto& [name, path] : step.fileFields) {
        curl_mimepart* part = curl_mime_addpart(form);
        if (!part)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_addpart() returned nullptr", "fileFieldError");
        if (const CURLcode rc = curl_mime_name(part, name.c_str()); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_name() returned " + std::to_string(rc), "fileFieldError");
        if (const CURLcode rc = curl_mime_filedata(part, path.c_str()); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_filedata() returned " + std::to_string(rc), "fileFieldError");
    }
    for (const auto& [name, value] : step.textFields) {
        curl_mimepart* part = curl_mime_addpart(form);
        if (!part)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_addpart() returned nullptr", "textFieldError");
        if (const CURLcode rc = curl_mime_name(part, name.c_str()); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_name() returned " + std::to_string(rc), "textFieldError");
        if (const CURLcode rc = curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_data() returned " + std::to_string(rc), "textFieldError");
    }

    auto* context = new TransferContext;
    context->onDone = onDone;
    context->mime = form;
    context->url = step.url;

    const QByteArray url = step.url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    // The endpoint's answer is judged by its status code; its body is not kept.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
    applyConnectionOptions(handle);
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    if (!step.pinSerial.isEmpty() && step.url.startsWith(QLatin1String("https"), Qt::CaseInsensitive)) {
        context->pinSerial = step.pinSerial;
        context->pinnedKey = ServiceSettings::cameraPinnedKey(step.pinSerial).toLatin1();
        // A connection of its own: its peer was checked against this camera's key only.
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, installPinVerification);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, context);
        if (rc == CURLE_OK && !context->pinnedKey.isEmpty())
            rc = curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, context->pinnedKey.constData());
        if (rc != CURLE_OK) {
            // Without the key check the camera could not be told from an impostor.
            printLine("DownloadManager::UploadHttpMultiPart cannot check the camera's public key (libcurl " + std::to_string(rc) + ")");
            printLine("Will abort upload");
            callOnce(context->onDone, false);
            releaseTransfer(handle, context);
            return;
        }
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
        const bool upload = context && context->tempPath.empty();
        if (context && context->file) {
            std::fclose(context->file);
            context->file = nullptr;
        }
        if (context && !context->tempPath.empty()) {
            std::error_code ec;
            if (!fs::remove(context->tempPath, ec) && ec)
                printLine("could not remove: " + quoted(context->tempPath));
            context->tempPath.clear();
        }
        if (upload) {
            printLine("DownloadManager::UploadHttpMultiPart curl_multi_add_handle() returned " + std::to_string(rc));
            printLine("Will abort upload");
        } else {
            printLine("DownloadManager::DownloadFile curl_multi_add_handle() returned " + std::to_string(rc));
            printLine("Will abort download");
        }
        if (context)
            callOnce(context->onDone, false);
        releaseTransfer(handle, context);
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

    bool failed = false;
    bool mayFallBack = true;
    if (result != CURLE_OK) {
        const char* effectiveUrl = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
        printLine("transfer failed with error code " + std::to_string(result) + " (" + curl_easy_strerror(result)
                  + "): " + (effectiveUrl ? effectiveUrl : ""));
        failed = true;
    } else {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        const bool outside = code < 200 || code > 299;
        for (const char* scheme : {"ftp", "http", "smtp"}) {
            if (context->url.startsWith(QLatin1String(scheme))) {
                if (outside) {
                    printLine(std::string("transfer failed received ") + scheme + " response " + std::to_string(code)
                              + ": " + text(context->url));
                    failed = true;
                }
                break;
            }
        }
    }

    if (!context->pinSerial.isEmpty()) {
        if (context->keyChanged) {
            printLine("DownloadManager::UploadHttpMultiPart the camera with serial number " + text(context->pinSerial)
                      + " presented another public key than on its first upload; upload refused");
        } else if (context->pinnedKey.isEmpty() && !context->seenKey.isEmpty()) {
            ServiceSettings::setCameraPinnedKey(context->pinSerial, QString::fromLatin1(context->seenKey));
        }
    }

    if (!failed && !context->tempPath.empty()) {
        std::error_code ec;
        const auto size = fs::file_size(context->tempPath, ec);
        if (ec) {
            printLine("could not get file size: " + quoted(context->tempPath));
            failed = true;
        } else if (size == 0) {
            printLine("empty file indicate a failed download: " + quoted(context->tempPath));
            failed = true;
        } else {
            bool closed = std::fclose(context->file) == 0;
            context->file = nullptr;
            if (closed && context->digest) {
                // The bytes that reached the temporary file were hashed on their way there;
                // the file must hold exactly those bytes and their digest must match.
                const QString actual = hexDigest(context->digest);
                if (static_cast<long long>(size) != context->bytesWritten || actual != context->expectedSha256) {
                    printLine("checksum fail for file: " + context->destination.string());
                    failed = true;
                    mayFallBack = false;
                }
            } else if (!closed) {
                printLine("could not write: " + quoted(context->tempPath));
                failed = true;
            }
            if (!failed) {
                fs::rename(context->tempPath, context->destination, ec);
                if (ec) {
                    printLine("could not rename: " + quoted(context->tempPath) + " to " + quoted(context->destination));
                    failed = true;
                } else {
                    context->tempPath.clear();
                }
            }
        }
    }

    if (!failed) {
        callOnce(context->onDone, true);
    } else {
        if (context->file) {
            std::fclose(context->file);
            context->file = nullptr;
        }
        if (!context->tempPath.empty()) {
            std::error_code ec;
            if (!fs::remove(context->tempPath, ec) && ec)
                printLine("could not remove: " + quoted(context->tempPath));
            context->tempPath.clear();
        }
        if (context->fallbackUrl.isEmpty() || !mayFallBack) {
            callOnce(context->onDone, false);
        } else {
            printLine("will try fallback url " + text(context->fallbackUrl));
            DownloadStep retry;
            retry.url = context->fallbackUrl;
            retry.destination = context->destination;
            retry.onDone = context->onDone;
            retry.sha256 = context->expectedSha256;
            context->onDone = nullptr;
            DownloadFile(std::move(retry));
        }
    }

    curl_multi_remove_handle(multiHandle, handle);
    releaseTransfer(handle, context);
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

int DownloadManager::ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
{
    if (uploadTotal <= 0)
        return 0;
    const int now = static_cast<int>(static_cast<double>(uploaded) / static_cast<double>(uploadTotal) * 100.0);
    if (percent.exchange(now) == now)
        return 0;
    GlobalConfig& config = GlobalConfig::getInstance();
    if (config.progressReporter)
        config.progressReporter(now);
    if (config.processEventsHandler)
        config.processEventsHandler();
    return 0;
}

std::string DownloadManager::GetSharepointProductionSiteBearerToken()
{
    std::lock_guard lock(tokenMutex);
    if (!token.empty())
        return token;

    CURL* handle = curl_easy_init();
    if (!handle)
        return token;
    const std::string cookieHeader = "Cookie: " + text(ServiceSettings::sharepointSessionCookie());
    curl_slist* headers = curl_slist_append(nullptr, cookieHeader.c_str());
    curl_mime* form = headers ? curl_mime_init(handle) : nullptr;
    const std::string tenant = text(ServiceSettings::sharepointTenantId());
    const std::pair<const char*, std::string> fields[] = {
        {"grant_type", "client_credentials"},
        {"client_id", text(ServiceSettings::sharepointClientId()) + "@" + tenant},
        {"client_secret", text(ServiceSettings::sharepointClientSecret())},
        {"resource", "00000003-0000-0ff1-ce00-000000000000/" + text(ServiceSettings::documentLibraryHost()) + "@" + tenant},
    };
    bool built = form != nullptr;
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = built ? curl_mime_addpart(form) : nullptr;
        built = part && curl_mime_name(part, name) == CURLE_OK
            && curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED) == CURLE_OK;
    }
    if (!built) {
        curl_mime_free(form);
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
        return token;
    }

    const QString serviceUrl = ServiceSettings::tokenServiceUrl();
    QByteArray url = serviceUrl.toUtf8();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteCallbackAddToStdString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    applyConnectionOptions(handle);
    // Redirects are followed by hand: only to https on the same host and port, because the
    // request carries the client secret and the session cookie.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);

    CURLcode result = CURLE_OK;
    bool refused = false;
    for (int hop = 0;; ++hop) {
        body.clear();
        result = curl_easy_perform(handle);
        if (result != CURLE_OK)
            break;
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        const char* location = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        if (code < 300 || code > 399 || !location)
            break;
        const QUrl from(QString::fromUtf8(url));
        const QUrl to(QString::fromUtf8(location));
        if (hop >= kMaxTokenRedirects || to.scheme() != QLatin1String("https")
            || to.host().compare(from.host(), Qt::CaseInsensitive) != 0 || to.port(443) != from.port(443)) {
            refused = true;
            break;
        }
        url = to.toEncoded();
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    }

    if (result != CURLE_OK) {
        printLine("curl_easy_perform returned " + std::to_string(result) + " while trying to get sharepoint access token: "
                  + curl_easy_strerror(result));
        token.clear();
    } else if (refused) {
        printLine("DownloadManager::GetSharepointProductionSiteBearerToken: refused a redirect away from the token service");
        token.clear();
    } else {
        boost::system::error_code ec;
        const boost::json::value answer = boost::json::parse(body, ec);
        const boost::json::object* object = !ec ? answer.if_object() : nullptr;
        const boost::json::value* member = object ? object->if_contains("access_token") : nullptr;
        if (member && member->is_string()) {
            token = std::string(member->get_string());
        } else {
            printLine("DownloadManager::GetSharepointProductionSiteBearerToken: exception while parsing response from server");
            token.clear();
        }
    }

    curl_easy_cleanup(handle);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return token;
}

bool DownloadManager::checkIfWebConnected()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(ServiceSettings::firmwareServerHost().toStdString(), "80", ec);
    return !ec && !results.empty();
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
