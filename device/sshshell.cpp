#include "device/sshshell.h"

#include "device/hostkeystore.h"
#include "device/printline.h"

#include <QByteArray>
#include <QStringDecoder>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <libssh2.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A write that meets a full socket or window waits this long for it: libssh2 must be given
// the same packet again, or the session is broken for every later write.
constexpr std::chrono::milliseconds kWriteWait{2000};
// Closing never waits longer than this for a peer that has stopped answering.
constexpr long kCloseTimeoutMs = 1000;
// A read takes its bytes in chunks of this size and looks at the time between them.
constexpr qsizetype kReadChunk = 16 * 1024;
// How much the server may send ahead of our reads. Every libssh2 read or write first takes in
// (decrypts) all that has arrived, up to this much, at some 20 MB/s here; with the usual
// 2 MiB a shell printing without pause made single calls last 100 ms and more. A terminal
// reading every 50 ms still gets more than 2 MB/s through this one.
constexpr unsigned kChannelWindow = 128 * 1024;

using quorvex::printLine;

QString errorText(const boost::system::error_code& ec) { return QString::fromLocal8Bit(ec.message().c_str()); }

void wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        secret.fill('\0');
    secret.clear();
}

} // namespace

class SshShellPrivate {
public:
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_CHANNEL* channel = nullptr;
    QString host;
    uint16_t port = 0;
    QByteArray user;
    QByteArray password; // kept only to reconnect after a lost channel; never printed
    QString deviceSerial;
    // Keeps a character that a chunk boundary split until its remaining bytes arrive.
    QStringDecoder decoder{QStringDecoder::Utf8};

    ~SshShellPrivate() { wipe(password); }

    // Waits until the socket can move in the direction libssh2 is blocked on, or the deadline.
    bool waitSocket(Clock::time_point deadline)
    {
        const int directions = libssh2_session_block_directions(session);
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
            events |= POLLIN;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            events |= POLLOUT;
        if (events == 0)
            events = POLLIN;
        for (;;) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining.count() <= 0)
                return false;
            pollfd entry{socket.native_handle(), events, 0};
            const int ready = ::poll(&entry, 1, int(std::min<long long>(remaining.count(), 1000)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return true; // let libssh2 meet the socket's error itself
        }
    }

    // Repeats a non-blocking libssh2 call until it completes or the deadline passes.
    template <typename Call>
    int runUntil(Clock::time_point deadline, Call call)
    {
        for (;;) {
            const int rc = call();
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            if (!waitSocket(deadline))
                return LIBSSH2_ERROR_TIMEOUT;
        }
    }

    // libssh2 reports no error when writing to a channel the server closed, and hides the
    // end of a channel while output is still unread; this asks after the close itself.
    bool closedByServer() { return libssh2_channel_wait_closed(channel) == 0; }

    QString lastError() const
    {
        char* message = nullptr;
        int length = 0;
        libssh2_session_last_error(session, &message, &length, 0);
        return message && length > 0 ? QString::fromUtf8(message, length) : QString();
    }
};

SshShell::SshShell() = default;

SshShell::~SshShell()
{
    std::lock_guard lock(mutex_);
    disconnectLocked();
}

void SshShell::setDeadlines(std::chrono::milliseconds tcp, std::chrono::milliseconds session)
{
    std::lock_guard lock(mutex_);
    tcpDeadline_ = tcp;
    sessionDeadline_ = session;
}

void SshShell::setKnownHostsPath(const QString& path)
{
    std::lock_guard lock(mutex_);
    knownHostsPath_ = path;
}

bool SshShell::is_connected() const
{
    std::lock_guard lock(mutex_);
    return connectedLocked();
}

bool SshShell::connectedLocked() const { return d && d->session && d->channel; }

bool SshShell::connect(const QString& host, uint16_t port, const char* user, const char* password,
    const QString& deviceSerial)
{
    QByteArray userBytes(user ? user : "");
    QByteArray passwordBytes(password ? password : "");
    std::lock_guard lock(mutex_);
    const bool connected = connectLocked(host, port, userBytes, passwordBytes, deviceSerial);
    wipe(passwordBytes);
    return connected;
}

