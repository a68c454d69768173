// The document library's bearer token: the request that obtains it (a transfer of the worker
// like any other), what counts as a token, and which requests carry it.
#include "update/downloadmanager.h"

#include "device/printline.h"
#include "update/servicesettings.h"
#include "update/transferparts.h"

#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>

using quorvex::printLine;
using namespace quorvex::transfer;

namespace {

// Checked before the count goes up, so five redirects are followed and a sixth is refused: at most
// six requests for one token.
constexpr int kMaxTokenRedirects = 5;

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative, count as
// below 0x20 and be refused. Tab (0x09) is refused like CR and LF; an empty text passes.
bool sendableInHeader(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void attachBearer(CURL* handle, TransferContext* context, const std::string& bearer)
{
    // An empty token still sends the header: the library then refuses the request, which
    // ends like any other failure.
    const std::string header = "Authorization: Bearer " + bearer;
    // The list takes its own copy of the string, but libcurl keeps only the pointer to the list,
    // so the context has to hold it until the transfer is over.
    context->headers = curl_slist_append(context->headers, header.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, context->headers);
}

} // namespace

bool quorvex::transfer::carriesBearer(const QString& url) { return isBelow(url, ServiceSettings::documentLibraryApiUrl()); }

// False means the handle now has its header and is still the caller's to start. True means it was
// parked and tokenRequestEnded hands it over; that can happen before this returns, so the caller
// must not touch it afterwards.
bool DownloadManager::parkUntilToken(CURL* handle, TransferContext* context)
{
    std::unique_lock lock(tokenMutex);
    if (!token.empty()) {
        const std::string bearer = token;
        lock.unlock();
        attachBearer(handle, context, bearer);
        return false;
    }
    // The token request runs on the worker like any other transfer; the downloads that need
    // its answer wait beside it, and every other transfer goes on meanwhile.
    awaitingToken.push_back(handle);
    // Parking and this test share one lock with tokenRequestEnded, which clears the flag and
    // empties the list together. A handle therefore joins a request that will still collect it, or
    // starts a new one.
    if (tokenRequestRunning)
        return true;
    tokenRequestRunning = true;
    // startTokenRequest can fail at once and call tokenRequestEnded, which takes tokenMutex
    // itself; holding it here would deadlock.
    lock.unlock();
    startTokenRequest();
    return true;
}

// Handle and context come back together or both null. On success the caller owns them and gives
// them up through releaseTransfer, as the two callers do.
CURL* DownloadManager::prepareTokenRequest(TransferContext*& context)
{
    context = nullptr;
    CURL* handle = curl_easy_init();
    if (!handle)
        return nullptr;
    auto* built = new TransferContext;
    built->kind = TransferContext::Kind::Token;
    const std::string cookieHeader = "Cookie: " + text(ServiceSettings::sharepointSessionCookie());
    built->headers = curl_slist_append(nullptr, cookieHeader.c_str());
    // A failed header list leaves the form null, which makes complete false below, so these
    // failures share one exit.
    built->mime = built->headers ? curl_mime_init(handle) : nullptr;
    const std::string tenant = text(ServiceSettings::sharepointTenantId());
    const std::pair<const char*, std::string> fields[] = {
        {"grant_type", "client_credentials"},
        {"client_id", text(ServiceSettings::sharepointClientId()) + "@" + tenant},
        {"client_secret", text(ServiceSettings::sharepointClientSecret())},
        {"resource", "00000003-0000-0ff1-ce00-000000000000/" + text(ServiceSettings::documentLibraryHost()) + "@" + tenant},
    };
    bool complete = built->mime != nullptr;
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = complete ? curl_mime_addpart(built->mime) : nullptr;
        // Once a step fails, complete stays false and the remaining fields add no parts. libcurl
        // copies the name and value, so the local strings need not outlive this function.
        complete = part && curl_mime_name(part, name) == CURLE_OK
            && curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED) == CURLE_OK;
    }
    if (!complete) {
        releaseTransfer(handle, built);
        return nullptr;
    }

    const long deadlineSeconds = ServiceSettings::requestDeadlineSeconds();
    // A fixed point in time rather than a duration, so that tokenAnswer can give each redirect
    // only what is left of it.
    built->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    built->requestUrl = ServiceSettings::tokenServiceUrl().toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, built->requestUrl.constData());
    // Replaces only the method word of the request; the form set below is still sent as its body.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendCapped);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, built);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, built->headers);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, built->mime);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, built);
    applyConnectionOptions(handle);
    // Set after applyConnectionOptions so that this restriction holds whatever protocols were
    // chosen there.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // The whole request, redirects included, ends by the deadline; an answer announced larger
    // than the cap is refused before it arrives.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, deadlineSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ServiceSettings::kMemoryBodyLimit));
    // Redirects are followed by hand: only to https on the same host and port, because the
    // request carries the client secret and the session cookie.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    context = built;
    return handle;
}

