/*
 * Runs a private OpenSSH server on the loopback address, with a system account made for it, so
 * that tests can log in by password. start() prepares the account, the host key and the port in
 * that order; launch() writes the configuration from them, spawns sshd and watches its log until
 * it listens. Account, key and port outlive stop(), so a later start() brings back the same
 * server. The log file also grows across restarts, and logins are counted from it. The destructor
 * stops the server before it removes the account.
 */
#include "sshd-server.h"

#include "testdeadline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing environ on gives sshd the environment of
// the test process.
extern char** environ;

namespace {

// The path is absolute because sshd executes itself again and refuses to start from a relative
// one.
constexpr const char* kSshd = "/usr/sbin/sshd";
// Account names are this prefix, the pid of the test process and a serial number.
// removeStaleAccounts() relies on that form.
constexpr const char* kAccountPrefix = "qvxssh-";

// Succeeds only if the program starts, ends normally and returns 0 before the test's deadline. The
// merged channels put its error output into the message.
bool run(const QString& program, const QStringList& arguments, QString* error, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(quorvex::test::msUntilTestDeadline())) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Signals end of input once the pending data is written. A program that reads to the end, such
    // as chpasswd, would otherwise wait until the deadline.
    process.closeWriteChannel();
    if (!process.waitForFinished(quorvex::test::msUntilTestDeadline()) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

// Accounts of test processes that died before removing theirs.
void removeStaleAccounts()
{
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        if (!line.startsWith(kAccountPrefix))
            continue;
        const QByteArray name = line.left(line.indexOf(':'));
        // "qvxssh-4321-2" loses its seven-character prefix and splits into "4321" and "2"; the
        // first part is the pid of the owner.
        const QList<QByteArray> parts = name.mid(int(qstrlen(kAccountPrefix))).split('-');
        bool ok = false;
        const pid_t owner = pid_t(parts.value(0).toLongLong(&ok));
        // Signal 0 only asks whether the process exists. ESRCH alone proves it gone, as a refusal
        // for lack of permission would mean it lives. Zero and negative numbers address process
        // groups, hence the check for a positive pid.
        if (ok && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            QString ignored;
            run(QStringLiteral("userdel"), {QStringLiteral("-f"), QString::fromLatin1(name)}, &ignored);
        }
    }
}

QByteArray randomPassword()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray password;
    // The bound is exclusive and leaves out the terminating null. The alphabet has no colon or
    // line break, which chpasswd uses as separators.
    for (int i = 0; i < 20; ++i)
        password += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return password;
}

quint16 freePort()
{
    // Port 0 lets the kernel choose. The probe closes on return, so another process can take the
    // port before sshd binds it, which is why start() makes several attempts.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

SshdServer::SshdServer() = default;

SshdServer::~SshdServer()
{
    stop();
    // The name is stored only after useradd succeeded, so no account made elsewhere is removed
    // here.
    if (!user_.isEmpty()) {
        QString ignored;
        run(QStringLiteral("userdel"), {QStringLiteral("-f"), user_}, &ignored);
    }
}

bool SshdServer::ensureAccount(QString* error)
{
    if (!user_.isEmpty())
        return true;
    if (::geteuid() != 0) {
        *error = QStringLiteral("making the SSH test account needs root");
        return false;
    }
    removeStaleAccounts();
    // Tells apart the accounts of several servers within one process, which share the pid.
    static int serial = 0;
    const QString name = QStringLiteral("%1%2-%3").arg(QLatin1String(kAccountPrefix)).arg(::getpid()).arg(++serial);
    if (!run(QStringLiteral("useradd"),
            {QStringLiteral("-M"), QStringLiteral("-d"), QStringLiteral("/"), QStringLiteral("-s"), QStringLiteral("/bin/sh"),
                QStringLiteral("-c"), QStringLiteral("QUORVEX SSH test account"), name},
            error))
        return false;
    // Stored before the password is set, so that the destructor removes the account even if
    // chpasswd fails.
    user_ = name;
    password_ = randomPassword();
    // The password goes through standard input, as command lines can be read by other processes.
    return run(QStringLiteral("chpasswd"), {}, error, name.toLatin1() + ':' + password_ + '\n');
}

QString SshdServer::makeHostKey(QString* error)
{
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + dir_.errorString();
        return {};
    }
    // A new number for each key keeps earlier ones on disk and spares ssh-keygen its question
    // about overwriting a file.
    const QString path = dir_.filePath(QStringLiteral("host_ed25519_%1").arg(++keyCount_));
    if (!run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                QStringLiteral("-C"), QString(), QStringLiteral("-f"), path},
            error))
        return {};
    return path;
}

