#pragma once
// What the download service's tests share: the local world of servers, the service's settings
// pointed at it before each test, and the URLs and requests the tests build.
#include "downloadenvironment.h"

#include "device/appsettings.h"
#include "update/downloadmanager.h"
#include "update/servicesettings.h"

#include <QObject>
#include <QTest>

#include <chrono>

namespace quorvex::test {

class DownloadTest : public QObject {
protected:
    DownloadEnvironment env;

    // The settings of a test that asks for nothing else: limits that end a dead transfer within
    // the test, and no overall deadline that could end one before the test is through.
    void resetService() const
    {
        namespace K = ServiceSettings::Key;
        AppSettings::setValue(QLatin1String(K::caBundle), env.caDir + QStringLiteral("/ca.pem"));
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 10);
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), 10);
        AppSettings::setValue(QLatin1String(K::lowSpeedLimitBytesPerSecond), QVariant());
        AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), 20);
        AppSettings::setValue(QLatin1String(K::transferDeadlineSeconds), qlonglong(beyondTheTest().count()));
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), QStringLiteral("127.0.0.1"));
        AppSettings::setValue(QLatin1String(K::firmwareServerPort), env.ftps.port());
        DownloadManager::setHostResolver(nullptr);
        env.libraryNormal();
        env.clearRequests(env.libraryState);
        env.clearRequests(env.cameraAState);
        env.clearRequests(env.cameraBState);
    }

    QString ftpUrl(const QString& relative) const { return ServiceSettings::firmwareServerUrl() + QLatin1Char('/') + relative; }
    QString libraryHttpsUrl(const QString& path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(env.library.port()).arg(path);
    }
    QString cameraUrl(const ServerProcess& camera) const
    {
        return QStringLiteral("https://127.0.0.1:%1/update").arg(camera.port());
    }
    QString destination(const QString& name) const { return env.path(QStringLiteral("dl/") + name); }
    // A time-out that cannot end anything while the test runs.
    static std::chrono::seconds beyondTheTest() { return testTimeout() * 2; }
    static DownloadStep step(const QString& url, const QString& destination, DoneCallback* onDone)
    {
        DownloadStep s;
        s.url = url;
        s.destination = destination.toStdString();
        s.onDone = onDone;
        return s;
    }
};

} // namespace quorvex::test