// Runs nothing itself: it only judges the answer and re-aims the handle, so the worker's transfer
// and the blocking call on the worker thread can share it.
bool DownloadManager::tokenAnswer(CURL* handle, TransferContext* context, CURLcode result, std::string& obtained)
{
    obtained.clear();
    if (result != CURLE_OK) {
        printLine("curl_easy_perform returned " + std::to_string(result) + " while trying to get sharepoint access token: "
                  + curl_easy_strerror(result));
        if (context->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
            printLine("DownloadManager::GetSharepointProductionSiteBearerToken: answer larger than "
                      + std::to_string(ServiceSettings::kMemoryBodyLimit) + " bytes refused");
        return false;
    }
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    const char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    // With following switched off, libcurl still reports the target here, already made absolute. A
    // 3xx without a target is treated like a final answer.
    if (code >= 300 && code <= 399 && location) {
        const QUrl from(QString::fromUtf8(context->requestUrl));
        const QUrl to(QString::fromUtf8(location));
        // Port 443 stands in for a missing port, so a target that spells out 443 matches one that
        // leaves it out, while 8443 is refused.
        if (context->redirects >= kMaxTokenRedirects || schemeOf(QString::fromUtf8(location)) != QLatin1String("https")
            || to.host().compare(from.host(), Qt::CaseInsensitive) != 0 || to.port(443) != from.port(443)) {
            printLine("DownloadManager::GetSharepointProductionSiteBearerToken: refused a redirect away from the token service");
            return false;
        }
        ++context->redirects;
        context->requestUrl = to.toEncoded();
        // The next answer is appended to this body, so the redirect's own text would otherwise
        // precede the JSON and spoil the parse.
        context->body.clear();
        context->bodyTooLarge = false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(context->deadline
                                                                                 - std::chrono::steady_clock::now());
        curl_easy_setopt(handle, CURLOPT_URL, context->requestUrl.constData());
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
        // With 30 seconds allowed and 12.4 used, the next request gets 17600 ms. The floor of 1 is
        // needed because libcurl reads 0 as no limit, which would let a request past its deadline
        // run on.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
        return true;
    }
    // The status code is not consulted: an error answer fails because its body holds no usable
    // token.
    obtained = bearerTokenFromAnswer(context->body);
    return false;
}

// Expects tokenRequestRunning to be set already and tokenMutex to be free. A failed preparation
// also ends through tokenRequestEnded, so the flag is cleared, waiting callers wake and parked
// downloads move on.
void DownloadManager::startTokenRequest()
{
    TransferContext* context = nullptr;
    CURL* handle = prepareTokenRequest(context);
    if (!handle) {
        tokenRequestEnded({});
        return;
    }
    handOver(handle);
}

void DownloadManager::completeTokenRequest(CURL* handle, TransferContext* context, CURLcode result)
{
    std::string obtained;
    // libcurl starts a finished handle again only after it has been removed and added anew.
    curl_multi_remove_handle(multiHandle, handle);
    if (tokenAnswer(handle, context, result, obtained)) {
        const CURLMcode rc = curl_multi_add_handle(multiHandle, handle);
        if (rc == CURLM_OK) {
            // tokenRequestRunning stays set across the redirect, so downloads that arrive
            // meanwhile keep parking instead of starting a second request.
            runningTransfers.insert(handle);
            return;
        }
        printLine("DownloadManager::GetSharepointProductionSiteBearerToken curl_multi_add_handle() returned "
                  + std::to_string(rc));
        obtained.clear();
    }
    releaseTransfer(handle, context);
    tokenRequestEnded(obtained);
}

void DownloadManager::tokenRequestEnded(const std::string& obtained)
{
    std::vector<CURL*> parked;
    std::string bearer;
    {
        std::lock_guard lock(tokenMutex);
        // A token, once had, stays for the run; a failed request leaves the cache empty, so
        // the next document-library download asks again.
        if (token.empty())
            token = obtained;
        // Taken from the cache, not from obtained: a call on the worker thread may have stored a
        // token meanwhile, and the parked downloads can then use it even if this request failed.
        bearer = token;
        tokenRequestRunning = false;
        ++tokenRequestsEnded;
        parked.swap(awaitingToken);
    }
    tokenChanged.notify_all();
    for (CURL* handle : parked) {
        TransferContext* context = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &context);
        attachBearer(handle, context, bearer);
        handOver(handle);
    }
}

