#pragma once
// An OpenSSH server for tests: 127.0.0.1 at a free port, an ed25519 host key, and a
// throw-away account with a random password, all made here and removed again. Everything
// lives in its own temporary folder except the account and the folder sshd insists on
// (/run/sshd). Making the account needs root (as in CI); start() says why it could not.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

class SshdServer {
public:
    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Starts on a free port (or the port it had before, after stop()); false with the reason.
    bool start(QString* error);
    // Stops the listening server by its pid; sessions already open run on.
    void stop();
    bool isRunning() const { return pid_ > 0; }

    // Makes another ed25519 key in the server's folder; it serves from the next start().
    QString makeHostKey(QString* error);
    void useHostKey(const QString& path) { hostKey_ = path; }
    QString hostKey() const { return hostKey_; }
    // The raw public key blob of a key made here, as an SSH client receives it.
    static QByteArray publicKeyBlob(const QString& keyPath);

    quint16 port() const { return port_; }
    QString user() const { return user_; }
    QByteArray password() const { return password_; }
    // Everything sshd and its sessions logged so far.
    QString log() const;
    // How many password log-ins the server accepted.
    int acceptedLogins() const;

private:
    bool ensureAccount(QString* error);
    bool launch(quint16 port, QString* error);

    QTemporaryDir dir_;
    QString user_;
    QByteArray password_;
    QString hostKey_;
    quint16 port_ = 0;
    pid_t pid_ = -1;
    int keyCount_ = 0;
};
