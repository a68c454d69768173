// The terminal's command splitting, its settings (where the cameras' shell is and the root
// password of the embedded boards, which never reaches the ordinary settings file), the
// addresses a camera log-in tries, and the bounded views that received text goes into.
#include "device/appsettings.h"
#include "device/quorvexdevice.h"
#include "device/secretstore.h"
#include "tools/terminal.h"
#include "outputcapture.h"

#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A QTextDocument holds at least one block, so an empty document gives a list with one empty
// string here, not an empty list.
QStringList blocksOf(const QTextDocument& document)
{
    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        blocks << block.text();
    return blocks;
}

// A document holding these lines, as a view filled earlier.
void fill(QTextDocument& document, const QStringList& lines)
{
    QTextCursor cursor(&document);
    // The paragraph separator starts a new block for each line. An empty list joins to an empty
    // string and leaves the document's single empty block as it was.
    cursor.insertText(lines.join(QChar::ParagraphSeparator));
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot with a _data partner once per
// row. The documents are made anew for each row, but values put into the settings stay for the
// slots that follow, as no slot here takes them back.
class TestTerminalSplit : public QObject {
    Q_OBJECT

private slots:
    void splitString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("parts");

        QTest::newRow("even") << "abcdef" << 2 << true << QStringList{"ab", "cd", "ef"};
        QTest::newRow("last piece shorter") << "abcde" << 2 << true << QStringList{"ab", "cd", "e"};
        QTest::newRow("shorter than n") << "abc" << 50 << true << QStringList{"abc"};
        // Empty text counts as success with no pieces, so the list must come back empty rather
        // than holding one empty string.
        QTest::newRow("empty text") << "" << 3 << true << QStringList{};
        QTest::newRow("n is 0") << "abc" << 0 << false << QStringList{"untouched"};
        QTest::newRow("n is negative") << "abc" << -1 << false << QStringList{"untouched"};
    }

    void splitString()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(bool, result);
        QFETCH(QStringList, parts);
        // The placeholder tells two outcomes apart: on success the pieces must replace what the
        // list held, not follow it, and on failure (n of 0 or less) the list must stay as it was.
        QList<QString> out{QStringLiteral("untouched")};
        QCOMPARE(Terminal::splitString(text, n, out), result);
        QCOMPARE(out, parts);
    }

    // Received text goes in as plain text at the cursor; a line never grows beyond its bound.
    void insertBounded_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("cursorAt"); // -1: the end
        QTest::addColumn<QString>("received");
        QTest::addColumn<QStringList>("after");

        // The rows are built from the bound itself, so they stay on its edge if its value changes.
        const int n = Terminal::kViewMaxLineChars;
        const QString x(n, QLatin1Char('x'));
        const QString grin = QString::fromUcs4(U"\U0001F600");
        // A carriage return at the very end already opens the next line, hence the empty third
        // block.
        QTest::newRow("carriage returns start lines") << QStringList{} << -1 << "abc\rdef\r" << QStringList{"abc", "def", ""};
        QTest::newRow("the last line goes on") << QStringList{"one", "ab"} << -1 << "cd" << QStringList{"one", "abcd"};
        QTest::newRow("markup is text") << QStringList{} << -1 << "<img src=file:%2Fdev%2Fzero><b>b</b>"
                                        << QStringList{"<img src=file:%2Fdev%2Fzero><b>b</b>"};
        // The text is 2n + 3 characters long and is cut after n and after 2n, which leaves "xyz"
        // on a line of its own.
        QTest::newRow("a long line is cut") << QStringList{} << -1 << x + x + "xyz" << QStringList{x, x, "xyz"};
        // The line already holds n - 2 characters, so two of the four received still fit and the
        // other two start a new line.
        QTest::newRow("what the line holds counts") << QStringList{x.left(n - 2)} << -1 << "abcd" << QStringList{x.left(n - 2) + "ab", "cd"};
        // The emoji is two UTF-16 units, but one place is left on the line. It is expected to stay
        // whole on that line, which then ends at n + 1 units, and "z" moves to the next.
        QTest::newRow("a character is never cut in two") << QStringList{x.left(n - 1)} << -1 << grin + "z"
                                                         << QStringList{x.left(n - 1) + grin, "z"};
        // Position 2 lies between "fi" and "rst". The received text goes in there, and its
        // carriage return pushes the rest of the line into a block of its own, ahead of "second".
        QTest::newRow("at the cursor") << QStringList{"first", "second"} << 2 << "++\r" << QStringList{"fi++", "rst", "second"};
    }

    void insertBounded()
    {
        QFETCH(QStringList, before);
        QFETCH(int, cursorAt);
        QFETCH(QString, received);
        QFETCH(QStringList, after);
        QTextDocument document;
        fill(document, before);
        QTextCursor cursor(&document);
        if (cursorAt < 0)
            cursor.movePosition(QTextCursor::End);
        else
            cursor.setPosition(cursorAt);
        Terminal::insertBounded(cursor, received);
        // An expected empty list stands for an empty document, which blocksOf reports as one empty
        // string.
        QCOMPARE(blocksOf(document), after.isEmpty() ? QStringList{QString()} : after);
        // Nothing of it is kept for an undo.
        QVERIFY(!document.isUndoRedoEnabled());
        // A new document records undo steps, and fill() ran while it still did, so this also shows
        // that the step from the earlier text is gone.
        QVERIFY(!document.isUndoAvailable());
    }

    void appendLinesBounded_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("after");

        const QString x(Terminal::kViewMaxLineChars, QLatin1Char('x'));
        // The first line takes over the empty block that a new document starts with, so no blank
        // line stands before "a".
        QTest::newRow("into an empty pane") << QStringList{} << QStringList{"a", "b"} << QStringList{"a", "b"};
        // Unlike insertBounded, which goes on with the line at the cursor, this starts a new
        // paragraph after "old", and an empty line gets a paragraph too.
        QTest::newRow("each a paragraph") << QStringList{"old"} << QStringList{"new", ""} << QStringList{"old", "new", ""};
        QTest::newRow("markup is text") << QStringList{"old"} << QStringList{"<img src=file:%2Fdev%2Fzero>"}
                                        << QStringList{"old", "<img src=file:%2Fdev%2Fzero>"};
        QTest::newRow("a long line is cut") << QStringList{"old"} << QStringList{x + "y"} << QStringList{"old", x, "y"};
    }

    void appendLinesBounded()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, after);
        QTextDocument document;
        fill(document, before);
        Terminal::appendLinesBounded(document, lines);
        QCOMPARE(blocksOf(document), after);
    }

    // A full view drops its oldest lines, whole, as the newest arrive, by either door.
    void viewBounds_data()
    {
        QTest::addColumn<bool>("appendLines");
        QTest::addColumn<int>("lineLength");
        // This has to be a multiple of kPerTick: the loop below adds whole ticks, so any other
        // count would write lines beyond lines - 1 and fail the check of the last one.
        QTest::addColumn<int>("lines");

        // 20,000 short lines reach the line bound; 2,500 full lines the character bound.
        QTest::newRow("received, many lines") << false << 20 << 2 * Terminal::kViewMaxLines;
        QTest::newRow("received, long lines") << false << Terminal::kViewMaxLineChars << 2500;
        QTest::newRow("log lines, many lines") << true << 20 << 2 * Terminal::kViewMaxLines;
        QTest::newRow("log lines, long lines") << true << Terminal::kViewMaxLineChars << 2500;
    }

    void viewBounds()
    {
        QFETCH(bool, appendLines);
        QFETCH(int, lineLength);
        QFETCH(int, lines);
        // Each line carries its own number: with a length of 20, line(7) is "00007:" followed by
        // 14 dots. Five digits are enough for the largest count, 20,000 lines, and the check below
        // reads the number back from those five.
        auto line = [&](int i) { return QStringLiteral("%1:").arg(i, 5, 10, QLatin1Char('0')).leftJustified(lineLength, QLatin1Char('.')); };
        QTextDocument document;
        QTextCursor cursor(&document);
        // In pieces, as ticks bring them.
        constexpr int kPerTick = 100;
        for (int first = 0; first < lines; first += kPerTick) {
            QStringList tick;
            for (int i = first; i < first + kPerTick; ++i)
                tick << line(i);
            if (appendLines) {
                Terminal::appendLinesBounded(document, tick);
            } else {
                // New text belongs after all that is there, so the cursor is put at the end before
                // each insert, whatever the last one did to its position.
                cursor.movePosition(QTextCursor::End);
                // The carriage return goes before each tick except the first, not after it, so
                // that the document ends with a full line and not with an empty one. The other
                // branch needs none, as appendLinesBounded starts the paragraphs itself.
                Terminal::insertBounded(cursor, (first == 0 ? QString() : QStringLiteral("\r")) + tick.join(QLatin1Char('\r')));
            }
            // Both bounds are checked after every tick, so a view that overshoots and is trimmed
            // later fails too.
            QVERIFY(document.blockCount() <= Terminal::kViewMaxLines);
            QVERIFY(document.characterCount() <= Terminal::kViewMaxChars);
        }
        // The newest lines, in order, each whole; no more dropped than the bounds ask.
        const QStringList kept = blocksOf(document);
        QCOMPARE(kept.last(), line(lines - 1));
        // The number of the oldest line left says where the run starts. From there each block must
        // equal the next numbered line in full, so a gap, a swap or a half-dropped first line
        // fails.
        const int firstKept = kept.first().left(5).toInt();
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(kept[i], line(firstKept + i));
        // One more line would cost its length plus one for the block separator, which
        // characterCount() counts as well. If that still fitted both bounds, the view dropped a
        // line too many.
        const bool roomForOneMore = kept.size() < Terminal::kViewMaxLines
            && document.characterCount() + lineLength + 1 <= Terminal::kViewMaxChars;
        QVERIFY(!roomForOneMore);
    }

    void splitForUart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");

        const QString a120 = QString(120, QLatin1Char('a')) + QLatin1Char('\n');
        QTest::newRow("ls") << "ls\n" << QStringList{"ls\n"};
        // 120 letters and the line feed make 121 bytes, cut as 50, 50 and 21.
        QTest::newRow("121 ASCII characters")
            << a120 << QStringList{QString(50, 'a'), QString(50, 'a'), QString(20, 'a') + '\n'};
        // Two bytes each: 25 characters fill a piece.
        const QString umlauts = QString(60, QChar(0xE4)) + QLatin1Char('\n');
        // The text is 60 * 2 + 1 = 121 bytes in UTF-8, the local encoding these rows count on:
        // pieces of 50, 50 and 21 bytes.
        QTest::newRow("two-byte characters")
            << umlauts << QStringList{QString(25, QChar(0xE4)), QString(25, QChar(0xE4)), QString(10, QChar(0xE4)) + '\n'};
        // Three bytes each: the piece ends before a character that would not fit.
        const QString euro(QChar(0x20AC));
        // "a" and 16 characters make 1 + 48 = 49 bytes, and one more would make 52. The next 16
        // make 48 bytes, and the last 8 with the line feed 25.
        QTest::newRow("three-byte characters")
            << "a" + euro.repeated(40) + "\n" << QStringList{"a" + euro.repeated(16), euro.repeated(16), euro.repeated(8) + "\n"};
        // A character outside the BMP is two UTF-16 units and four bytes; it is never cut.
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
        // 2 + 12 * 4 = 50 bytes fill the first piece exactly, so the thirteenth character starts
        // the second.
        QTest::newRow("four-byte characters")
            << "ab" + face.repeated(13) << QStringList{"ab" + face.repeated(12), face};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void splitForUart()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        const QList<QString> pieces = Terminal::splitForUart(text);
        QCOMPARE(pieces, parts);
        QByteArray joined;
        for (const QString& piece : pieces) {
            // The limit is on encoded bytes, not on characters, so each piece is measured as it is
            // after encoding.
            QVERIFY(piece.toLocal8Bit().size() <= Terminal::kUartPieceBytes);
            joined += piece.toLocal8Bit();
        }
        // Put together again, the pieces give the bytes of the whole text: nothing is lost,
        // doubled or moved at a cut.
        QCOMPARE(joined, text.toLocal8Bit());
        // ASCII is cut exactly as 50-character pieces.
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        // With one byte per character, cutting by bytes and by characters must agree. Empty text
        // passes as ASCII too, and both ways give no pieces.
        if (ascii) {
            QList<QString> byCharacters;
            QVERIFY(Terminal::splitString(text, Terminal::kUartPieceBytes, byCharacters));
            QCOMPARE(pieces, byCharacters);
        }
    }

    void cameraEndpointDefaultsAndSettings()
    {
        // The defaults show only while neither key is stored, so these two checks come before the
        // values below and before loginAddresses, which stores both keys.
        QCOMPARE(Terminal::cameraSshAddress(), QStringLiteral("169.254.10.10"));
        QCOMPARE(Terminal::cameraSshPort(), uint16_t(22));

        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshAddress), QStringLiteral("127.0.0.1"));
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshPort), 40022);
        QCOMPARE(Terminal::cameraSshAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Terminal::cameraSshPort(), uint16_t(40022));

        // A port that is none falls back to the default.
        for (const QVariant& bad : {QVariant(0), QVariant(70000), QVariant(QStringLiteral("ssh"))}) {
            // 0 is below the valid range, 70000 does not fit 16 bits (plain truncation would give
            // 4464), and the text is not a number.
            AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshPort), bad);
            QCOMPARE(Terminal::cameraSshPort(), uint16_t(22));
        }
    }

    void loginAddresses_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("tried");

        // Nothing listens at port 1 of these loopback addresses: every attempt fails at once.
        QTest::newRow("Not detected") << "Not detected" << QStringList{"127.0.0.2"};
        QTest::newRow("no address") << "" << QStringList{"127.0.0.2"};
        QTest::newRow("a name") << "camera.local" << QStringList{"127.0.0.2"};
        QTest::newRow("IPv4") << "127.0.0.3" << QStringList{"127.0.0.2", "127.0.0.3"};
        // The blanks around the address are expected to be gone from the attempt.
        QTest::newRow("IPv4 with blanks") << " 127.0.0.3 " << QStringList{"127.0.0.2", "127.0.0.3"};
        QTest::newRow("IPv6") << "::1" << QStringList{"127.0.0.2", "::1"};
    }

    // The configured address first; the page's address only when it is a numeric one.
    void loginAddresses()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, tried);
        // Both keys are set again for every row, since cameraEndpointDefaultsAndSettings left
        // other values in them.
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshAddress), QStringLiteral("127.0.0.2"));
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshPort), 1);
        QUORVEXDeviceInfo info;
        info.productId = 30;
        QUORVEXDevice camera(info);
        QStringList attempts;
        {
            // The capture ends with this inner block, before the comparisons report their results;
            // the list of attempts is declared outside so that it outlives it.
            quorvex::test::OutputCapture out;
            QVERIFY(!Terminal::connectCameraShell(camera, page));
            for (const QString& line : out.text().split(QLatin1Char('\n'))) {
                if (line.startsWith(QStringLiteral("Terminal: SSH log-in as root at ")))
                    attempts << line.mid(32).section(QLatin1Char(' '), 0, 0);
            }
        }
        QCOMPARE(attempts, tried);
        QVERIFY(!camera.isSshConnected());
    }

    void rootPasswordIsASecret()
    {
        // The default has to be read before setValue below, after which the stored value takes its
        // place.
        QCOMPARE(Terminal::embeddedRootPassword(), QStringLiteral("Tg5#wPz2"));
        const QString chosen = QStringLiteral("s3cr3t-board-pw");
        QVERIFY(SecretStore::setValue(QLatin1String(Terminal::Key::embeddedRootPassword), chosen));
        QCOMPARE(Terminal::embeddedRootPassword(), chosen);

        QSettings settings(QLatin1String(AppSettings::kOrganization), QLatin1String(AppSettings::kApplication));
        settings.setValue(QStringLiteral("camera/sshAddress"), QStringLiteral("127.0.0.1"));
        // QSettings may hold changes back in memory. Syncing writes them out, so the file exists
        // and is up to date when it is read below.
        settings.sync();
        QFile plain(settings.fileName());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        // The password is made of letters, digits and hyphens, which the settings format on Unix
        // writes unescaped, so a plain search of the bytes would find it.
        QVERIFY(!plain.readAll().contains(chosen.toUtf8()));
        QFile secrets(SecretStore::filePath());
        // The mask leaves the read and write bits of group and others, and none may be set. The
        // owner's bits are not looked at.
        QCOMPARE(secrets.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
    }
};

// The views lay their text out with the fonts of a GUI application.
QTEST_MAIN(TestTerminalSplit)
#include "tst_terminalsplit.moc"
