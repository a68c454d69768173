// The SSH shell against a real OpenSSH server on 127.0.0.1 (and the cameras' server where the
// test must know when the server's close has arrived), and against peers that refuse, stay
// silent or never finish the TCP handshake.
#include "device/hostkeystore.h"
#include "device/sshshell.h"
#include "outputcapture.h"
#include "servers/camerashellserver.h"
#include "servers/sshd-server.h"
#include "testdeadline.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <libssh2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

using namespace std::chrono_literals;
using quorvex::test::beforeTestDeadline;
using quorvex::test::OutputCapture;
using quorvex::test::testDeadline;

namespace {

// A socket on 127.0.0.1 that is bound, and listening or not, held for the test's length.
class LoopbackSocket {
public:
    LoopbackSocket(bool listening, int backlog)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        if (listening)
            ::listen(fd_, backlog);
    }
    ~LoopbackSocket()
    {
        for (int client : clients_)
            ::close(client);
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Fills the accept queue of a listener that never accepts, so further SYNs go unanswered.
    void fillBacklog(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            clients_.push_back(client);
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
};

} // namespace

class TestSshShell : public QObject {
    Q_OBJECT

private:
    SshdServer server;
    QTemporaryDir keysDir;

    QString knownHosts() const { return keysDir.filePath(QStringLiteral("known_hosts")); }

    bool connectShell(SshShell& shell, const QString& serial = {}, const QByteArray& password = {})
    {
        shell.setKnownHostsPath(knownHosts());
        const QByteArray user = server.user().toLatin1();
        const QByteArray secret = password.isEmpty() ? server.password() : password;
        return shell.connect(QStringLiteral("127.0.0.1"), server.port(), user.constData(), secret.constData(), serial);
    }

    // Reads as the terminal does (every 20 ms here) until the text shows up.
    static QString readUntil(SshShell& shell, const QString& marker)
    {
        QString seen;
        while (!seen.contains(marker) && beforeTestDeadline()) {
            seen += shell.read();
            if (!seen.contains(marker))
                QTest::qWait(20);
        }
        return seen;
    }

    void serveWithKey(const QString& key)
    {
        server.stop();
        server.useHostKey(key);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the SSH test account can only be made as root");
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }

    void init()
    {
        QFile::remove(knownHosts());
        if (!server.isRunning()) {
            QString error;
            QVERIFY2(server.start(&error), qPrintable(error));
        }
    }

    void logsInRunsCommandAndReadsOutput()
    {
        OutputCapture output;
        SshShell shell;
        QVERIFY(connectShell(shell));
        QVERIFY(shell.is_connected());
        QVERIFY(shell.write(QStringLiteral("echo qx-$((6*7))\n")));
        QVERIFY(readUntil(shell, QStringLiteral("qx-42")).contains(QStringLiteral("qx-42")));

        // The first log-in recorded the server's key, and said so.
        QFile record(knownHosts());
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray expected = SshdServer::publicKeyBlob(server.hostKey()).toBase64();
        QVERIFY(!expected.isEmpty());
        QVERIFY(record.readAll().contains(expected));
        QVERIFY(output.text().contains(QStringLiteral("is now recorded")));
        QVERIFY(!output.text().contains(QString::fromLatin1(server.password())));

        shell.disconnect();
        QVERIFY(!shell.is_connected());
        QVERIFY(shell.read().isEmpty());
    }

    void readGathersEveryChunkWhole()
    {
        SshShell shell;
        QVERIFY(connectShell(shell));
        // 3000 bytes of '€' (3 bytes each) cross many 256-byte reads, so some characters are
        // split between two reads; a zero byte in the middle carries no text.
        QVERIFY(shell.write(QStringLiteral("printf '\\342\\202\\254%.0s' $(seq 1000); printf 'a\\000b\\n'; echo end-$((2+3))\n")));
        const QString seen = readUntil(shell, QStringLiteral("end-5"));
        QVERIFY(seen.contains(QStringLiteral("end-5")));
        QVERIFY(seen.contains(QString(1000, QChar(0x20AC))));
        QVERIFY(seen.contains(QStringLiteral("ab")));
        QVERIFY(!seen.contains(QChar(QChar::ReplacementCharacter)));
        QVERIFY(!seen.contains(QChar(u'\0')));
    }