std::string DownloadManager::GetSharepointProductionSiteBearerToken()
{
    if (std::this_thread::get_id() == workerThread.get_id()) {
        // Called from a completion callback: the worker cannot run a transfer while it waits
        // for it, so the request runs here, to its deadline.
        {
            std::lock_guard lock(tokenMutex);
            if (!token.empty())
                return token;
        }
        TransferContext* context = nullptr;
        CURL* handle = prepareTokenRequest(context);
        std::string obtained;
        if (handle) {
            // Each round is one blocking request; tokenAnswer returns true only after pointing the
            // handle at an accepted redirect.
            while (tokenAnswer(handle, context, curl_easy_perform(handle), obtained)) {
            }
            releaseTransfer(handle, context);
        }
        std::lock_guard lock(tokenMutex);
        // The lock was free during the request, so another one may have filled the cache; the
        // first token stays and is what this call returns.
        if (token.empty())
            token = obtained;
        return token;
    }

    std::unique_lock lock(tokenMutex);
    if (!token.empty() || stopRequested)
        return token;
    // Read before the request starts, because it can end before the lock is taken again: if the
    // count goes from 3 to 4 by then, the wait below returns at once. A count also shows the end
    // when a further request has already set the running flag again.
    const unsigned long ended = tokenRequestsEnded;
    if (!tokenRequestRunning) {
        tokenRequestRunning = true;
        lock.unlock();
        startTokenRequest();
        lock.lock();
    }
    // The request ends by its own deadline; the margin covers a worker busy in a callback.
    const auto patience = std::chrono::seconds(ServiceSettings::requestDeadlineSeconds() + 5);
    tokenChanged.wait_for(lock, patience, [&] { return tokenRequestsEnded != ended || stopRequested; });
    // After a timeout, a stop or a failed request this is normally empty, which callers must
    // expect.
    return token;
}

std::string bearerTokenFromAnswer(const std::string& body)
{
    boost::system::error_code ec;
    const boost::json::value answer = boost::json::parse(body, ec);
    // Each step yields null when the one before failed, so bad JSON, an answer that is no object
    // and a missing member all reach the same test without an exception.
    const boost::json::object* object = !ec ? answer.if_object() : nullptr;
    const boost::json::value* member = object ? object->if_contains("access_token") : nullptr;
    if (!member || !member->is_string()) {
        printLine("DownloadManager::GetSharepointProductionSiteBearerToken: exception while parsing response from server");
        return {};
    }
    std::string token(member->get_string());
    // A token of exactly 16384 bytes still passes; 16385 is refused.
    if (token.size() > kMaxBearerTokenLength) {
        printLine("DownloadManager::GetSharepointProductionSiteBearerToken: exception while parsing response from server");
        return {};
    }
    if (!sendableInHeader(token)) {
        printLine("DownloadManager::GetSharepointProductionSiteBearerToken: refused a token holding a control character");
        return {};
    }
    return token;
}
