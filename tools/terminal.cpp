/*
 * Exchanges console text with the computer inside a device and keeps the views that show such text
 * bounded. The cameras, products 30 and 32, are reached over SSH and other products over the
 * module's UART; sendCommand and readConsole take that choice from the caller, while the start,
 * stop and control-key functions derive it from the product id. Both view functions prepare the
 * document, cut long lines, insert, and then drop the oldest text, in that order. Apart from the
 * fixture's port and a flag for a log message, no state is kept here between calls.
 */
#include "tools/terminal.h"

#include "device/appsettings.h"
#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/myserialport.h"
#include "device/printline.h"
#include "device/quorvexdevice.h"
#include "device/regularfile.h"
#include "device/secretstore.h"
#include "platform/serialportlister.h"

#include <QFile>
#include <QHostAddress>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace Terminal {
namespace {

constexpr const char* kDefaultCameraSshAddress = "169.254.10.10";
constexpr uint16_t kDefaultCameraSshPort = 22;
constexpr const char* kDefaultEmbeddedRootPassword = "Tg5#wPz2";
constexpr const char* kCameraUser = "root";

constexpr int kLoopAttempts = 5;
const QString kLoopText = QStringLiteral("Test serial port\r");

// Accepts only literal IP addresses: setAddress parses the text and looks up no names, so a host
// name gives false.
bool isNumericAddress(const QString& text)
{
    QHostAddress address;
    return address.setAddress(text.trimmed());
}

// The fixture's port, opened on the first test of product 31 and kept open for the rest of the
// run, so that later tests find it ready.
MySerialPort& fixturePort()
{
    static MySerialPort port;
    return port;
}

SerialTestResult testFixture()
{
    MySerialPort& port = fixturePort();
    // An open port is reused without another search; otherwise the first port with the bridge's
    // two ids is taken.
    if (!port.isOpen()) {
        bool found = false;
        for (const quorvex::SerialPortDescription& candidate : quorvex::availableSerialPorts()) {
            if (candidate.vendorId == kBridgeVendorId && candidate.productId == kBridgeProductId) {
                // A port that will not open reads back nothing, which the answer check reports.
                port.openSerialPort(candidate.systemLocation, 9600);
                found = true;
                break;
            }
        }
        if (!found)
            return {false, QStringLiteral("Could not find DELMORA serial device, make sure usb external power is connected to the PC!")};
    }
    port.writeData("TEST\r\n");
    const std::string bytes = port.readData(5000);
    // Ends the text at the first NUL byte, or at the end of the data when there is none.
    const QString answer = QString::fromUtf8(bytes.c_str(), qsizetype(strnlen(bytes.c_str(), bytes.size())));
    // Only the ending counts, so an echo in front passes as well: "TEST\r\nACK\r\n" is accepted.
    if (answer.endsWith(QLatin1String("ACK\r\n")))
        return {true, QStringLiteral("Serial device returned ACK (expected response)!")};
    return {false, QStringLiteral("Serial device returned %1 (expected response is ACK)").arg(answer)};
}

SerialTestResult testLoop(QUORVEXDevice& device)
{
    // Holds the latest successful read, not a sum of them, so the test text including its "\r" has
    // to arrive within one read. A failed read leaves the previous answer in place.
    QString answer;
    for (int attempt = 0; attempt < kLoopAttempts; ++attempt) {
        device.WriteModule(kLoopText);
        quorvex::sleepFor(100ms);
        QString read;
        if (device.ReadModule(&read))
            answer = read;
        if (answer.contains(kLoopText))
            return {true, QStringLiteral("Serial loop detected!")};
    }
    return {false, QStringLiteral("Serial loop not detected!")};
}

bool isLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator; }

// The text with a paragraph break wherever a line would grow beyond its bound, counting from
// `lineLength` characters already in the line; never between the halves of a surrogate pair.
QString cutLongLines(const QString& text, qsizetype lineLength)
{
    // With 1020 characters already in the line and ten more to add, four fit below the limit of
    // 1024, then a break goes in and six start the next line.
    QString cut;
    cut.reserve(text.size() + text.size() / kViewMaxLineChars + 1);
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            lineLength = 0;
        } else {
            // A low surrogate at the limit still joins its line, which may therefore reach 1025
            // code units.
            if (lineLength >= kViewMaxLineChars && !c.isLowSurrogate()) {
                cut += QChar::ParagraphSeparator;
                lineLength = 0;
            }
            ++lineLength;
        }
        cut += c;
    }
    return cut;
}

// An undo history would keep every character ever shown; the block limit drops the oldest
// lines as the newest arrive.
void prepareView(QTextDocument& document)
{
    // Both settings are compared first because this runs on every insertion and normally has
    // nothing left to change.
    if (document.isUndoRedoEnabled())
        document.setUndoRedoEnabled(false);
    if (document.maximumBlockCount() != kViewMaxLines)
        document.setMaximumBlockCount(kViewMaxLines);
}

