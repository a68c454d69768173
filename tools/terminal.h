#pragma once
// The administrator's console to the computer inside a device: the embedded board behind the
// device's UART (the streaming appliances and products 24 and 31) and the embedded Linux of the
// network cameras over SSH. The window's Terminal tab drives it; nothing here touches a widget
// (the bounded views below work on the text document a widget shows).
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QTextCursor;
class QTextDocument;
class QUORVEXDevice;

namespace Terminal {

// The console poll runs this often while the Terminal tab shows.
inline constexpr int kTickMs = 50;
// A UART write carries at most this many bytes of a typed command.
inline constexpr int kUartPieceBytes = 50;
// Sent once when a camera's shell has just been opened.
inline constexpr const char* kFollowCommand = "journalctl --follow --no-tail --no-tail\n";

// Setting and secret names, for configuration and tests.
namespace Key {
inline constexpr const char* cameraSshAddress = "camera/sshAddress";
inline constexpr const char* cameraSshPort = "camera/sshPort";
// In the secret store, never in the settings file.
inline constexpr const char* embeddedRootPassword = "embeddedRootPassword";
} // namespace Key

// Where the cameras' SSH server answers (defaults "169.254.10.10" and 22, also in place of a
// value that is no host name or port).
QString cameraSshAddress();
uint16_t cameraSshPort();
// One log line for each of the two that is set but refused.
QStringList settingRefusals();
// The root password of the embedded boards.
QString embeddedRootPassword();

// Products whose console the poll reads, and the cameras among them (reached over SSH).
bool isConsoleProduct(int productId);
bool isCamera(int productId);

// text cut into consecutive pieces of n characters (the last one shorter when needed); false,
// with parts untouched, when n is 0 or less.
bool splitString(const QString& text, int n, QList<QString>& parts);
// text cut at character boundaries into consecutive pieces of at most maxBytes bytes in the
// encoding the UART write uses, each as long as that allows. A plain ASCII text is cut exactly
// as splitString cuts it into pieces of maxBytes characters.
QList<QString> splitForUart(const QString& text, int maxBytes = kUartPieceBytes);

// Logs into a camera's shell as "root": first at the configured address; when that fails and
// pageAddress (what the device page shows) is a numeric address, there too. Then sends the
// follow command (nothing goes out when neither attempt connected). True when connected.
bool connectCameraShell(QUORVEXDevice& device, const QString& pageAddress);

// Sends a typed command (with its line end): over SSH as one write, otherwise in UART pieces.
// Results are not checked: the console shows what the board made of it.
void sendCommand(QUORVEXDevice& device, const QString& command, bool overSsh);
// What the console printed since the last read: everything waiting on the SSH shell, or one
// UART read; empty when nothing came or the read failed.
QString readConsole(QUORVEXDevice& device, bool overSsh);
// The received text as the view and the log file take it: without its "\n" ("\r" starts the
// next line).
QString withoutLineFeeds(const QString& received);
// "terminal.log" in the work folder, which only ever grows.
QString logFilePath();
// Appends the text to the log file; a file that cannot be opened is skipped.
void appendToLog(const QString& text);

// Views fed by a peer (the console view, the debug-log panes) keep only the newest text: a peer
// that floods them would otherwise grow the window without end, and every update would cost
// more than the last. Lines longer than kViewMaxLineChars go on in the next line, because a
// line is laid out whole each time text is added to it. The log file keeps everything.
inline constexpr int kViewMaxLines = 10000;
inline constexpr int kViewMaxChars = 2 * 1024 * 1024;
inline constexpr int kViewMaxLineChars = 1024;
// Inserts received text at the cursor as plain text ("\r" and "\n" start a new line), cutting
// over-long lines, then drops the oldest lines beyond the bounds. Costs what the text adds,
// not what the view holds.
void insertBounded(QTextCursor& cursor, const QString& text);
// Appends lines at the end of the document, each as a paragraph of its own, the same way.
void appendLinesBounded(QTextDocument& document, const QStringList& lines);

// The buttons of the tab: cameras start and stop their pipeline and get ETX and Ctrl+Z over
// SSH, every other product over its UART.
void startApplication(QUORVEXDevice& device);
void stopApplication(QUORVEXDevice& device);
void sendEtx(QUORVEXDevice& device);
void sendCtrlZ(QUORVEXDevice& device);

// The serial test of the Admin tab. Product 31 talks to the test fixture behind the computer's
// CP210x bridge; every other product checks the loop of its own UART.
struct SerialTestResult {
    bool passed = false;
    QString text; // what the user is told
};
SerialTestResult testSerialPort(QUORVEXDevice& device);
// The CP210x bridge of the product-31 fixture.
inline constexpr uint16_t kBridgeVendorId = 0x10C4;
inline constexpr uint16_t kBridgeProductId = 0xEA60;

} // namespace Terminal
