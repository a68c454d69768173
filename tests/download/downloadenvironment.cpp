/*
 * Builds a self-contained world for download tests: certificates, servers and their files live in
 * one temporary directory, and the settings and secrets are pointed at the ports the servers got.
 * setUp() has to come first, since it fills in the paths and ports the other methods use. After
 * that, tests steer a server through the control.json in its state directory and read what it was
 * asked from requests.jsonl beside it. Outcomes gathers completion results from other threads
 * behind one mutex and lets the test thread wait for them.
 */
#include "downloadenvironment.h"

#include "device/appsettings.h"
#include "device/secretstore.h"
#include "update/servicesettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace quorvex::test {

namespace K = ServiceSettings::Key;

// Stops at the first step that fails. Servers already running need no clean-up here: their
// destructors stop them, and as they are declared after dir, that happens before the directory is
// removed.
bool DownloadEnvironment::setUp(bool withCameras)
{
    if (!dir.isValid())
        return false;
    caDir = path(QStringLiteral("ca"));
    ftpRoot = path(QStringLiteral("ftp"));
    libraryRoot = path(QStringLiteral("library"));
    libraryState = path(QStringLiteral("library-state"));
    cameraAState = path(QStringLiteral("camera-a-state"));
    cameraBState = path(QStringLiteral("camera-b-state"));
    // Only the two served roots are made here; startHttpsServer() makes the state directory it is
    // given.
    for (const QString& d : {ftpRoot, libraryRoot})
        QDir().mkpath(d);
    // Has to precede the servers, as each of them is started with a certificate and key from
    // caDir.
    if (!makeTestCa(caDir))
        return false;
    if (!startFtpsServer(ftps, caDir, ftpRoot, QString::fromLatin1(Secrets::ftpUser),
                         QString::fromLatin1(Secrets::ftpPassword), dir.path()))
        return false;
    if (!startHttpsServer(library, caDir + QStringLiteral("/server.pem"), caDir + QStringLiteral("/server.key"),
                          libraryRoot, libraryState))
        return false;
    // The cameras serve the same root as the library but have their own keys and state
    // directories, so their requests are recorded apart.
    if (withCameras) {
        if (!startHttpsServer(cameraA, caDir + QStringLiteral("/camera-a.pem"), caDir + QStringLiteral("/camera-a.key"),
                              libraryRoot, cameraAState))
            return false;
        if (!startHttpsServer(cameraB, caDir + QStringLiteral("/camera-b.pem"), caDir + QStringLiteral("/camera-b.key"),
                              libraryRoot, cameraBState))
            return false;
    }

    // Settings can be written only now, because each server picks its port when it starts. The
    // library and the token service get the same port: one process plays both.
    const QString loopback = QStringLiteral("127.0.0.1");
    AppSettings::setValue(QLatin1String(K::firmwareServerHost), loopback);
    AppSettings::setValue(QLatin1String(K::firmwareServerPort), ftps.port());
    AppSettings::setValue(QLatin1String(K::documentLibraryHost), loopback);
    AppSettings::setValue(QLatin1String(K::documentLibraryPort), library.port());
    AppSettings::setValue(QLatin1String(K::tokenServiceHost), loopback);
    AppSettings::setValue(QLatin1String(K::tokenServicePort), library.port());
    AppSettings::setValue(QLatin1String(K::sharepointTenantId), QLatin1String(Secrets::tenant));
    AppSettings::setValue(QLatin1String(K::sharepointClientId), QLatin1String(Secrets::clientId));
    AppSettings::setValue(QLatin1String(K::caBundle), caDir + QStringLiteral("/ca.pem"));
    AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 10);
    AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), 10);
    bool ok = SecretStore::setValue(QLatin1String(K::firmwareServerUser), QLatin1String(Secrets::ftpUser));
    // The call stands before "&& ok" on purpose: the other way round, one failure would
    // short-circuit and leave the remaining secrets unset.
    ok = SecretStore::setValue(QLatin1String(K::firmwareServerPassword), QLatin1String(Secrets::ftpPassword)) && ok;
    ok = SecretStore::setValue(QLatin1String(K::sharepointClientSecret), QLatin1String(Secrets::clientSecret)) && ok;
    ok = SecretStore::setValue(QLatin1String(K::sharepointSessionCookie), QLatin1String(Secrets::cookie)) && ok;
    ok = SecretStore::setValue(QLatin1String(K::cameraUpdatePassword), QLatin1String(Secrets::cameraPassword)) && ok;
    libraryNormal();
    return ok;
}