// Drops whole lines from the start until the text is within its bound.
void dropOldestCharacters(QTextDocument& document)
{
    // characterCount also counts the paragraph separators, so line ends use up part of the bound.
    const int excess = document.characterCount() - kViewMaxChars;
    if (excess <= 0)
        return;
    QTextBlock block = document.begin();
    // Finds the first line starting at or after the excess. With an excess of 10 and lines
    // starting at 0, 8 and 20, everything before 20 goes: more than needed, but no line is left
    // cut in half.
    while (block.isValid() && block.position() < excess)
        block = block.next();
    if (!block.isValid())
        return; // a single line: cannot happen while lines are cut far below the bound
    QTextCursor oldest(&document);
    // A new cursor has its anchor at position 0, so moving it with KeepAnchor selects everything
    // before the block.
    oldest.setPosition(block.position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed at once because stdout may be fully buffered when it is not a terminal.
    std::fflush(stdout);
}

} // namespace

namespace {

AppSettings::Checked<QString> checkedSshAddress()
{
    return AppSettings::host(QLatin1String(Key::cameraSshAddress), QLatin1String(kDefaultCameraSshAddress));
}

AppSettings::Checked<int> checkedSshPort()
{
    return AppSettings::port(QLatin1String(Key::cameraSshPort), kDefaultCameraSshPort, QStringLiteral("using %1").arg(kDefaultCameraSshPort));
}

} // namespace

QString cameraSshAddress() { return checkedSshAddress().value; }

uint16_t cameraSshPort() { return uint16_t(checkedSshPort().value); }

// Runs both checks anew, so the lines describe the settings as they are at this call, the address
// before the port.
QStringList settingRefusals()
{
    QStringList lines;
    for (const QString& line : {checkedSshAddress().refusal, checkedSshPort().refusal})
        if (!line.isEmpty())
            lines << line;
    return lines;
}

QString embeddedRootPassword()
{
    return SecretStore::value(QLatin1String(Key::embeddedRootPassword), QLatin1String(kDefaultEmbeddedRootPassword));
}

bool isConsoleProduct(int productId)
{
    switch (productId) {
    case 19:
    case 21:
    case 24:
    case 26:
    case 27:
    case 30:
    case 31:
    case 32:
        return true;
    default:
        return false;
    }
}

bool isCamera(int productId) { return productId == 30 || productId == 32; }

bool splitString(const QString& text, int n, QList<QString>& parts)
{
    // A step of 0 would never move the loop below forward.
    if (n <= 0)
        return false;
    parts.clear();
    // mid() stops at the end of the text: "abcdefg" with n = 3 gives "abc", "def" and "g". An
    // empty text gives no parts and still returns true.
    for (qsizetype at = 0; at < text.size(); at += n)
        parts.append(text.mid(at, n));
    return true;
}

QList<QString> splitForUart(const QString& text, int maxBytes)
{
    QList<QString> parts;
    if (maxBytes <= 0)
        return parts;
    QString piece;
    qsizetype pieceBytes = 0;
    for (qsizetype at = 0; at < text.size();) {
        // One character: a surrogate pair stays whole.
        const qsizetype length = (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) ? 2 : 1;
        const QString character = text.mid(at, length);
        // Measured in the local encoding, where one character can take several bytes. With UTF-8
        // and a limit of 4, "ab€" is 2 + 3 bytes and becomes "ab" and "€".
        const qsizetype bytes = character.toLocal8Bit().size();
        // The test for pieceBytes > 0 keeps empty pieces out. A single character larger than
        // maxBytes therefore still goes out whole, as a piece above the limit.
        if (pieceBytes > 0 && pieceBytes + bytes > maxBytes) {
            parts.append(piece);
            piece.clear();
            pieceBytes = 0;
        }
        piece += character;
        pieceBytes += bytes;
        at += length;
    }
    if (!piece.isEmpty())
        parts.append(piece);
    return parts;
}

bool connectCameraShell(QUORVEXDevice& device, const QString& pageAddress)
{
    // Port and log-in data are read once, so both attempts use the same values and differ only in
    // the address.
    const uint16_t port = cameraSshPort();
    const QString user = QLatin1String(kCameraUser);
    const QString password = embeddedRootPassword();
    const auto attempt = [&](const QString& address) {
        printLine(QStringLiteral("Terminal: SSH log-in as %1 at %2 port %3").arg(user, address).arg(port));
        return device.ConnectSsh(address, port, user, password);
    };
    bool connected = attempt(cameraSshAddress());
    // A camera a job holds turned the log-in away; at its page's address it would again.
    if (!connected && device.closedToCaller())
        return false;
    // A host name in pageAddress is not tried; only the configured address may be a name.
    if (!connected && isNumericAddress(pageAddress))
        connected = attempt(pageAddress.trimmed());
    device.WriteSsh(QLatin1String(kFollowCommand));
    return connected;
}

void sendCommand(QUORVEXDevice& device, const QString& command, bool overSsh)
{
    if (overSsh) {
        device.WriteSsh(command);
        return;
    }
    // A plain ASCII command of 120 characters goes out as writes of 50, 50 and 20 bytes, in order.
    for (const QString& piece : splitForUart(command))
        device.WriteModule(piece);
}

