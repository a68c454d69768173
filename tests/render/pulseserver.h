#pragma once
// A private PulseAudio daemon for audio tests: a null sink and a null source, its socket in the
// test's own XDG_RUNTIME_DIR, no autospawn, stopped by its pid.
#include "testdeadline.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

namespace quorvex::test {

// Points this process's PulseAudio clients at `socketPath` and forbids them to start a daemon
// of their own. Must run before the first audio call.
inline void useOnlyPulseSocket(const QString& socketPath)
{
    const QString config = QDir::temp().filePath(QStringLiteral("pulse-client.conf"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("autospawn = no\n");
    file.close();
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(config));
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socketPath));
}

inline QString pulseSocketPath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse/native");
}

class PulseServer {
public:
    static constexpr const char* kSinkName = "quorvex_test_out";
    static constexpr const char* kSinkDescription = "QuorvexTestOut";
    static constexpr const char* kSourceName = "quorvex_test_in";
    static constexpr const char* kSourceDescription = "QuorvexTestIn";

    ~PulseServer() { stop(); }

    // Starts the daemon and waits until it answers. False with the daemon's output in error.
    bool start(QString* error)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Never reach or launch a session bus from the test.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                        QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=%1 sink_properties=device.description=%2")
                            .arg(QLatin1String(kSinkName), QLatin1String(kSinkDescription)),
                        QStringLiteral("-L"),
                        QStringLiteral("module-null-source source_name=%1 description=%2")
                            .arg(QLatin1String(kSourceName), QLatin1String(kSourceDescription))});
        if (!process_.waitForStarted(msUntilTestDeadline())) {
            *error = QStringLiteral("pulseaudio did not start: ") + process_.errorString();
            return false;
        }
        while (beforeTestDeadline()) {
            if (process_.state() != QProcess::Running) {
                *error = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(process_.readAll());
                return false;
            }
            if (pactl({QStringLiteral("info")}).first == 0)
                return true;
            QThread::msleep(50); // polls an outside daemon; no clock of ours can drive it
        }
        *error = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(process_.readAll());
        return false;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate(); // SIGTERM to the daemon's own pid
        // One that has not ended by the test's deadline is killed, which nothing outlives.
        if (!process_.waitForFinished(msUntilTestDeadline())) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }

    // Runs pactl against this daemon: exit code and output.
    static std::pair<int, QString> pactl(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(msUntilTestDeadline())) {
            p.kill();
            p.waitForFinished(-1);
            return {-1, QString()};
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput())};
    }

    // Lines of `pactl list short <what>`.
    static QStringList listShort(const QString& what)
    {
        return pactl({QStringLiteral("list"), QStringLiteral("short"), what})
            .second.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The state column (RUNNING, IDLE, SUSPENDED) of the named sink or source.
    static QString stateOf(const QString& what, const QString& name)
    {
        for (const QString& line : listShort(what)) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() >= 5 && fields[1] == name)
                return fields.last().trimmed();
        }
        return QString();
    }

private:
    QProcess process_;
};

} // namespace quorvex::test
