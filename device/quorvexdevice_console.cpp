// The console of the streaming appliances' embedded board, reached over the device's UART.
#include "device/quorvexdevice.h"

#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/progress.h"

#include <QRegularExpression>

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Drives a Linux shell over the UART: WriteModule types text, ReadModule fetches what was printed,
// and SendFileByUart streams a file into a waiting dd. ProgramApplicationFiles joins them in a
// fixed order: check names and line lengths, log in, prove the shell with uname, switch the
// terminal to raw, set bit 7 of register 0x04, send the files, undo that bit and run the closing
// commands up to the reboot. Each step relies on the one before, since text typed at the wrong
// moment would reach the wrong program. Once the checks have passed, a failed step leaves through
// the fail lambda.
constexpr int kLoginAttempts = 400;
// Must stay within the 56 bytes that UartWrite accepts, or every full piece would be refused.
constexpr int kFilePiece = 50;


// Names typed into the board's shell must not be able to change what the command does: only
// these characters up to the very end ('$' would also match before a final line feed), no
// leading '-' that a command would take for an option, and no ".." that leaves the folder.
bool isShellSafe(const QString& name)
{
    // The first class needs one character, so an empty name fails, and '/' is in neither class.
    // "app-1.2" passes; "-x", "a/b" and "a..b" do not.
    static const QRegularExpression safe(QStringLiteral("\\A[A-Za-z0-9._+][A-Za-z0-9._+-]*\\z"));
    return safe.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

// With bs=1 the count is the file size in bytes, so dd ends by itself after the last byte and the
// stream needs no end mark.
QString ddLine(qint64 size, const QString& target) { return QStringLiteral("dd count=%1 bs=1 of=%2 \r").arg(size).arg(target); }

QString chmodLine(const QString& name) { return QStringLiteral("/bin/chmod +x %1\n").arg(name); }

// One console line must fit one UART write.
bool fitsOneWrite(const QString& line) { return line.toLocal8Bit().size() <= 56; }

} // namespace

