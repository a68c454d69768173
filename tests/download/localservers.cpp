/*
 * Runs the Python test servers as child processes and learns from each one's standard output which
 * port it took. ServerProcess::start() spawns the script, waits for its port line and gives up at
 * the test's deadline; stop() ends the child and collects it. The FTPS and HTTPS helpers only
 * prepare files and arguments for start(), using certificates that makeTestCa() must have made
 * before. SilentPort needs no process: it is a listening socket that is not served.
 */
#include "localservers.h"

#include "testdeadline.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Handed to posix_spawn() so that the child gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace quorvex::test {

QString serversDir() { return QStringLiteral(QUORVEX_SOURCE_DIR "/tests/servers"); }

bool makeTestCa(const QString& dir)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/bash"), {serversDir() + QStringLiteral("/ca-make.sh"), dir});
    // The exit code means something only after a normal exit, so a crash is ruled out first. A
    // script that has not finished by the deadline counts as failed.
    return process.waitForFinished(msUntilTestDeadline()) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ServerProcess::start(const QString& script, const QStringList& arguments, const QString& logPath)
{
    // Ends a server this object already runs, and sets port_ to 0, which the check after reading
    // relies on.
    stop();
    int out[2];
    // Close-on-exec keeps these descriptors out of child processes. The server still gets its
    // streams, because dup2 leaves the flag off on the copies at 0, 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    const int log = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    std::vector<std::string> args{"/usr/bin/python3", script.toStdString()};
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    // argv points into the strings of args, so args must not grow or change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // A log that cannot be opened does not stop the server; its error output is then discarded.
    posix_spawn_file_actions_adddup2(&actions, log >= 0 ? log : devnull, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed next: while it is open, reading the pipe would not
    // report the end when the server exits early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (log >= 0)
        ::close(log);
    ::close(devnull);
    // posix_spawn() returns the error number itself and does not report through errno.
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    // Stored before the port is known, so that stop() can end a server that reports none.
    pid_ = pid;

    // The first line is "PORT <n>"; the interpreter may take its while on a busy machine.
    std::string line;
    const auto deadline = testDeadline();
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 200 ms so that the deadline is checked even if the server stays
        // silent; a time-out or an interrupting signal just starts the next slice.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[128];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        // The line may come in pieces: "PORT 40" and then "123\n" add up to port 40123.
        line.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // rfind() limited to position 0 tests whether the line starts with the prefix; the number
    // begins after its 5 characters and atoi() stops at the line end.
    if (line.rfind("PORT ", 0) == 0)
        port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) {
        stop();
        return false;
    }
    return true;
}

void ServerProcess::stop()
{
    // The guard makes a second call harmless and matters for the idle value: kill() with -1 would
    // signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // A busy machine may take its while to run the server's exit; one that ignores the
        // request is killed when the test's own end is near.
        const auto deadline = testDeadline();
        // waitpid() gives 0 while the child runs. Any other result ends the loop, and a finished
        // child is collected by it, so no zombie stays behind.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
    pid_ = -1;
    port_ = 0;
}

bool startFtpsServer(ServerProcess& server, const QString& caDir, const QString& root, const QString& user,
                     const QString& password, const QString& workDir)
{
    // The password reaches the server through a private file, never its command line.
    const QString passwordFile = workDir + QStringLiteral("/ftps-password");
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Access is narrowed to the owner while the file is still empty, before the password is
    // written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(password.toUtf8());
    file.close();
    return server.start(serversDir() + QStringLiteral("/ftps-server.py"),
                        {QStringLiteral("--root"), root, QStringLiteral("--cert"), caDir + QStringLiteral("/server.pem"),
                         QStringLiteral("--key"), caDir + QStringLiteral("/server.key"), QStringLiteral("--user"), user,
                         QStringLiteral("--password-file"), passwordFile},
                        workDir + QStringLiteral("/ftps.log"));
}

bool startHttpsServer(ServerProcess& server, const QString& certPath, const QString& keyPath, const QString& root,
                      const QString& stateDir)
{
    // Must come before the start, since the log is opened inside this directory and open() creates
    // files but no directories.
    QDir().mkpath(stateDir);
    return server.start(serversDir() + QStringLiteral("/https-server.py"),
                        {QStringLiteral("--cert"), certPath, QStringLiteral("--key"), keyPath, QStringLiteral("--root"),
                         root, QStringLiteral("--state"), stateDir},
                        stateDir + QStringLiteral("/server.log"));
}

SilentPort::SilentPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the kernel chooses a free one and getsockname() reads it back.
    // The kernel completes connections for a listening socket by itself, so a client connects and
    // then waits for an answer. If a step fails, port_ stays 0.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 16) == 0
        && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace quorvex::test
