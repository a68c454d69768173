#pragma once
// Starts the local TLS servers of tests/servers for the download tests and the benchmark:
// a throw-away CA per run, servers on 127.0.0.1 at free ports, stopped by their pid.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace quorvex::test {

// Runs tests/servers/ca-make.sh into dir; false when it failed.
bool makeTestCa(const QString& dir);

// One server process. It prints "PORT <n>" first; its other output goes to logPath.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool start(const QString& script, const QStringList& arguments, const QString& logPath);
    void stop();
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// FTP with explicit TLS over root, one account.
bool startFtpsServer(ServerProcess& server, const QString& caDir, const QString& root, const QString& user,
                     const QString& password, const QString& workDir);
// HTTPS with the given certificate; state holds control.json and requests.jsonl.
bool startHttpsServer(ServerProcess& server, const QString& certPath, const QString& keyPath, const QString& root,
                      const QString& stateDir);

// A TCP port on 127.0.0.1 that takes connections but never answers (closed with the object).
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

QString serversDir();

} // namespace quorvex::test