    void writesControlCharacters()
    {
        SshShell shell;
        QVERIFY(connectShell(shell));
        // Ctrl+C ends a running command, as the terminal's "ETX (Ctrl+C)" button expects.
        // The marker is computed by the command itself, so seeing it means the command runs
        // (its echo alone would only mean the line was typed) and already owns the terminal:
        // a Ctrl+C that came while the shell was still starting it would reach the shell
        // instead, and the sleep would run on. It lasts beyond the test's own end, so only
        // Ctrl+C can let the next command's output come while the test runs.
        const qint64 sleepSeconds = 2 * quorvex::test::testTimeout().count();
        QVERIFY(shell.write(QStringLiteral("sh -c 'echo started-$((1+1)); exec sleep %1'; echo slept\n").arg(sleepSeconds)));
        QVERIFY(readUntil(shell, QStringLiteral("started-2")).contains(QStringLiteral("started-2")));
        QVERIFY(shell.write(QString(QChar(0x03))));
        QVERIFY(shell.write(QStringLiteral("echo after-$((4*4))\n")));
        const QString seen = readUntil(shell, QStringLiteral("after-16"));
        QVERIFY2(seen.contains(QStringLiteral("after-16")), qPrintable(seen));
        QVERIFY(!seen.contains(QStringLiteral("\nslept")));
    }

    // A shell that prints without pause: each read returns soon with a bounded chunk, the
    // flood reaches the terminal chunk by chunk, and Ctrl+C still ends it.
    void floodIsReadInBoundedChunks()
    {
        SshShell shell;
        QVERIFY(connectShell(shell));
        QVERIFY(shell.write(QStringLiteral("echo flood-$((2*4)); yes flood\n")));

        qint64 total = 0;
        QString seen;
        QString failure;
        // How long a read takes is the terminal benchmark's to measure; here each read's share.
        const auto readOnce = [&] {
            const QString text = shell.read();
            const qsizetype size = text.toUtf8().size();
            if (failure.isEmpty() && size > SshShell::kMaxReadBytes)
                failure = QStringLiteral("a read returned %1 bytes").arg(size);
            total += size;
            return text;
        };

        // Several times the channel's window (2 MiB) must go by, read as fast as reads return.
        // Joined, the chunks are the flood's lines without a byte lost or doubled.
        const QString start = QStringLiteral("flood-8\r\n");
        const QString line = QStringLiteral("flood\r\n");
        qsizetype phase = -1; // position in `line` once the flood began
        qint64 checked = 0;
        while (checked < 16 * 1024 * 1024 && failure.isEmpty() && beforeTestDeadline()) {
            QString text = readOnce();
            if (phase < 0) {
                seen += text;
                const qsizetype at = seen.indexOf(start);
                if (at < 0)
                    continue;
                text = seen.mid(at + start.size());
                phase = 0;
            }
            for (const QChar c : std::as_const(text)) {
                if (c != line.at(phase)) {
                    failure = QStringLiteral("the flood broke after %1 bytes: %2").arg(checked).arg(text.left(80));
                    break;
                }
                phase = (phase + 1) % line.size();
                ++checked;
            }
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(phase >= 0, qPrintable(seen.left(300)));
        QVERIFY2(checked >= 16 * 1024 * 1024, qPrintable(QStringLiteral("only %1 bytes arrived").arg(total)));

        // Ctrl+C ends the flood; what was on its way drains, then a command's own output comes.
        QVERIFY(shell.write(QString(QChar(0x03))));
        QVERIFY(shell.write(QStringLiteral("echo after-$((5*5))\n")));
        QString tail;
        while (!tail.contains(QStringLiteral("after-25")) && failure.isEmpty() && beforeTestDeadline()) {
            tail = (tail + readOnce()).right(4096);
            if (!tail.contains(QStringLiteral("after-25")))
                QTest::qWait(20);
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(tail.contains(QStringLiteral("after-25")), qPrintable(tail.right(300)));
        QVERIFY(shell.is_connected());
    }

    void nothingHappensWhileNotConnected()
    {
        OutputCapture output;
        SshShell shell;
        QVERIFY(!shell.is_connected());
        QVERIFY(!shell.write(QStringLiteral("ls\n")));
        QVERIFY(shell.read().isEmpty());
        shell.disconnect();

        QVERIFY(connectShell(shell));
        QVERIFY(!shell.write(QString()));
        QVERIFY(!shell.write(QString(QChar(u'\0')) + QStringLiteral("ls")));
        QVERIFY(shell.is_connected());
        QVERIFY(!output.text().contains(QStringLiteral("error")));
    }

    void wrongPasswordIsRefused()
    {
        OutputCapture output;
        SshShell shell;
        QVERIFY(!connectShell(shell, {}, QByteArrayLiteral("Wr0ng-Secret-4711")));
        QVERIFY(!shell.is_connected());
        const QString text = output.text();
        QVERIFY2(text.contains(QStringLiteral("SshShell::connect error libssh2_userauth_password failed: %1")
                                   .arg(LIBSSH2_ERROR_AUTHENTICATION_FAILED)),
            qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("Wr0ng-Secret-4711")));
        // The same shell logs in once the password is right.
        QVERIFY(connectShell(shell));
    }

    void failsWithinDeadline_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused port") << "refused" << "SshShell::connect error connecting to socket: Connection refused";
        QTest::newRow("peer that never speaks")
            << "silent" << "SshShell::connect error libssh2_session_handshake failed: -9 (no answer within 300 ms)";
        QTest::newRow("TCP handshake that never ends")
            << "backlog" << "SshShell::connect error connecting to socket: Connection timed out";
        QTest::newRow("host name instead of an address") << "name" << "SshShell::connect error invalid address \"camera.local\"";
    }

