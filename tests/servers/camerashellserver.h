#pragma once
// The cameras' SSH server (tests/servers/ssh-root-server.py) on 127.0.0.1 at a free port, its
// account "root" with a throw-away password, stopped by its pid. Needs download/localservers.cpp.
#include "download/localservers.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quorvex::test {

class CameraShellServer {
public:
    bool start(QString* error)
    {
        if (!dir_.isValid()) {
            *error = dir_.errorString();
            return false;
        }
        if (password_.isEmpty()) {
            for (int i = 0; i < 16; ++i)
                password_ += char('a' + QRandomGenerator::global()->bounded(26));
            // The password reaches the server through a private file, never its command line.
            QFile file(dir_.filePath(QStringLiteral("password")));
            if (!file.open(QIODevice::WriteOnly) || file.write(password_) != password_.size()
                || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
                *error = file.errorString();
                return false;
            }
        }
        if (hostKey_.isEmpty())
            newHostKey();
        QStringList arguments{QStringLiteral("--host-key"), hostKey_, QStringLiteral("--password-file"),
                              dir_.filePath(QStringLiteral("password")), QStringLiteral("--log"), logPath()};
        if (port_ != 0)
            arguments << QStringLiteral("--port") << QString::number(port_);
        if (!process_.start(serversDir() + QStringLiteral("/ssh-root-server.py"), arguments,
                            dir_.filePath(QStringLiteral("server.err")))) {
            *error = QStringLiteral("the SSH server did not start: ") + QString::fromUtf8(read(dir_.filePath(QStringLiteral("server.err"))));
            return false;
        }
        port_ = uint16_t(process_.port());
        return true;
    }
    void stop() { process_.stop(); }
    // The next start serves another key.
    void newHostKey() { hostKey_ = dir_.filePath(QStringLiteral("host_key_%1").arg(++keys_)); }

    uint16_t port() const { return port_; }
    QByteArray password() const { return password_; }
    int acceptedLogins() const { return int(read(logPath()).count("login root\n")); }
    // Shells that ended, each counted once the server has sent its close of their channel.
    int closedChannels() const { return int(read(logPath()).count("closed root\n")); }
    // Whether all that the server sent has reached its clients' sockets: the kernel keeps a sent
    // byte queued until the receiving side acknowledges it, which on loopback may come later
    // than the send (a busy machine defers the receiving half to a thread of its own).
    bool sentBytesArrived() const
    {
        const QByteArray local = ':' + QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
        // sl, local address, remote address, state (01: established), send:receive queues, ...
        for (const QByteArray& line : read(QStringLiteral("/proc/net/tcp")).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 4 && fields[1].endsWith(local) && fields[3] == "01"
                && fields[4].split(':').value(0).toULongLong(nullptr, 16) != 0)
                return false;
        }
        return true;
    }

private:
    QString logPath() const { return dir_.filePath(QStringLiteral("logins")); }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    ServerProcess process_;
    QByteArray password_;
    QString hostKey_;
    uint16_t port_ = 0;
    int keys_ = 0;
};

} // namespace quorvex::test
