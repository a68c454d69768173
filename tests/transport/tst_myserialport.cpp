// The serial port against socat's linked pseudo-terminals: our side opens one by its path,
// the test plays the device on the other.
#include "device/myserialport.h"
#include "outputcapture.h"
#include "transport/calltime.h"
#include "transport/ptypair.h"

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

using quorvex::test::OutputCapture;

namespace {

// The device's end of the line.
class Peer {
public:
    explicit Peer(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
    }
    ~Peer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    bool write(const QByteArray& bytes) const
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    QByteArray read(qsizetype count, std::chrono::steady_clock::time_point until = quorvex::test::testDeadline()) const
    {
        QByteArray bytes;
        while (bytes.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

private:
    int fd_;
};

// Bytes waiting in a tty's input queue, seen through a descriptor of its own.
int waitingBytes(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

bool waitFor(const std::function<bool()>& condition)
{
    while (!condition()) {
        if (!quorvex::test::beforeTestDeadline())
            return false;
        QThread::msleep(2);
    }
    return true;
}

class AtExit {
public:
    explicit AtExit(std::function<void()> action)
        : action_(std::move(action))
    {
    }
    ~AtExit() { action_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    std::function<void()> action_;
};

} // namespace

class TestMySerialPort : public QObject {
    Q_OBJECT

private slots:
    void opensByPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("message");
        QTest::newRow("pty by its path") << "pty" << 9600 << true << QString();
        QTest::newRow("empty name") << "" << 9600 << false << "Received empty string as serial port name\n";
        QTest::newRow("missing path") << "/nonexistent/ttyUSB9" << 9600 << false << "Failed to open port /nonexistent/ttyUSB9\n";
        QTest::newRow("plain file") << "file" << 9600 << false << "is not a serial port";
        QTest::newRow("unsupported baud rate") << "pty" << 12345 << false << "unsupported baud rate 12345";
    }

    void opensByPath()
    {
        QFETCH(QString, name);
        QFETCH(int, baud);
        QFETCH(bool, opens);
        QFETCH(QString, message);
        PtyPair pair;
        QVERIFY(pair.isReady());
        QTemporaryDir dir;
        if (name == QLatin1String("pty"))
            name = pair.first();
        if (name == QLatin1String("file")) {
            name = dir.filePath(QStringLiteral("not-a-tty"));
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        OutputCapture output;
        MySerialPort port;
        QCOMPARE(port.openSerialPort(name, baud), opens);
        QCOMPARE(port.isOpen(), opens);
        if (message.isEmpty())
            QVERIFY(output.text().isEmpty());
        else
            QVERIFY2(output.text().contains(message), qPrintable(output.text()));
        if (name.isEmpty())
            QCOMPARE(output.text(), message);
    }

    void talksBothWaysAndReopensAtAnotherRate()
    {
        PtyPair pair;
        QVERIFY(pair.isReady());
        Peer peer(pair.second());
        QVERIFY(peer.isOpen());
        MySerialPort port;
        QVERIFY(port.openSerialPort(pair.first(), 9600));

        // The line settings are fixed: raw 8N1 without flow control, at the asked rate.
        const int observer = ::open(QFile::encodeName(pair.first()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(observer >= 0);
        termios tio{};
        QCOMPARE(::tcgetattr(observer, &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
        QCOMPARE(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
        QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));

        QCOMPARE(port.writeData("TEST\r\n"), size_t(6));
        QCOMPARE(peer.read(6), QByteArray("TEST\r\n"));

        // Opening again closes first and takes the new rate; a refused name leaves it open.
        QVERIFY(port.openSerialPort(pair.first(), 115200));
        QVERIFY(!port.openSerialPort(QString(), 9600));
        QVERIFY(port.isOpen());
        QCOMPARE(::tcgetattr(observer, &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B115200));
        ::close(observer);

        QVERIFY(peer.write("ACK\r\n"));
        QCOMPARE(port.readData(300), std::string("ACK\r\n"));
        QCOMPARE(port.writeData(std::string("Q#")), size_t(2));
        QCOMPARE(peer.read(2), QByteArray("Q#"));
    }

    void closedPortDoesNothing()
    {
        OutputCapture output;
        MySerialPort port;
        QVERIFY(!port.isOpen());
        QCOMPARE(port.writeData("TEST\r\n"), size_t(0));
        // A read of a closed port has nothing to wait for: given a time-out far beyond the test's
        // own, it can only end in time by returning at once.
        auto read = std::async(std::launch::async, [&] { return port.readData(3600 * 1000); });
        if (read.wait_until(quorvex::test::testDeadline()) != std::future_status::ready)
            qFatal("a read of a closed port waits for its time-out");
        QVERIFY(read.get().empty());
        QVERIFY(output.text().isEmpty());
    }

    void silentLineTimesOut()
    {
        PtyPair pair;
        QVERIFY(pair.isReady());
        Peer peer(pair.second());
        MySerialPort port;
        QVERIFY(port.openSerialPort(pair.first(), 9600));
        const CallTimer call;
        QVERIFY(port.readData(150).empty());
        // Nothing came, so the read gave the line its whole time-out.
        QVERIFY2(call.wallMs() >= 150, qPrintable(call.describe()));
    }

    void readIsCappedAt4096Bytes()
    {
        PtyPair pair;
        QVERIFY(pair.isReady());
        Peer peer(pair.second());
        MySerialPort port;
        QVERIFY(port.openSerialPort(pair.first(), 9600));
        QByteArray sent;
        for (int i = 0; i < 5000; ++i)
            sent.append(char('A' + i % 26));
        // The pty holds less than 5000 bytes, so the device writes while we read.
        auto writer = std::async(std::launch::async, [&] { return peer.write(sent); });
        const std::string first = port.readData(5000);
        QCOMPARE(first.size(), MySerialPort::kMaxRead);
        QCOMPARE(QByteArray::fromStdString(first), sent.left(4096));
        std::string rest;
        while (rest.size() < 904) {
            const std::string more = port.readData(300);
            if (more.empty())
                break;
            rest += more;
        }
        QCOMPARE(QByteArray::fromStdString(rest), sent.mid(4096));
        QVERIFY(writer.get());
    }

    void peerGoneMidReadIsReported()
    {
        PtyPair pair;
        QVERIFY(pair.isReady());
        MySerialPort port;
        QVERIFY(port.openSerialPort(pair.first(), 9600));
        const int observer = ::open(QFile::encodeName(pair.first()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(observer >= 0);
        // The device's end stays open until the whole line goes: socat ends when it closes.
        auto device = std::make_unique<Peer>(pair.second());
        QVERIFY(device->write("abc"));
        QVERIFY(waitFor([&] { return waitingBytes(observer) == 3; }));

        OutputCapture output;
        // A time-out far beyond the test's own: the read can only end by the line going.
        auto reader = std::async(std::launch::async, [&] { return port.readData(3600 * 1000); });
        // Once the reader has taken the bytes it is waiting for more: then the line goes.
        QVERIFY(waitFor([&] { return waitingBytes(observer) == 0; }));
        pair.stop();
        device.reset();
        QCOMPARE(reader.wait_until(quorvex::test::testDeadline()), std::future_status::ready);
        QCOMPARE(reader.get(), std::string("abc"));
        ::close(observer);
        QVERIFY2(output.text().contains(QStringLiteral("MySerialPort::readData error: ")), qPrintable(output.text()));

        // The next write finds the line gone too; the port can be opened again later.
        QCOMPARE(port.writeData("TEST\r\n"), size_t(0));
        QVERIFY2(output.text().contains(QStringLiteral("serial::IOException in MySerialPort::writeData: ")),
            qPrintable(output.text()));
        QVERIFY(port.readData(100).empty());

        PtyPair another;
        QVERIFY(another.isReady());
        QVERIFY(port.openSerialPort(another.first(), 9600));
        Peer peer(another.second());
        QCOMPARE(port.writeData("TEST\r\n"), size_t(6));
        QCOMPARE(peer.read(6), QByteArray("TEST\r\n"));
    }

    // The port serialises its users: while a read holds it, a write from another thread
    // waits and goes out once the read has ended; nothing of the two is lost or mixed.
    void threadsTakeTurns()
    {
        PtyPair pair;
        QVERIFY(pair.isReady());
        Peer peer(pair.second());
        QVERIFY(peer.isOpen());
        MySerialPort port;
        QVERIFY(port.openSerialPort(pair.first(), 9600));
        const int observer = ::open(QFile::encodeName(pair.first()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(observer >= 0);

        // The reader waits for a whole 4096-byte answer, far longer than this test takes.
        QByteArray rest;
        for (int i = 3; i < int(MySerialPort::kMaxRead); ++i)
            rest.append(char('a' + i % 26));
        QVERIFY(peer.write("abc"));
        QVERIFY(waitFor([&] { return waitingBytes(observer) == 3; }));
        auto reader = std::async(std::launch::async, [&] { return port.readData(600000); });
        std::future<size_t> writer;
        // Whatever happens below, the read ends before the test waits for its threads.
        bool restSent = false;
        const auto sendRest = [&] { restSent = restSent || peer.write(rest); };
        const AtExit endRead(sendRest);
        // Once the reader has taken the first bytes it is inside its read, holding the port.
        QVERIFY(waitFor([&] { return waitingBytes(observer) == 0; }));
        ::close(observer);

        writer = std::async(std::launch::async, [&] { return port.writeData("Q#"); });
        // A write that got past the lock would be out at once; the time only gives it the
        // chance, so this can pass wrongly on a stalled machine but never fail wrongly.
        QCOMPARE(writer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        QVERIFY(peer.read(2, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)).isEmpty());
        QCOMPARE(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        // The rest of the answer ends the read; then the write goes through.
        sendRest();
        QVERIFY(restSent);
        QCOMPARE(reader.wait_until(quorvex::test::testDeadline()), std::future_status::ready);
        QCOMPARE(QByteArray::fromStdString(reader.get()), QByteArray("abc") + rest);
        QCOMPARE(writer.wait_until(quorvex::test::testDeadline()), std::future_status::ready);
        QCOMPARE(writer.get(), size_t(2));
        QCOMPARE(peer.read(2), QByteArray("Q#"));
    }
};

QTEST_GUILESS_MAIN(TestMySerialPort)
#include "tst_myserialport.moc"