bool SshShell::connectLocked(const QString& host, uint16_t port, const QByteArray& user, const QByteArray& password,
    const QString& deviceSerial)
{
    if (d)
        disconnectLocked();
    d = std::make_unique<SshShellPrivate>();

    const auto fail = [this](const QString& message) {
        printLine(QStringLiteral("SshShell::connect error ") + message);
        disconnectLocked();
        return false;
    };

    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host.toStdString(), ec);
    if (ec)
        return fail(QStringLiteral("invalid address \"%1\": %2").arg(host, errorText(ec)));
    const asio::ip::tcp::endpoint endpoint(address, port);

    d->socket.open(endpoint.protocol(), ec);
    if (ec)
        return fail(QStringLiteral("connecting to socket: ") + errorText(ec));
    d->socket.non_blocking(true, ec);
    if (ec)
        return fail(QStringLiteral("making socket non blocking : ") + errorText(ec));

    bool connectDone = false;
    boost::system::error_code connectError;
    d->socket.async_connect(endpoint, [&](const boost::system::error_code& result) {
        connectDone = true;
        connectError = result;
    });
    d->io.run_for(tcpDeadline_);
    if (!connectDone) {
        d->socket.close(ec);
        d->io.restart();
        d->io.run(); // lets the aborted handler finish before its captures go away
        connectError = asio::error::timed_out;
    }
    if (connectError)
        return fail(QStringLiteral("connecting to socket: ") + errorText(connectError));

    d->session = libssh2_session_init();
    if (!d->session)
        return fail(QStringLiteral("libssh2_session_init failed"));
    // Non-blocking from the start, so that every step below ends at the session deadline.
    libssh2_session_set_blocking(d->session, 0);
    const auto deadline = Clock::now() + sessionDeadline_;
    const auto stepError = [&](const char* step, int rc) {
        QString text = QStringLiteral("%1: %2").arg(QLatin1String(step)).arg(rc);
        if (rc == LIBSSH2_ERROR_TIMEOUT && Clock::now() >= deadline)
            text += QStringLiteral(" (no answer within %1 ms)").arg(sessionDeadline_.count());
        else if (const QString detail = d->lastError(); !detail.isEmpty())
            text += QStringLiteral(" (%1)").arg(detail);
        return text;
    };

    const int fd = d->socket.native_handle();
    int rc = d->runUntil(deadline, [&] { return libssh2_session_handshake(d->session, fd); });
    if (rc != 0)
        return fail(stepError("libssh2_session_handshake failed", rc));

    // The key is checked before the password leaves this machine.
    size_t keyLength = 0;
    int keyType = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(d->session, &keyLength, &keyType);
    const HostKeyStore store(knownHostsPath_.isEmpty() ? HostKeyStore::defaultPath() : knownHostsPath_);
    const HostKeyStore::Result known = store.check(deviceSerial, QString::fromStdString(address.to_string()), port,
        key ? QByteArray(key, qsizetype(keyLength)) : QByteArray(), keyType);
    switch (known.verdict) {
    case HostKeyStore::Verdict::Known:
        break;
    case HostKeyStore::Verdict::Recorded:
        printLine(QStringLiteral("SshShell::connect ") + known.message);
        break;
    case HostKeyStore::Verdict::Changed:
    case HostKeyStore::Verdict::Revoked:
    case HostKeyStore::Verdict::Failed:
        return fail(known.message);
    }

    rc = d->runUntil(deadline, [&] {
        return libssh2_userauth_password_ex(d->session, user.constData(), unsigned(user.size()), password.constData(),
            unsigned(password.size()), nullptr);
    });
    if (rc != 0)
        return fail(stepError("libssh2_userauth_password failed", rc));

    LIBSSH2_CHANNEL* channel = nullptr;
    rc = d->runUntil(deadline, [&] {
        channel = libssh2_channel_open_ex(d->session, "session", sizeof "session" - 1, kChannelWindow,
            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
        if (channel)
            return 0;
        const int error = libssh2_session_last_errno(d->session);
        return error != 0 ? error : int(LIBSSH2_ERROR_CHANNEL_FAILURE);
    });
    if (!channel) {
        QString text = QStringLiteral("libssh2_channel_open_session failed");
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            text += QStringLiteral(" (no answer within %1 ms)").arg(sessionDeadline_.count());
        return fail(text);
    }
    d->channel = channel;

    rc = d->runUntil(deadline, [&] { return libssh2_channel_request_pty_ex(d->channel, "vt100", 5, nullptr, 0, 80, 24, 0, 0); });
    if (rc != 0)
        return fail(stepError("libssh2_channel_request_pty failed", rc));

    rc = d->runUntil(deadline, [&] { return libssh2_channel_shell(d->channel); });
    if (rc != 0)
        return fail(stepError("libssh2_channel_shell failed", rc));

    d->host = host;
    d->port = port;
    d->user = user;
    d->password = password;
    d->deviceSerial = deviceSerial;
    return true;
}

