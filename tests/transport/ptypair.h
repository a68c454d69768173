#pragma once
// Two linked pseudo-terminals made by socat, each reachable by a path in a temporary folder:
// what is written to one comes out of the other. Stopped by socat's pid.
#include "testdeadline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

class PtyPair {
public:
    PtyPair()
    {
        if (!dir_.isValid())
            return;
        const QByteArray a = "pty,raw,echo=0,link=" + QFile::encodeName(first());
        const QByteArray b = "pty,raw,echo=0,link=" + QFile::encodeName(second());
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.constData()), const_cast<char*>(b.constData()),
            nullptr};
        if (::posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        while (!(QFile::exists(first()) && QFile::exists(second())) && quorvex::test::beforeTestDeadline())
            QThread::msleep(5);
    }
    ~PtyPair() { stop(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isReady() const { return pid_ > 0 && QFile::exists(first()) && QFile::exists(second()); }
    QString first() const { return dir_.filePath(QStringLiteral("ttyA")); }
    QString second() const { return dir_.filePath(QStringLiteral("ttyB")); }

    // Both ends go away at once, as when a USB serial adapter is pulled. On a busy machine
    // socat has been seen to stay on after SIGTERM, and a test waited for it for ever; after
    // a grace period it is killed.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        QElapsedTimer timer;
        timer.start();
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (timer.elapsed() > 2000) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            QThread::msleep(5);
        }
        pid_ = -1;
    }

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
};