// Only the host changes and the port stays. The .invalid domain is reserved and does not resolve,
// so offline means a failed name lookup and not a refused connection.
void DownloadEnvironment::setFirmwareServerOnline(bool online) const
{
    AppSettings::setValue(QLatin1String(K::firmwareServerHost),
                          online ? QStringLiteral("127.0.0.1") : QStringLiteral("no-such-host.invalid"));
}

void DownloadEnvironment::putFtp(const QString& relative, const QByteArray& data) const
{
    writeFile(ftpRoot + QLatin1Char('/') + relative, data);
}

void DownloadEnvironment::putLibrary(const QString& relative, const QByteArray& data) const
{
    writeFile(libraryRoot + QLatin1Char('/') + relative, data);
}

void DownloadEnvironment::setControl(const QString& stateDir, const QJsonObject& control) const
{
    writeFile(stateDir + QStringLiteral("/control.json"), QJsonDocument(control).toJson());
}

// Splits the log into lines and parses each as one JSON object. Lines that do not parse, such as
// the empty piece after the last line end, give an empty object and are skipped. The requests stay
// in the order of the log.
QList<QJsonObject> DownloadEnvironment::requests(const QString& stateDir, const QString& kind) const
{
    QList<QJsonObject> list;
    const QByteArray data = readAll(stateDir + QStringLiteral("/requests.jsonl"));
    for (const QByteArray& line : data.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty() && (kind.isEmpty() || o.value(QStringLiteral("kind")).toString() == kind))
            list.append(o);
    }
    return list;
}

void DownloadEnvironment::clearRequests(const QString& stateDir) const
{
    QFile::remove(stateDir + QStringLiteral("/requests.jsonl"));
}

// The same token goes into both parts, so what the token service issues is what the library
// accepts. The expect part names the client secret and cookie of the token request, the same
// values setUp() puts into the secret store.
void DownloadEnvironment::libraryNormal() const
{
    const QString token = QString::fromLatin1(Secrets::token);
    setControl(libraryState,
               QJsonObject{{QStringLiteral("library"), QJsonObject{{QStringLiteral("token"), token}}},
                           {QStringLiteral("token"),
                            QJsonObject{{QStringLiteral("value"), token},
                                        {QStringLiteral("expect"),
                                         QJsonObject{{QStringLiteral("client_secret"), QLatin1String(Secrets::clientSecret)},
                                                     {QStringLiteral("cookie"), QLatin1String(Secrets::cookie)}}}}}});
}

DoneCallback* Outcomes::callback()
{
    // The callback holds its own share of the state and not this object, so a result that comes in
    // after Outcomes is gone still finds a live mutex and vectors.
    auto state = state_;
    return new DoneCallback([state](bool ok) {
        std::lock_guard lock(state->mutex);
        // Result and thread are added under one lock, so the same index in results() and threads()
        // belongs to the same call.
        state->results.push_back(ok);
        state->threads.push_back(std::this_thread::get_id());
        state->arrived.notify_all();
    });
}

bool Outcomes::waitFor(size_t count)
{
    std::unique_lock lock(state_->mutex);
    // The condition is tested before sleeping, so results that arrived earlier count and no
    // wake-up is lost. With count 2 and three results it returns true at once; it is false if the
    // deadline passes with fewer than count.
    return state_->arrived.wait_until(lock, testDeadline(), [&] { return state_->results.size() >= count; });
}

// Returns a copy made under the lock, which the caller can read while further results arrive.
std::vector<bool> Outcomes::results() const
{
    std::lock_guard lock(state_->mutex);
    return state_->results;
}

std::vector<std::thread::id> Outcomes::threads() const
{
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

QStringList temporariesBeside(const QString& destination)
{
    const QFileInfo target(destination);
    // The destination's name, then anything that ends in "tmp".
    return QDir(target.absolutePath())
        .entryList({target.fileName() + QStringLiteral(".*tmp")}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace quorvex::test
