#pragma once
// The local world of a download test: a CA, the FTPS firmware server, the HTTPS server that
// plays the document library and its token service, and two cameras with different keys.
// The service's settings and secrets point at them.
#include "localservers.h"
#include "testdeadline.h"
#include "testfiles.h"
#include "update/downloadmanager.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex::test {

struct Secrets {
    static constexpr const char* ftpUser = "service-account@quorvex.test";
    static constexpr const char* ftpPassword = "Ftp-Pa55w0rd-xy7Qk9ZrT2";
    static constexpr const char* clientSecret = "c2VjcmV0LWNsaWVudC1rZXktZm9yLXRlc3RzLW9ubHk=";
    static constexpr const char* cookie = "rtFa=RTFA-cookie-value-7f3a; FedAuth=FEDAUTH-cookie-value-91bd; "
                                          "SIMI=SIMI-cookie-value-c0de; odbn=1";
    static constexpr const char* token = "eyJ0eXAiOiJKV1QiLCJhbGciOi-test-bearer-token";
    static constexpr const char* cameraPassword = "Cam3ra-Upd4te-S3cret";
    static constexpr const char* tenant = "11111111-2222-3333-4444-555555555555";
    static constexpr const char* clientId = "66666666-7777-8888-9999-aaaaaaaaaaaa";
};

class DownloadEnvironment {
public:
    bool setUp(bool withCameras = true);

    QString path(const QString& relative) const { return dir.filePath(relative); }
    // Points the firmware server's setting at the local server, or at a name that does not
    // resolve.
    void setFirmwareServerOnline(bool online) const;
    // Writes a file below the firmware server's root or the library's root.
    void putFtp(const QString& relative, const QByteArray& data) const;
    void putLibrary(const QString& relative, const QByteArray& data) const;

    void setControl(const QString& stateDir, const QJsonObject& control) const;
    // Requests the server has seen, of one kind ("token", "library", "update") or all.
    QList<QJsonObject> requests(const QString& stateDir, const QString& kind = {}) const;
    void clearRequests(const QString& stateDir) const;
    // Control of the library server that issues and accepts Secrets::token.
    void libraryNormal() const;

    QTemporaryDir dir;
    QString caDir, ftpRoot, libraryRoot, libraryState, cameraAState, cameraBState;
    ServerProcess ftps, library, cameraA, cameraB;
};

// Collects the results of completion callbacks, from whatever thread they come.
class Outcomes {
public:
    DoneCallback* callback();
    // Waits until at least count results have arrived, at most until the test's deadline.
    bool waitFor(size_t count);
    std::vector<bool> results() const;
    std::vector<std::thread::id> threads() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::vector<bool> results;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Temporary files of downloads to destination still lying beside it.
QStringList temporariesBeside(const QString& destination);

} // namespace quorvex::test