QString readConsole(QUORVEXDevice& device, bool overSsh)
{
    if (overSsh)
        return device.ReadSsh();
    QString text;
    // The read runs before text is looked at, and whatever a failed read left in it is discarded.
    return device.ReadModule(&text) ? text : QString();
}

// "a\r\nb" becomes "a\rb", so a line end counts once in a view that also breaks at "\r".
QString withoutLineFeeds(const QString& received)
{
    QString text = received;
    text.remove(QLatin1Char('\n'));
    return text;
}

QString logFilePath() { return GlobalConfig::getQuorvexTempPath() + QStringLiteral("/terminal.log"); }

// Opens and closes the file on every call. The file is created when absent, with access for its
// owner only, and O_APPEND puts each write at its current end.
void appendToLog(const QString& text)
{
    // Never into a FIFO or a device put in its place, and never through a link.
    const quorvex::OpenedFile opened = quorvex::openRegularFile(logFilePath(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (opened.fd < 0) {
        // exchange returns the old value, so just one call prints the refusal, even when several
        // threads get here together. A failure without a refusal text stays silent.
        static std::atomic<bool> told{false};
        if (!opened.refusal.isEmpty() && !told.exchange(true))
            quorvex::printLine(QStringLiteral("Terminal log \"%1\" refused: %2; the terminal is not logged").arg(logFilePath(), opened.refusal));
        return;
    }
    QFile file;
    // AutoCloseHandle hands the descriptor to file, which closes it when it goes out of scope; if
    // open fails, the descriptor is still ours to close.
    if (file.open(opened.fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
        file.write(text.toUtf8());
    else
        ::close(opened.fd);
}

void insertBounded(QTextCursor& cursor, const QString& text)
{
    QTextDocument& document = *cursor.document();
    prepareView(document);
    // A block's length includes its separator, hence the 1 taken off. Without this count, a line
    // arriving in many small pieces would never reach the cutting limit.
    const qsizetype lineLength = cursor.block().length() - 1;
    // The view's own format: nothing received decides how the text looks.
    cursor.insertText(cutLongLines(text, lineLength), QTextCharFormat());
    dropOldestCharacters(document);
}

void appendLinesBounded(QTextDocument& document, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    prepareView(document);
    // Lines the bounds would drop at once are never laid out.
    qsizetype first = std::max<qsizetype>(0, lines.size() - kViewMaxLines);
    // Walks back from the newest line, adding one for each separator, until the character bound is
    // passed; the line that passes it and all older ones are left out. The line bound has already
    // set the start: of 10250 lines, the walk never goes below index 250.
    for (qsizetype kept = 0, at = lines.size() - 1; at >= first; --at) {
        kept += std::min<qsizetype>(lines[at].size(), kViewMaxChars) + 1;
        if (kept > kViewMaxChars) {
            first = at + 1;
            break;
        }
    }
    // Happens when the newest line alone passes the bound, which puts first one past the end. That
    // line is kept, and its oldest part is dropped after it has been cut and inserted.
    if (first >= lines.size())
        first = lines.size() - 1;
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    QString text = lines.mid(first).join(QChar::ParagraphSeparator);
    // An empty document already has one empty paragraph, which the first line fills; a separator
    // there would leave a blank line on top.
    if (!document.isEmpty())
        text.prepend(QChar::ParagraphSeparator);
    // When the text begins with a separator, the count taken from the last paragraph is reset at
    // once, so it matters only for the first line of an empty document, where it is 0.
    end.insertText(cutLongLines(text, end.block().length() - 1), QTextCharFormat());
    dropOldestCharacters(document);
}

// Cameras are controlled through a device call, other products by typing the command into the
// board's console, so there the board must be at a prompt that takes it.
void startApplication(QUORVEXDevice& device)
{
    if (isCamera(device.productId))
        device.StartVideoAudioPipeline();
    else
        device.WriteModule(QStringLiteral("./StreamerApp\r\n"));
}

void stopApplication(QUORVEXDevice& device)
{
    if (isCamera(device.productId))
        device.StopVideoAudioPipeline();
    else
        device.WriteModule(QStringLiteral("<QUIT>\r\n"));
}

// ETX is the character a terminal sends for Ctrl+C. Over the UART it goes out as one raw byte with
// an explicit length, over SSH as a string of one character.
void sendEtx(QUORVEXDevice& device)
{
    if (isCamera(device.productId)) {
        device.WriteSsh(QString(QChar(0x03)));
    } else {
        const char etx = 0x03;
        device.UartWrite(&etx, 1);
    }
}

void sendCtrlZ(QUORVEXDevice& device)
{
    if (isCamera(device.productId)) {
        device.WriteSsh(QString(QChar(0x1A)));
    } else {
        const char ctrlZ = 0x1A;
        device.UartWrite(&ctrlZ, 1);
    }
}

SerialTestResult testSerialPort(QUORVEXDevice& device)
{
    return device.productId == 31 ? testFixture() : testLoop(device);
}

} // namespace Terminal
