#pragma once
// A small interactive SSH client for the cameras' embedded Linux: a password log-in, a
// "vt100" pseudo-terminal with a shell on it, and reads and writes that never wait for the
// shell. Each device object owns one; the terminal drives it.
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class SshShellPrivate;

class SshShell {
public:
    // The window must never hang on a camera that does not answer.
    static constexpr std::chrono::milliseconds kDefaultTcpDeadline{5000};
    static constexpr std::chrono::milliseconds kDefaultSessionDeadline{10000};
    // One read takes at most this many bytes, and no longer than this once data flows; the
    // terminal reads again soon, so a flood of output reaches it in steps and the window
    // stays responsive. The terminal view lays out what one read brings within a tick: 32 KiB
    // of short lines is some 400 new lines, well inside the tick's budget, where 64 KiB came
    // close to it on a loaded machine.
    static constexpr qsizetype kMaxReadBytes = 32 * 1024;
    static constexpr std::chrono::milliseconds kReadSlice{20};

    SshShell();
    ~SshShell();
    SshShell(const SshShell&) = delete;
    SshShell& operator=(const SshShell&) = delete;

    // Connects to a numeric IPv4 or IPv6 address, checks the server's host key against the
    // record kept for `deviceSerial` at that address, logs in and starts the shell.
    // Every failure is printed to the standard output (never the password) and leaves the
    // shell disconnected.
    bool connect(const QString& host, uint16_t port, const char* user, const char* password,
        const QString& deviceSerial = {});
    // What the shell printed since the last read, up to kMaxReadBytes; the rest comes with
    // the next calls. Empty when nothing came; never waits for the shell.
    QString read();
    // Sends the text to the shell's input; true when every byte went out.
    bool write(const QString& text);
    void disconnect();
    bool is_connected() const;
    bool isConnected() const { return is_connected(); }

    // The TCP connection and the session set-up (handshake to shell) each end at their deadline.
    void setDeadlines(std::chrono::milliseconds tcp, std::chrono::milliseconds session);
    // Where the host keys are recorded (HostKeyStore::defaultPath() unless set).
    void setKnownHostsPath(const QString& path);

private:
    bool connectLocked(const QString& host, uint16_t port, const QByteArray& user, const QByteArray& password,
        const QString& deviceSerial);
    void disconnectLocked();
    void reconnectLocked();
    bool connectedLocked() const;

    mutable std::mutex mutex_;
    std::unique_ptr<SshShellPrivate> d;
    std::chrono::milliseconds tcpDeadline_ = kDefaultTcpDeadline;
    std::chrono::milliseconds sessionDeadline_ = kDefaultSessionDeadline;
    QString knownHostsPath_;
};
