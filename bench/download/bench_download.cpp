// A 100 MB firmware file from the local FTPS server: the download service with the SHA-256
// check of the firmware download, against the curl command line and sha256sum on the same
// file. Median of three runs each; the last line is "ratio <ours/curl>".
#include "benchstats.h"
#include "downloadenvironment.h"

#include "update/firmwaredownload.h"
#include "update/servicesettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

using namespace quorvex::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 kFileSize = 100LL * 1000 * 1000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
    env.putFtp(QStringLiteral("razel/firmware-100MB.bin"), content);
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
    const QString url = ServiceSettings::firmwareServerUrl() + QStringLiteral("/razel/firmware-100MB.bin");
    const QString target = env.path(QStringLiteral("download/firmware-100MB.bin"));

    std::vector<double> oursTimes, curlTimes;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        if (!ours(url, target, sum)) {
            std::puts("download service run failed");
            return 1;
        }
        oursTimes.push_back(seconds(Clock::now() - start));

        start = Clock::now();
        if (!baseline(env, url, target, sum)) {
            std::puts("curl run failed");
            return 1;
        }
        curlTimes.push_back(seconds(Clock::now() - start));
        std::printf("run %d: DownloadManager+SHA-256 %.3f s, curl+sha256sum %.3f s\n", run + 1, oursTimes.back(),
                    curlTimes.back());
    }
    const double o = quorvex::bench::median(oursTimes), c = quorvex::bench::median(curlTimes);
    std::printf("median: DownloadManager+SHA-256 %.3f s, curl+sha256sum %.3f s\n", o, c);
    std::printf("ratio %.3f\n", o / c);
    std::fflush(stdout);
    return 0;
}