QString SshShell::read()
{
    std::lock_guard lock(mutex_);
    if (!connectedLocked())
        return {};

    // A shell that prints without pause (a "yes", a long log) must not hold the caller: each
    // call takes what one slice of time and room allows, and the rest waits in the channel
    // for the next call. The channel's window keeps what waits there bounded.
    const auto stopAt = Clock::now() + kReadSlice;
    QByteArray bytes;
    bytes.resize(kMaxReadBytes);
    qsizetype got = 0;
    ssize_t rc = 0;
    while (got < kMaxReadBytes) {
        const size_t room = size_t(std::min<qsizetype>(kReadChunk, kMaxReadBytes - got));
        rc = libssh2_channel_read(d->channel, bytes.data() + got, room);
        if (rc <= 0)
            break;
        got += rc;
        if (Clock::now() >= stopAt)
            break;
    }
    // Every byte that came is shown; a zero byte carries no text.
    QString result = d->decoder.decode(QByteArrayView(bytes.constData(), got));
    result.remove(QChar(u'\0'));

    if (rc == 0 && libssh2_channel_eof(d->channel)) {
        // The shell ended (or the server closed the channel): without a new connection the
        // terminal would stay silent for good while the shell still counts as connected.
        printLine(QStringLiteral("SshShell::read error libssh2_channel_read: the server closed the channel"));
        reconnectLocked();
    } else if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
        printLine(QStringLiteral("SshShell::read error libssh2_channel_read: %1").arg(rc));
        // libssh2 cannot resume a session after a transport or channel error.
        reconnectLocked();
    }
    return result;
}

bool SshShell::write(const QString& text)
{
    std::lock_guard lock(mutex_);
    if (!connectedLocked() || text.isEmpty())
        return false;

    QByteArray bytes = text.toLocal8Bit();
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    if (bytes.isEmpty())
        return false;

    const auto lostChannel = [this] {
        printLine(QStringLiteral("SshShell::write error libssh2_channel_write: %1 (the server closed the channel)")
                .arg(LIBSSH2_ERROR_CHANNEL_CLOSED));
        reconnectLocked();
        return false;
    };
    if (d->closedByServer())
        return lostChannel();

    const auto deadline = Clock::now() + kWriteWait;
    qsizetype sent = 0;
    ssize_t rc = 0;
    while (sent < bytes.size()) {
        rc = libssh2_channel_write(d->channel, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (rc > 0) {
            sent += rc;
            continue;
        }
        if (rc == LIBSSH2_ERROR_EAGAIN && d->waitSocket(deadline))
            continue;
        break;
    }
    // libssh2 accepts writes to a channel that the server has closed; the bytes reach nobody.
    if (sent == bytes.size())
        return d->closedByServer() ? lostChannel() : true;
    if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
        printLine(QStringLiteral("SshShell::write error libssh2_channel_write: %1").arg(rc));
        reconnectLocked();
    }
    return false;
}

void SshShell::reconnectLocked()
{
    if (!d)
        return;
    const QString host = d->host;
    const uint16_t port = d->port;
    const QByteArray user = d->user;
    QByteArray password = d->password;
    const QString deviceSerial = d->deviceSerial;
    disconnectLocked();
    connectLocked(host, port, user, password, deviceSerial);
    wipe(password);
}

void SshShell::disconnect()
{
    std::lock_guard lock(mutex_);
    disconnectLocked();
}

void SshShell::disconnectLocked()
{
    if (!d)
        return;
    if (d->session) {
        // Blocking with a time-out: libssh2 then finishes every step itself, and a peer
        // that has gone silent costs at most the time-out.
        libssh2_session_set_timeout(d->session, kCloseTimeoutMs);
        libssh2_session_set_blocking(d->session, 1);
    }
    if (d->channel) {
        libssh2_channel_free(d->channel);
        d->channel = nullptr;
    }
    if (d->session) {
        const int rc = libssh2_session_disconnect_ex(d->session, SSH_DISCONNECT_BY_APPLICATION, "Normal Shutdown", "");
        if (rc != 0)
            printLine(QStringLiteral("SshShell::disconnect error libssh2_session_disconnect failed: %1").arg(rc));
        libssh2_session_free(d->session);
        d->session = nullptr;
    }
    if (d->socket.is_open()) {
        boost::system::error_code ec;
        d->socket.close(ec);
        if (ec)
            printLine(QStringLiteral("SshShell::disconnect error: ") + errorText(ec));
    }
    d.reset();
}