QByteArray SshdServer::publicKeyBlob(const QString& keyPath)
{
    QFile file(keyPath + QStringLiteral(".pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A public key line reads type, base64 data, optional comment. The second field decodes to the
    // key in its wire form; an unreadable or short file gives an empty result.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 2 ? QByteArray::fromBase64(fields.at(1)) : QByteArray();
}

bool SshdServer::start(QString* error)
{
    if (isRunning())
        return true;
    if (!ensureAccount(error))
        return false;
    if (hostKey_.isEmpty()) {
        hostKey_ = makeHostKey(error);
        if (hostKey_.isEmpty())
            return false;
    }
    // Privilege separation needs this folder; it is the one thing outside our own.
    ::mkdir("/run/sshd", 0755);

    // Once a start has succeeded the port is fixed, so clients find a restarted server at the same
    // address. There is no fallback to another port.
    if (port_ != 0)
        return launch(port_, error);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freePort();
        if (port != 0 && launch(port, error))
            return true;
    }
    return false;
}

bool SshdServer::launch(quint16 port, QString* error)
{
    const QString config = dir_.filePath(QStringLiteral("sshd_config"));
    const QString logPath = dir_.filePath(QStringLiteral("sshd.log"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    file.write(QStringLiteral("Port %1\n"
                              "ListenAddress 127.0.0.1\n"
                              "HostKey %2\n"
                              "PidFile none\n"
                              "UsePAM no\n"
                              "PasswordAuthentication yes\n"
                              "KbdInteractiveAuthentication no\n"
                              "PubkeyAuthentication no\n"
                              "AuthorizedKeysFile none\n"
                              "PermitRootLogin no\n"
                              "AllowUsers %3\n"
                              "StrictModes no\n"
                              "UseDNS no\n"
                              "PrintMotd no\n"
                              "PrintLastLog no\n"
                              "X11Forwarding no\n"
                              "AllowTcpForwarding no\n"
                              "MaxStartups 100\n"
                              "LogLevel VERBOSE\n")
                   .arg(port)
                   .arg(hostKey_, user_)
                   .toLocal8Bit());
    // Closing flushes the buffered text, which must be on disk before sshd reads it.
    file.close();

    // The log may hold the listening line of an earlier run on the same port. Only text after this
    // offset counts as a sign of the new process.
    const qint64 logStart = QFile(logPath).size();
    const QByteArray configArg = QFile::encodeName(config);
    const QByteArray logArg = QFile::encodeName(logPath);
    // -D keeps sshd in the foreground, so the spawned pid is the server itself and can be
    // signalled and waited for. The two byte arrays must live until the spawn, as argv points into
    // them.
    char* argv[] = {const_cast<char*>(kSshd), const_cast<char*>("-D"), const_cast<char*>("-f"),
        const_cast<char*>(configArg.constData()), const_cast<char*>("-E"), const_cast<char*>(logArg.constData()), nullptr};
    // A test started in the background inherits SIGINT ignored, and the shells sshd starts
    // would inherit that too, so Ctrl+C could not end a command. sshd gets default signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    // Without these flags the signal set and the mask stored above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, kSshd, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (const int rc = spawned; rc != 0) {
        *error = QStringLiteral("sshd did not start: %1").arg(QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }

    // The final full stop is part of the match: it keeps port 2222 from matching a line about port
    // 22220.
    const QByteArray ready = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(port).toLatin1();
    while (quorvex::test::beforeTestDeadline()) {
        QFile logFile(logPath);
        if (logFile.open(QIODevice::ReadOnly) && logFile.seek(logStart) && logFile.readAll().contains(ready)) {
            pid_ = pid;
            port_ = port;
            return true;
        }
        int status = 0;
        // This also reaps the ended process. pid_ and port_ are still untouched, so a failed
        // attempt leaves no running server recorded.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            *error = QStringLiteral("sshd ended at start: %1").arg(log().right(600));
            return false;
        }
        QThread::msleep(5);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    *error = QStringLiteral("sshd did not listen before the test's deadline: %1").arg(log().right(600));
    return false;
}

void SshdServer::stop()
{
    // Makes a repeated stop harmless, and keeps kill() from getting a pid of zero or below, which
    // would address a group of processes.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

QString SshdServer::log() const
{
    QFile file(dir_.filePath(QStringLiteral("sshd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Counts successful password logins only, since sshd words a refused attempt differently.
int SshdServer::acceptedLogins() const { return int(log().count(QStringLiteral("Accepted password for "))); }