    void failsWithinDeadline()
    {
        QFETCH(QString, peer);
        QFETCH(QString, message);
        LoopbackSocket socket(peer != QLatin1String("refused"), 0);
        if (peer == QLatin1String("backlog"))
            socket.fillBacklog(4);
        const QString host = peer == QLatin1String("name") ? QStringLiteral("camera.local") : QStringLiteral("127.0.0.1");

        OutputCapture output;
        SshShell shell;
        shell.setKnownHostsPath(knownHosts());
        shell.setDeadlines(300ms, 300ms);
        // Without its deadlines the connection would wait for the system's (minutes) or for
        // ever; with them it fails long before this hang catcher.
        auto connected = std::async(std::launch::async, [&] { return shell.connect(host, socket.port(), "nobody", "unused"); });
        if (connected.wait_until(testDeadline()) != std::future_status::ready)
            qFatal("a connection to a silent peer outlives its deadlines");
        QVERIFY(!connected.get());
        QVERIFY(!shell.is_connected());
        QVERIFY2(output.text().contains(message), qPrintable(output.text()));
        QVERIFY(!QFile::exists(knownHosts()));
    }

    void serverClosingChannelReconnectsOnce_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("byWrite");
        QTest::addColumn<QString>("message");
        // The shell ends, so the server closes the channel.
        QTest::newRow("channel closed, found by the terminal's read")
            << "exit\n" << false << "SshShell::read error libssh2_channel_read: the server closed the channel";
        QTest::newRow("channel closed, found by the next command")
            << "exit\n" << true << "SshShell::write error libssh2_channel_write: -26 (the server closed the channel)";
        // The server's session process dies, so the connection drops without a word.
        QTest::newRow("connection dropped") << "kill -9 $PPID\n" << false << "SshShell::read error libssh2_channel_read: -";
    }

    void serverClosingChannelReconnectsOnce()
    {
        QFETCH(QString, ending);
        QFETCH(bool, byWrite);
        QFETCH(QString, message);
        OutputCapture output;
        SshShell shell;
        QVERIFY(connectShell(shell));
        const int loginsBefore = server.acceptedLogins();
        QVERIFY(shell.write(ending));
        while (server.acceptedLogins() == loginsBefore && beforeTestDeadline()) {
            if (byWrite)
                shell.write(QStringLiteral("true\n"));
            else
                shell.read();
            QTest::qWait(20);
        }
        QCOMPARE(server.acceptedLogins(), loginsBefore + 1);
        QVERIFY(shell.is_connected());
        QCOMPARE(output.text().count(QStringLiteral(" error ")), 1);
        QVERIFY2(output.text().contains(message), qPrintable(output.text()));

        QVERIFY(shell.write(QStringLiteral("echo again-$((3*3))\n")));
        QVERIFY(readUntil(shell, QStringLiteral("again-9")).contains(QStringLiteral("again-9")));
        QCOMPARE(server.acceptedLogins(), loginsBefore + 1);
    }