// The caller provides dst with room for the converted bytes plus the terminator; nothing here
// checks its size.
bool QUORVEXDevice::ConvertStringToByteArray(QString text, char* dst, char* length)
{
    if (!dst)
        return false;
    const QByteArray bytes = text.toLocal8Bit();
    // Stops at a zero character inside the text, so the copied bytes and the reported length
    // agree.
    const size_t n = strnlen(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::memcpy(dst, bytes.constData(), n);
    dst[n] = '\0';
    if (length)
        *length = static_cast<char>(n);
    return true;
}

bool QUORVEXDevice::WriteModule(QString text)
{
    // The length is taken after conversion because the UART limit counts bytes, and one character
    // may need several.
    const QByteArray bytes = text.toLocal8Bit();
    const int length = static_cast<int>(strnlen(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (length < 1)
        return false;
    // Longer texts do not fit one UART write; the command set refuses them.
    return UartWrite(bytes.constData(), length);
}

bool QUORVEXDevice::ReadModule(QString* text)
{
    if (!text)
        return false;
    // Differs from the request in ReadDebugPrintBuffer only by its command byte, 0x0B in place of
    // 0x12.
    const uint8_t message[] = {0x0B, 0x05, 0x00, 0x00, 0x00, 0x00, 50};
    return readTextAnswer(message, sizeof message, text);
}

bool QUORVEXDevice::SendFileByUart(QString fileName, QByteArray data, QString remoteName)
{
    quorvex::sleepFor(500ms);
    const QString target = remoteName.isEmpty() ? fileName : remoteName;
    // dd has to be started before the first piece, or the shell would take the file's bytes as
    // commands. Empty data gives count=0 and the loop below sends nothing.
    if (!WriteModule(ddLine(data.size(), target)))
        return false;
    const qint64 total = data.size();
    quorvex::ProgressPass progress;
    for (qint64 sent = 0; sent < total;) {
        // 120 bytes go out as pieces of 50, 50 and 20.
        const int n = static_cast<int>(std::min<qint64>(kFilePiece, total - sent));
        // A lost piece would leave dd waiting and the file truncated: stop at once.
        if (!UartWrite(data.constData() + sent, n))
            return false;
        sent += n;
        quorvex::handlePendingEvents();
        progress.report(sent, total);
    }
    return true;
}

bool QUORVEXDevice::FlashImx6()
{
    GlobalConfig::getInstance().setStatus(QStringLiteral("Flashing the board's operating system is not supported"),
                                          QLatin1String(kStatusIconError));
    return false;
}

bool QUORVEXDevice::ProgramApplicationFiles(const ApplicationFiles& files)
{
    const BusyMark busy(*this);
    GlobalConfig& config = GlobalConfig::getInstance();
    const QString errorIcon = QLatin1String(kStatusIconError);

    // Refuse before anything reaches the board.
    for (const QString& name : {files.edidName, files.streamerAppName, files.scriptName}) {
        if (!name.isEmpty() && !isShellSafe(name)) {
            config.setStatus(QStringLiteral("Application programming failed: unsafe file name \"%1\" in the package").arg(name),
                             errorIcon);
            return false;
        }
    }
    // The EDID needs no such check, because it is stored under a fixed name on the board.
    if (!files.streamerApp.isEmpty() && files.streamerAppName.isEmpty()) {
        config.setStatus(QStringLiteral("Application programming failed: the package names no STREAMERAPP file"), errorIcon);
        return false;
    }
    // Without a name the dd line would have no target and the script would reach the shell.
    if (!files.script.isEmpty() && files.scriptName.isEmpty()) {
        config.setStatus(QStringLiteral("Application programming failed: the package names no SCRIPT file"), errorIcon);
        return false;
    }

    // A name too long for its command line would fail the install half-way; refuse it now.
    const bool linesFit = (files.edid.isEmpty() || fitsOneWrite(ddLine(files.edid.size(), QStringLiteral("EDID_HDMI_INPUT.bin"))))
        && (files.streamerApp.isEmpty() || fitsOneWrite(ddLine(files.streamerApp.size(), files.streamerAppName)))
        && (files.script.isEmpty() || fitsOneWrite(ddLine(files.script.size(), files.scriptName)))
        && fitsOneWrite(chmodLine(files.streamerAppName));
    // Of the 56 bytes, the chmod line uses 15 besides the name, which leaves 41. A dd line with a
    // seven-digit size uses 27, which leaves 29.
    if (!linesFit) {
        config.setStatus(QStringLiteral("Application programming failed: a file name in the package is too long"), errorIcon);
        return false;
    }

    config.setStatus(QStringLiteral("Programming application..."), QLatin1String(kStatusIconLoading));

    // Records whether bit 7 of register 0x04 is currently set by this method, so that fail clears
    // it only then.
    bool uartThreadStopped = false;
    // The results of the cleanup calls are ignored: the board may have stopped answering, and the
    // status and the false return must come either way.
    auto fail = [&]() {
        if (uartThreadStopped) {
            const int control = getUsbCtrlRegister(0x04);
            // Clears bit 7 and keeps the others: 0x85 becomes 0x05. If the register cannot be
            // read, 0x7F is written.
            setUsbCtrlRegister(0x04, control < 0 ? 0x7F : static_cast<uint8_t>(control & 0x7F));
        }
        WriteModule(QStringLiteral("stty -F /dev/ttymxc0 -raw echo\n"));
        config.setStatus(QStringLiteral("Application programming failed"), errorIcon);
        return false;
    };
    auto send = [&](const QString& line) { return WriteModule(line); };

    if (getStreamerAppVersion() == QLatin1String("0.0.0")) {
        if (!send(QStringLiteral("q\r\n")))
            return fail();
        quorvex::sleepFor(1s);
    }
    if (!send(QStringLiteral("q<QUIT>\r\n")) || !send(QStringLiteral("q<QUIT>\r\n")))
        return fail();
    QString piece;
    ReadModule(&piece);

    bool loggedIn = false;
    // With the 100 ms pause in each round, giving up takes at least 40 seconds, which leaves a
    // starting board time to reach its prompt.
    for (int attempt = 1; attempt <= kLoginAttempts && !loggedIn; ++attempt) {
        if (!send(QStringLiteral("\n")))
            return fail();
        quorvex::sleepFor(100ms);
        // ReadModule leaves the text alone when it fails, so without this the previous round's
        // answer would be judged again.
        piece.clear();
        ReadModule(&piece);
        if (piece.contains(QLatin1String("syntax error")) || piece.contains(QLatin1String("root"))) {
            loggedIn = true;
        } else if (attempt == kLoginAttempts) {
            // A login prompt first seen in the last round is not answered, and the method fails.
            break;
        } else if (piece.contains(QLatin1String("login:")) || piece.contains(QLatin1String("Freescale:"))) {
            if (!send(QStringLiteral("root\n")))
                return fail();
            quorvex::sleepFor(500ms);
            // This is only assumed, as the reply to "root" is not examined; the uname loop below
            // is the proof.
            loggedIn = true;
        } else {
            quorvex::handlePendingEvents();
        }
    }
    if (!loggedIn)
        return fail();

    bool shell = false;
    for (int attempt = 1; attempt <= kLoginAttempts && !shell; ++attempt) {
        if (!send(QStringLiteral("uname -a\n")))
            return fail();
        quorvex::sleepFor(100ms);
        piece.clear();
        ReadModule(&piece);
        // The echoed command "uname -a" does not contain this word, so only real output of the
        // command can match.
        if (piece.contains(QLatin1String("Linux")))
            shell = true;
        else
            quorvex::handlePendingEvents();
    }
    if (!shell)
        return fail();

    const int deviceId = (productId == 19 || productId == 26) ? 0 : 1;
    // The files are binary: in the terminal's normal mode, bytes such as 0x03 would be acted on as
    // control characters and never reach dd.
    if (!send(QStringLiteral("echo DEVICEID=%1 > StreamerApp.conf\n").arg(deviceId))
        || !send(QStringLiteral("stty -F /dev/ttymxc0 raw -echo\n")))
        return fail();

    const int control = getUsbCtrlRegister(0x04);
    setUsbCtrlRegister(0x04, control < 0 ? 0xFF : static_cast<uint8_t>(control | 0x80));
    uartThreadStopped = true;

    if (!files.edid.isEmpty() && !SendFileByUart(files.edidName, files.edid, QStringLiteral("EDID_HDMI_INPUT.bin")))
        return fail();
    if (!files.streamerApp.isEmpty() && !SendFileByUart(files.streamerAppName, files.streamerApp, QString()))
        return fail();
    // dd writes relative to the current directory, so this decides where the script lands. The
    // return to /home/root below is needed for the relative paths in the closing commands.
    if (!send(QStringLiteral("cd /etc/init.d\n")))
        return fail();
    if (!files.script.isEmpty() && !SendFileByUart(files.scriptName, files.script, QString()))
        return fail();
    if (!send(QStringLiteral("cd /home/root\n")))
        return fail();

    // The register is read again, not restored from the earlier value, so other bits that changed
    // during the transfer are kept.
    const int after = getUsbCtrlRegister(0x04);
    setUsbCtrlRegister(0x04, after < 0 ? 0x7F : static_cast<uint8_t>(after & 0x7F));
    uartThreadStopped = false;

    // The reboot has to stay last, since it ends the shell that would take any further line.
    const QStringList finish = {
        chmodLine(files.streamerAppName),
        QStringLiteral("/bin/chmod +x /etc/init.d/StreamerApp.sh\n"),
        QStringLiteral("/usr/sbin/update-rc.d StreamerApp.sh defaults\n"),
        QStringLiteral("stty -F /dev/ttymxc0 -raw echo\n"),
        QStringLiteral("./StreamerApp version\n"),
        QStringLiteral("reboot -f\n"),
    };
    // No answers are read here: success means that the lines were sent, not that the commands
    // succeeded.
    for (const QString& line : finish)
        if (!send(line))
            return fail();

    quorvex::sleepFor(5s);
    config.setStatus(QStringLiteral("Programming done."), QString());
    return true;
}
