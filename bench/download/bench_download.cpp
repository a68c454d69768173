// A 25 MB firmware file from the local FTPS server: the download service with the SHA-256
// check of the firmware download, against the curl command line and sha256sum on the same
// file. Each round downloads it four times each way, taking turns; the last line is
// "ratio <ours/curl>" (median of the per-round ratios).
#include "benchstats.h"
#include "downloadenvironment.h"

#include "update/firmwaredownload.h"
#include "update/servicesettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <future>
#include <vector>

using namespace quorvex::test;

namespace {

constexpr qint64 kFileSize = 50LL * 1000 * 1000;
constexpr int kRounds = 21;
constexpr int kTurns = 2;

bool ours(const QString& url, const QString& target, const QString& sum)
{
    QFile::remove(target);
    std::promise<bool> done;
    DownloadManager manager;
    auto handler = DownloadCallbackHandler::Create([&done](bool ok) { done.set_value(ok); });
    std::vector<DownloadStep> steps;
    manageDownloadStep(steps, handler, url, target, QStringLiteral("SHA256"), sum);
    handler.reset();
    if (steps.size() != 1)
        return false;
    auto result = done.get_future();
    manager.DownloadFile(steps.front());
    return result.get();
}

bool baseline(const DownloadEnvironment& env, const QString& url, const QString& target, const QString& sum)
{
    QFile::remove(target);
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"),
                                        env.caDir + QStringLiteral("/ca.pem"), QStringLiteral("--netrc-file"),
                                        env.path(QStringLiteral("netrc")), QStringLiteral("-o"), target, url});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        return false;
    QProcess sha;
    sha.start(QStringLiteral("sha256sum"), {target});
    if (!sha.waitForFinished(120000) || sha.exitCode() != 0)
        return false;
    return sha.readAllStandardOutput().left(64) == sum.toLatin1();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DownloadEnvironment env;
    if (!env.setUp(false)) {
        std::puts("could not start the local servers");
        return 1;
    }
    QByteArray content(kFileSize, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    env.putFtp(QStringLiteral("razel/firmware-50MB.bin"), content);
    const QString sum = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    content.clear();
    {
        QFile netrc(env.path(QStringLiteral("netrc")));
        if (!netrc.open(QIODevice::WriteOnly))
            return 1;
        netrc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        netrc.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                        .arg(QLatin1String(Secrets::ftpUser), QLatin1String(Secrets::ftpPassword))
                        .toUtf8());
    }
    const QString url = ServiceSettings::firmwareServerUrl() + QStringLiteral("/razel/firmware-50MB.bin");
    const QString target = env.path(QStringLiteral("download/firmware-50MB.bin"));
    // curl writes into an existing folder only (the download service makes its own).
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return 1;

    // Ours, the servers, curl and sha256sum are separate threads and processes that hand the
    // data on to each other: nothing is pinned, so that each finds a free processor.
    quorvex::bench::reportPinning(-1);
    auto oursRun = [&] {
        const double start = quorvex::bench::wallSeconds();
        if (!ours(url, target, sum)) {
            std::puts("download service run failed");
            return -1.0;
        }
        return quorvex::bench::wallSeconds() - start;
    };
    auto curlRun = [&] {
        const double start = quorvex::bench::wallSeconds();
        if (!baseline(env, url, target, sum)) {
            std::puts("curl run failed");
            return -1.0;
        }
        return quorvex::bench::wallSeconds() - start;
    };
    const auto result =
        quorvex::bench::compareInRounds("download", kRounds, kTurns, oursRun, curlRun, "s/download", 1.0);
    if (!result)
        return 1;
    std::printf("ours: DownloadManager + SHA-256, baseline: curl + sha256sum\n");
    quorvex::bench::printRatio(result->ratio);
    return 0;
}
