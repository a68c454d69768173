// Multipart uploads (the cameras' update endpoint) and the check that a camera is the one
// whose key was recorded on its first upload.
#include "update/downloadmanager.h"

#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/eventpump.h"
#include "update/servicesettings.h"
#include "update/transferparts.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>

namespace fs = std::filesystem;
using quorvex::printLine;
using namespace quorvex::transfer;

namespace {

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

std::atomic<int> percent{0};

} // namespace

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
    for (const UploadStep::FileData& file : step.fileDataFields) {
        if (file.field.empty()) {
            printLine("DownloadManager::UploadHttpMultiPart empty field name in fileDataFields");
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
    // A part with its field name, or nullptr once the upload has been refused.
    auto namedPart = [&](const std::string& name, const char* reason) -> curl_mimepart* {
        curl_mimepart* part = curl_mime_addpart(form);
        if (!part) {
            refuse("DownloadManager::UploadHttpMultiPart curl_mime_addpart() returned nullptr", reason);
            return nullptr;
        }
        if (const CURLcode rc = curl_mime_name(part, name.c_str()); rc != CURLE_OK) {
            refuse("DownloadManager::UploadHttpMultiPart curl_mime_name() returned " + std::to_string(rc), reason);
            return nullptr;
        }
        return part;
    };
    for (const auto& [name, path] : step.fileFields) {
        curl_mimepart* part = namedPart(name, "fileFieldError");
        if (!part)
            return;
        if (const CURLcode rc = curl_mime_filedata(part, path.c_str()); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_filedata() returned " + std::to_string(rc), "fileFieldError");
    }
    for (const UploadStep::FileData& file : step.fileDataFields) {
        curl_mimepart* part = namedPart(file.field, "fileFieldError");
        if (!part)
            return;
        // curl keeps its own copy of the bytes.
        if (const CURLcode rc = curl_mime_data(part, file.data.constData(), size_t(file.data.size())); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_data() returned " + std::to_string(rc), "fileFieldError");
        if (const CURLcode rc = curl_mime_filename(part, file.fileName.c_str()); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_filename() returned " + std::to_string(rc), "fileFieldError");
    }
    for (const auto& [name, value] : step.textFields) {
        curl_mimepart* part = namedPart(name, "textFieldError");
        if (!part)
            return;
        if (const CURLcode rc = curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED); rc != CURLE_OK)
            return refuse("DownloadManager::UploadHttpMultiPart curl_mime_data() returned " + std::to_string(rc), "textFieldError");
    }

    auto* context = new TransferContext;
    context->kind = TransferContext::Kind::Upload;
    context->onDone = onDone;
    context->mime = form;
    context->url = step.url;

    const QByteArray url = step.url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    applyConnectionOptions(handle);
    // The endpoint's answer is judged by its status code; its body is read up to the bound of
    // answers kept in memory and no further, so that a peer streaming an endless answer ends
    // the upload instead of holding it, and the camera waiting for it.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendCapped);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, context);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ServiceSettings::kMemoryBodyLimit));
    // The cameras take their update over HTTPS, or plain HTTP on older firmware.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    if (!step.pinSerial.isEmpty() && schemeOf(step.url) == QLatin1String("https")) {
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

void DownloadManager::completeUpload(CURL* handle, TransferContext* context, CURLcode result, bool failed)
{
    if (context->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
        printLine("DownloadManager::UploadHttpMultiPart refused an answer larger than "
                  + std::to_string(ServiceSettings::kMemoryBodyLimit) + " bytes: " + text(context->url));
    if (!context->pinSerial.isEmpty()) {
        if (context->keyChanged) {
            printLine("DownloadManager::UploadHttpMultiPart the camera with serial number " + text(context->pinSerial)
                      + " presented another public key than on its first upload; upload refused");
        } else if (context->pinnedKey.isEmpty() && !context->seenKey.isEmpty()) {
            ServiceSettings::setCameraPinnedKey(context->pinSerial, QString::fromLatin1(context->seenKey));
        }
    }
    callOnce(context->onDone, !failed);
    curl_multi_remove_handle(multiHandle, handle);
    releaseTransfer(handle, context);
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
    quorvex::handlePendingEvents();
    return 0;
}