    // The close reaches the client while it is not reading: the next write takes it in on its
    // way out, and the command it carried reaches nobody, so it must not count as sent.
    void firstWriteAfterTheCloseIsNotSent()
    {
        quorvex::test::CameraShellServer camera;
        QString error;
        QVERIFY2(camera.start(&error), qPrintable(error));
        OutputCapture output;
        SshShell shell;
        shell.setKnownHostsPath(knownHosts());
        QVERIFY(shell.connect(QStringLiteral("127.0.0.1"), camera.port(), "root", camera.password().constData()));
        QVERIFY(shell.write(QStringLiteral("exit\n")));
        while ((camera.closedChannels() == 0 || !camera.sentBytesArrived()) && beforeTestDeadline())
            QTest::qWait(20);
        QVERIFY2(camera.closedChannels() == 1, "the server never closed the shell's channel");
        QVERIFY2(camera.sentBytesArrived(), "the server's close never reached the client");

        QVERIFY2(!shell.write(QStringLiteral("echo after-the-close\n")), "a write into the closed channel counted as sent");
        QVERIFY2(output.text().contains(QStringLiteral("SshShell::write error libssh2_channel_write: -26 (the server closed the channel)")),
                 qPrintable(output.text()));
        // And the shell is back for the next command.
        QCOMPARE(camera.acceptedLogins(), 2);
        QVERIFY(shell.is_connected());
    }

    void lostChannelWithServerGoneTriesOnce()
    {
        OutputCapture output;
        SshShell shell;
        QVERIFY(connectShell(shell));
        server.stop();
        QVERIFY(shell.write(QStringLiteral("exit\n")));
        while (shell.is_connected() && beforeTestDeadline()) {
            shell.read();
            QTest::qWait(20);
        }
        QVERIFY(!shell.is_connected());
        QCOMPARE(output.text().count(QStringLiteral("SshShell::connect error connecting to socket: Connection refused")), 1);
        // A shell that is not connected stays quiet.
        QVERIFY(shell.read().isEmpty());
        QVERIFY(!shell.write(QStringLiteral("ls\n")));
        QCOMPARE(output.text().count(QStringLiteral(" error ")), 2);
    }

    void changedHostKeyIsRefused()
    {
        const QString firstKey = server.hostKey();
        SshShell shell;
        QVERIFY(connectShell(shell, QStringLiteral("QX10000001")));
        shell.disconnect();
        QFile record(knownHosts());
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray recorded = record.readAll();
        record.close();

        QString error;
        const QString otherKey = server.makeHostKey(&error);
        QVERIFY2(!otherKey.isEmpty(), qPrintable(error));
        serveWithKey(otherKey);

        const int loginsBefore = server.acceptedLogins();
        const int failuresBefore = int(server.log().count(QStringLiteral("Failed password for")));
        OutputCapture output;
        QVERIFY(!connectShell(shell, QStringLiteral("QX10000001")));
        QVERIFY(!shell.is_connected());
        const QString text = output.text();
        QVERIFY2(text.contains(QStringLiteral("SshShell::connect error the host key of 127.0.0.1 port %1 for device "
                                              "QX10000001 has changed")
                                   .arg(server.port())),
            qPrintable(text));
        QVERIFY(text.contains(HostKeyStore::fingerprint(SshdServer::publicKeyBlob(firstKey))));
        QVERIFY(text.contains(HostKeyStore::fingerprint(SshdServer::publicKeyBlob(otherKey))));
        QVERIFY(text.contains(knownHosts()));
        // The password never went to the impostor, and the record is as it was.
        QCOMPARE(server.acceptedLogins(), loginsBefore);
        QCOMPARE(int(server.log().count(QStringLiteral("Failed password for"))), failuresBefore);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(), recorded);
        record.close();

        serveWithKey(firstKey);
        QVERIFY(connectShell(shell, QStringLiteral("QX10000001")));
    }

    void twoDevicesOnOneAddressKeepTwoKeys()
    {
        const QString firstKey = server.hostKey();
        QString error;
        const QString secondKey = server.makeHostKey(&error);
        QVERIFY2(!secondKey.isEmpty(), qPrintable(error));

        SshShell cameraA;
        SshShell cameraB;
        QVERIFY(connectShell(cameraA, QStringLiteral("QX30000001")));
        cameraA.disconnect();

        serveWithKey(secondKey);
        QVERIFY(connectShell(cameraB, QStringLiteral("QX30000002")));
        cameraB.disconnect();
        QVERIFY(!connectShell(cameraA, QStringLiteral("QX30000001")));

        serveWithKey(firstKey);
        QVERIFY(connectShell(cameraA, QStringLiteral("QX30000001")));
        QVERIFY(!connectShell(cameraB, QStringLiteral("QX30000002")));

        QFile record(knownHosts());
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = record.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
    }

    void cleanupTestCase() { server.stop(); }
};

QTEST_GUILESS_MAIN(TestSshShell)
#include "tst_sshshell.moc"
