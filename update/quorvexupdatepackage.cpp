#include "update/quorvexupdatepackage.h"

#include "device/flashlayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QStringDecoder>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const QString kUpdaterIni = QStringLiteral("Updater.ini");

// ---- "Updater.ini" as the settings reader's INI format reads it, from bytes in memory ----
//
// The settings reader cannot read from memory and caches what it read by path, size and time;
// this reader follows its INI rules (line and comment handling, quotes, escapes, lists, key
// escapes, the General section, its typed "@" values) so that a file means the same as it
// always did, and the package can be parsed without touching the disk.
namespace ini {

// What a value of the settings reader converts to. Typed values that only the settings
// writer produces (@Variant, @DateTime, @Rect, @Size, @Point, @Invalid) carry no text.
struct Value {
    enum Kind { Text, List, Bytes, Other } kind = Other;
    QString text;      // Text
    QStringList list;  // List: the items, each as text
    QByteArray bytes;  // Bytes
};

// Character classes by table: one look-up a byte instead of a chain of comparisons.
enum : uint8_t { kSpace = 1, kSpecial = 2, kValueStop = 4 };
constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> c{};
    c[' '] = c['\t'] = kSpace;
    c['\n'] = c['\r'] = kSpace | kSpecial;
    c['"'] = c['\\'] = kSpecial | kValueStop;
    c[';'] = c['='] = kSpecial;
    c[','] = kValueStop;
    return c;
}();
bool isSpace(char c) { return kClasses[uint8_t(c)] & kSpace; }

// The first byte at or after i (size when none) of a class in stop. This scan runs over every
// byte of the file and decides nothing worth telling apart, so a coverage build gives it no
// hooks (and keeps it out of line, where they would come back).
#if defined(__clang__)
__attribute__((noinline, no_sanitize("coverage")))
#endif
qsizetype skipTo(const char* d, qsizetype i, qsizetype size, uint8_t stop)
{
    while (i < size && !(kClasses[uint8_t(d[i])] & stop))
        ++i;
    return i;
}

// One logical line from pos on: quotes and backslash-escaped line breaks continue it, a ';'
// at its start makes it a comment that is skipped, elsewhere (outside quotes) a ';' ends it.
bool nextLine(QByteArrayView data, qsizetype& pos, qsizetype& lineStart, qsizetype& lineLen, qsizetype& equalsPos)
{
    // Raw bytes: this loop runs for every byte of the file.
    const char* d = data.data();
    const qsizetype size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(d[lineStart]))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < size) {
        i = skipTo(d, i, size, kSpecial);
        if (i == size)
            goto done;
        char ch = d[i];
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = d[i++];
                if (i < size) {
                    const char after = d[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && d[i] != '\n' && d[i] != '\r')
                    ++i;
                while (i < size && isSpace(d[i]))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// Key and section names: UTF-8, '\' stands for '/', %XX and %UXXXX for one character.
void appendKey(QByteArrayView key, QString& result)
{
    // Plain names (nearly all of them) need no decoding character by character.
    bool plain = true;
    for (const char c : key) {
        if (c == '\\' || c == '%' || (c & 0x80)) {
            plain = false;
            break;
        }
    }
    if (plain) {
        result += QLatin1String(key.data(), key.size());
        return;
    }
    const QString decoded = QString::fromUtf8(key);
    const QChar* const chars = decoded.constData();
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = chars[i];
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (chars[i + 1] == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        if (first + digits > size) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        bool ok = false;
        const ushort code = QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
}

void chopTrailingBlanks(QString& text, qsizetype limit)
{
    qsizetype n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// A value: blanks around it dropped, "quoted" parts kept as they are, C escapes, and commas
// outside quotes making it a list. Returns whether it is a list.
bool unescapeValue(QByteArrayView str, QString& text, QStringList& list)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    static const char hexDigits[] = "0123456789ABCDEF";
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    char16_t escaped = 0;
    qsizetype i = 0;
    qsizetype chopLimit = 0;
    char ch = 0;
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    const char* const s = str.data();

skipBlanks:
    while (i < str.size() && ((ch = s[i]) == ' ' || ch == '\t'))
        ++i;
normal:
    chopLimit = text.size();
    while (i < str.size()) {
        switch (s[i]) {
        case '\\':
            ++i;
            if (i >= str.size())
                goto end;
            ch = s[i++];
            for (const auto& e : escapes) {
                if (ch == e[0]) {
                    text += QLatin1Char(e[1]);
                    goto normal;
                }
            }
            if (ch == 'x') {
                escaped = 0;
                if (i >= str.size())
                    goto end;
                ch = s[i];
                if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'))
                    goto hexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escaped = char16_t(ch - '0');
                goto octEscape;
            } else if (ch == '\n' || ch == '\r') {
                if (i < str.size()) {
                    const char after = s[i];
                    if ((after == '\n' || after == '\r') && after != ch)
                        ++i;
                }
            }
            // any other escaped character is dropped
            chopLimit = text.size();
            break;
        case '"':
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                goto skipBlanks;
            break;
        case ',':
            if (!inQuotes) {
                if (!quoted)
                    chopTrailingBlanks(text, chopLimit);
                if (!isList) {
                    isList = true;
                    list.clear();
                }
                list.append(text);
                text.clear();
                quoted = false;
                ++i;
                goto skipBlanks;
            }
            Q_FALLTHROUGH();
        default: {
            const qsizetype j = skipTo(s, i + 1, str.size(), kValueStop);
            text += fromUtf8(str.sliced(i, j - i));
            i = j;
        }
        }
    }
    if (!quoted)
        chopTrailingBlanks(text, chopLimit);
    goto end;

hexEscape:
    if (i >= str.size()) {
        text += QChar(escaped);
        goto end;
    }
    ch = s[i];
    if (ch >= 'a')
        ch = char(ch - ('a' - 'A'));
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) {
        escaped = char16_t(escaped << 4);
        escaped = char16_t(escaped + (std::strchr(hexDigits, ch) - hexDigits));
        ++i;
        goto hexEscape;
    }
    text += QChar(escaped);
    goto normal;

octEscape:
    if (i >= str.size()) {
        text += QChar(escaped);
        goto end;
    }
    ch = s[i];
    if (ch >= '0' && ch <= '7') {
        escaped = char16_t(escaped << 3);
        escaped = char16_t(escaped + (ch - '0'));
        ++i;
        goto octEscape;
    }
    text += QChar(escaped);
    goto normal;

end:
    if (isList)
        list.append(text);
    return isList;
}

// The number of arguments of "@Rect(1 2 3 4)" and its kin, counted as the settings reader
// splits them.
qsizetype typedArgumentCount(const QString& s, qsizetype open)
{
    qsizetype count = 0;
    for (qsizetype i = open + 1; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char(')') || s.at(i) == QLatin1Char(' '))
            ++count;
    }
    return count;
}

Value typedValue(const QString& s)
{
    Value v;
    if (s.startsWith(QLatin1Char('@'))) {
        if (s.endsWith(QLatin1Char(')'))) {
            if (s.startsWith(QLatin1String("@ByteArray("))) {
                v.kind = Value::Bytes;
                v.bytes = QStringView(s).sliced(11).chopped(1).toLatin1();
                return v;
            }
            if (s.startsWith(QLatin1String("@String("))) {
                v.kind = Value::Text;
                v.text = QStringView(s).sliced(8).chopped(1).toString();
                return v;
            }
            if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime(")))
                return v;
            if (s.startsWith(QLatin1String("@Rect(")) && typedArgumentCount(s, 5) == 4)
                return v;
            if ((s.startsWith(QLatin1String("@Size(")) || s.startsWith(QLatin1String("@Point(")))
                && typedArgumentCount(s, s.indexOf(QLatin1Char('('))) == 2)
                return v;
            if (s == QLatin1String("@Invalid()"))
                return v;
        }
        if (s.startsWith(QLatin1String("@@"))) {
            v.kind = Value::Text;
            v.text = s.sliced(1);
            return v;
        }
    }
    v.kind = Value::Text;
    v.text = s;
    return v;
}

QString textOf(const Value& v)
{
    switch (v.kind) {
    case Value::Text:
        return v.text;
    case Value::Bytes:
        return QString::fromUtf8(v.bytes);
    default:
        return {};
    }
}

Value listValue(const QStringList& items)
{
    Value v;
    v.kind = Value::List;
    v.list = items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& item = items.at(i);
        if (!item.startsWith(QLatin1Char('@')))
            continue;
        if (item.size() < 2 || item.at(1) != QLatin1Char('@')) {
            // One typed item makes every item a typed value.
            for (qsizetype k = 0; k < items.size(); ++k)
                v.list[k] = textOf(typedValue(items.at(k)));
            return v;
        }
        v.list[i].remove(0, 1);
    }
    return v;
}

using Values = QHash<QString, Value>;

struct Line {
    qsizetype start;
    qsizetype length;
    qsizetype equals; // -1 when the line holds no '='
};

void readLine(const QString& section, QByteArrayView data, const Line& line, Values& values)
{
    if (line.equals == -1)
        return;
    QString key = section;
    appendKey(data.sliced(line.start, line.equals - line.start).trimmed(), key);
    QString text;
    QStringList list;
    const bool isList = unescapeValue(data.sliced(line.equals + 1, line.start + line.length - line.equals - 1), text, list);
    values.insert(key, isList ? listValue(list) : typedValue(text));
}

Values read(QByteArrayView data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        data = data.sliced(3);
    // Sections of one name are joined and read in the order of their names, as the settings
    // reader does when it reads the whole file. The lines of a section that appears once (the
    // usual case) are read as they were found.
    struct Section {
        QList<QByteArrayView> parts;
        QList<Line> lines; // of the first part
    };
    QMap<QString, Section> sections;
    Section* current = &sections[QString()];
    current->parts.append(QByteArrayView());
    qsizetype sectionStart = 0;
    qsizetype pos = 0;
    Line line{};
    while (nextLine(data, pos, line.start, line.length, line.equals)) {
        const QByteArrayView text = data.sliced(line.start, line.length);
        if (text[0] != '[') {
            if (current->parts.size() == 1)
                current->lines.append(line);
            continue;
        }
        current->parts.last() = data.sliced(sectionStart, line.start - sectionStart);
        const qsizetype close = text.indexOf(']');
        const QByteArrayView name = (close == -1 ? text.sliced(1) : text.sliced(1, close - 1)).trimmed();
        QString section;
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1));
            else
                appendKey(name, section);
            section += QLatin1Char('/');
        }
        current = &sections[section];
        current->parts.append(QByteArrayView());
        sectionStart = pos;
    }
    current->parts.last() = data.sliced(sectionStart, line.start - sectionStart);

    Values values;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        const Section& section = it.value();
        if (section.parts.size() == 1) {
            for (const Line& l : section.lines)
                readLine(it.key(), data, l, values);
            continue;
        }
        // Joined with line breaks, as a quoted value may run from one part into the next.
        QByteArray joined;
        for (const QByteArrayView part : section.parts) {
            if (!joined.isEmpty())
                joined.append('\n');
            joined.append(part);
        }
        qsizetype at = 0;
        Line l{};
        while (nextLine(joined, at, l.start, l.length, l.equals))
            readLine(it.key(), joined, l, values);
    }
    return values;
}

} // namespace ini

// How a value reads as a text, a list, a flag and a number, as the settings reader
// converts it.
QString iniText(const ini::Values& values, const char* key)
{
    const auto it = values.constFind(QLatin1String(key));
    return it == values.cend() ? QString() : ini::textOf(*it);
}

QStringList iniList(const ini::Values& values, const char* key)
{
    const auto it = values.constFind(QLatin1String(key));
    if (it == values.cend())
        return {};
    switch (it->kind) {
    case ini::Value::Text:
        return {it->text};
    case ini::Value::List:
        return it->list;
    default:
        return {};
    }
}

bool iniFlag(const ini::Values& values, const char* key)
{
    const auto it = values.constFind(QLatin1String(key));
    if (it == values.cend())
        return false;
    switch (it->kind) {
    case ini::Value::Text: {
        const QString lower = it->text.toLower();
        return !(lower.isEmpty() || lower == QLatin1String("0") || lower == QLatin1String("false"));
    }
    case ini::Value::Bytes: {
        const QByteArray lower = it->bytes.toLower();
        return !(lower.isEmpty() || lower == "0" || lower == "false");
    }
    default:
        return false;
    }
}

// A value that is not a 32-bit number reads as 0.
int iniNumber(const ini::Value& value)
{
    bool ok = false;
    int number = 0;
    if (value.kind == ini::Value::Text)
        number = value.text.toInt(&ok);
    else if (value.kind == ini::Value::Bytes)
        number = value.bytes.toInt(&ok);
    return ok ? number : 0;
}

// A name shown in a message must not carry line breaks or other control characters into a log.
QString printable(QString name)
{
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return name;
}

// Every line is blank, a comment, a [section] heading or holds a key and '='. Anything else
// would be skipped by the settings reader, losing what its author meant, so the file is
// refused. A line ending in a backslash continues on the next one.
bool checkIniLines(const QByteArray& content, qsizetype* badLine, QByteArray* badText)
{
    const char* const data = content.constData();
    const qsizetype size = content.size();
    qsizetype number = 0;
    bool continued = false;
    // Editors on Windows often begin the file with a UTF-8 byte-order mark; the settings
    // reader skips it, so it is no reason to refuse the first line.
    qsizetype start = content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The next line feed and carriage return at or after start (size when there is none).
    const auto next = [&](char c, qsizetype from) {
        const void* found = from < size ? std::memchr(data + from, c, size_t(size - from)) : nullptr;
        return found ? qsizetype(static_cast<const char*>(found) - data) : size;
    };
    qsizetype nextLf = next('\n', start);
    qsizetype nextCr = next('\r', start);
    while (start <= size) {
        if (nextLf < start)
            nextLf = next('\n', start);
        if (nextCr < start)
            nextCr = next('\r', start);
        qsizetype end = std::min(nextLf, nextCr);
        const QByteArrayView line = QByteArrayView(data + start, end - start).trimmed();
        // "\r\n" ends one line, not two.
        if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n')
            ++end;
        start = end + 1;
        ++number;

        const bool wasContinued = continued;
        continued = line.endsWith('\\');
        if (wasContinued || line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? line.contains(']') : line.indexOf('=') > 0)
            continue;
        *badLine = number;
        *badText = line.toByteArray();
        return false;
    }
    return true;
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Where an open descriptor leads, as the kernel resolved it; empty when that cannot be told.
QByteArray openedPath(int fd)
{
    char buffer[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buffer, PATH_MAX);
    return n > 0 ? QByteArray(buffer, qsizetype(n)) : QByteArray();
}

// True when the opened file lies in the opened folder or below it.
bool insideFolder(int folderFd, int fileFd)
{
    const QByteArray folder = openedPath(folderFd);
    const QByteArray file = openedPath(fileFd);
    if (folder.isEmpty() || file.isEmpty())
        return false;
    return file.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

// The largest content each loaded file may have: flash images no more than the largest area
// they could be programmed to on any hardware (programming checks the device's own area), the
// rest (streaming application, script, the switch's firmware) no more than a package file may.
qint64 vidProcLimit() { return FlashLayout::vidProcArea(FlashLayout::kHardwareCodeS7, 0).maxSize; }

} // namespace

PackageFileResult readPackageFile(const QString& dir, const QString& name, qint64 maxSize, QByteArray* out)
{
    if (name.isEmpty())
        return PackageFileResult::Missing;
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return PackageFileResult::NotRegularFile;
    const FdCloser folder{::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        return errno == ENOENT ? PackageFileResult::Missing : PackageFileResult::Unreadable;
    const QByteArray encoded = QFile::encodeName(name);

    // Looked at before opening, so that a FIFO or a device is never opened at all. A link is
    // followed (a package may be kept as links into a store of images); what it names must be
    // a regular file of the package folder, so that a package can never make the update read,
    // and send to a device, a file of the user's from elsewhere.
    struct stat status {};
    if (::fstatat(folder.fd, encoded.constData(), &status, 0) != 0)
        return errno == ENOENT ? PackageFileResult::Missing : PackageFileResult::Unreadable;
    if (!S_ISREG(status.st_mode))
        return PackageFileResult::NotRegularFile;
    if (status.st_size > maxSize)
        return PackageFileResult::TooLarge;

    // What decides is the opened file itself: it may have been swapped since.
    const FdCloser file{::openat(folder.fd, encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0)
        return errno == ENOENT ? PackageFileResult::Missing : PackageFileResult::Unreadable;
    if (::fstat(file.fd, &status) != 0)
        return PackageFileResult::Unreadable;
    if (!S_ISREG(status.st_mode))
        return PackageFileResult::NotRegularFile;
    if (status.st_size > maxSize)
        return PackageFileResult::TooLarge;
    struct stat entry {};
    if (::fstatat(folder.fd, encoded.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return PackageFileResult::Unreadable;
    if (S_ISLNK(entry.st_mode) && !insideFolder(folder.fd, file.fd))
        return PackageFileResult::LinkOutside;

    // One byte more than the size, so that a file that grew since is seen; never more than
    // one byte past maxSize.
    QByteArray data(qsizetype(std::min<qint64>(status.st_size, maxSize) + 1), Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > maxSize)
                break;
            data.resize(qsizetype(std::min<qint64>(2 * got, maxSize + 1)));
        }
        const ssize_t n = ::read(file.fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return PackageFileResult::Unreadable;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxSize)
        return PackageFileResult::TooLarge;
    data.truncate(qsizetype(got));
    *out = std::move(data);
    return PackageFileResult::Read;
}

QString packageFileProblem(PackageFileResult result, qint64 maxSize)
{
    switch (result) {
    case PackageFileResult::Read:
        return {};
    case PackageFileResult::Missing:
        return QStringLiteral("does not exist");
    case PackageFileResult::LinkOutside:
        return QStringLiteral("is a symbolic link to a file outside the package folder");
    case PackageFileResult::NotRegularFile:
        return QStringLiteral("is not a regular file");
    case PackageFileResult::TooLarge:
        return QStringLiteral("is larger than the %1 bytes it may have").arg(maxSize);
    case PackageFileResult::Unreadable:
        break;
    }
    return QStringLiteral("cannot be read");
}

bool isSafePackageFileName(const QString& name)
{
    if (name.isEmpty())
        return true;
    if (QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QUORVEXUpdatePackage::QUORVEXUpdatePackage(const QString& path)
{
    iniPath = path;
    const QFileInfo info(path);
    // A link named "Updater.ini" is refused by the reader, with words saying so.
    const bool iniName = info.fileName() == kUpdaterIni;
    if (path.isEmpty() || (!info.exists() && !(iniName && info.isSymLink()))) {
        errorText = QStringLiteral("Update package not found: %1").arg(path);
        return;
    }
    if (info.isFile() && info.suffix() == QLatin1String("zip")) {
        errorText = QStringLiteral("Update package archives are not unpacked; choose the extracted \"Updater.ini\": %1").arg(path);
        return;
    }
    if (info.isDir()) {
        packageDir = info.absoluteFilePath();
        valid = setupFromDir(path);
        return;
    }
    if (iniName) {
        packageDir = info.absolutePath();
        valid = setupFromDir(QFileInfo(info.absolutePath()).canonicalFilePath());
        return;
    }
    errorText = QStringLiteral("Not an update package (expected a folder or an \"Updater.ini\" file): %1").arg(path);
}

bool QUORVEXUpdatePackage::setupFromDir(const QString& dir)
{
    if (!parseIni(dir + QLatin1Char('/') + kUpdaterIni))
        return false;

    const qint64 usbCtrlLimit =
        deviceType == QLatin1String("SOLVEK") ? kMaxPackageFileSize : qint64(FlashLayout::usbCtrlArea().maxSize);
    const struct {
        const char* key;
        const QString& name;
        QByteArray& data;
        qint64 limit;
    } files[] = {
        {"USB Controller", usbCtrlFile, usbCtrlData, usbCtrlLimit},
        {"Video Processor", vidProcFile, vidProcData, vidProcLimit()},
        {"Video Processor", vidProcFile2, vidProcData2, vidProcLimit()},
        {"MJPEG Processor", mjpegFile, mjpegData, vidProcLimit()},
        {"EDID", edidFile, edidData, FlashLayout::kEdidMaxSize},
        {"EDIDHD", edidHdFile, edidHdData, FlashLayout::kEdidMaxSize},
        {"STREAMERAPP", streamerAppFile, streamerAppData, kMaxPackageFileSize},
        {"SCRIPT", scriptFile, scriptData, kMaxPackageFileSize},
        {"Video Processor S7", vidProcS7File, vidProcS7Data, vidProcLimit()},
        {"MJPEG Processor S7", mjpegS7File, mjpegS7Data, vidProcLimit()},
    };
    for (const auto& f : files) {
        if (f.name.isEmpty())
            continue;
        const PackageFileResult result = readPackageFile(dir, f.name, f.limit, &f.data);
        // A missing or unreadable file leaves its content empty (the download fetches missing
        // files, programming skips empty parts); a file that is not what a package may hold
        // makes the package unusable.
        if (result == PackageFileResult::LinkOutside || result == PackageFileResult::NotRegularFile
            || result == PackageFileResult::TooLarge) {
            for (const auto& loaded : files)
                loaded.data.clear();
            errorText = QStringLiteral("Firmware file \"%1\" (Device Firmware/%2) %3: %4")
                            .arg(printable(f.name), QLatin1String(f.key), packageFileProblem(result, f.limit), dir);
            return false;
        }
    }
    return true;
}

bool QUORVEXUpdatePackage::parseIni(const QString& path)
{
    const QFileInfo info(path);
    QByteArray content;
    const PackageFileResult result = readPackageFile(info.absolutePath(), info.fileName(), kMaxUpdaterIniSize, &content);
    switch (result) {
    case PackageFileResult::Read:
        return parseIniData(content, path);
    case PackageFileResult::Missing:
        errorText = QStringLiteral("No \"Updater.ini\" in %1").arg(info.absolutePath());
        return false;
    case PackageFileResult::TooLarge:
        errorText = QStringLiteral("\"Updater.ini\" is larger than %1 bytes: %2").arg(kMaxUpdaterIniSize).arg(path);
        return false;
    default:
        errorText = QStringLiteral("\"Updater.ini\" %1: %2").arg(packageFileProblem(result, kMaxUpdaterIniSize), path);
        return false;
    }
}

bool QUORVEXUpdatePackage::parseIniData(const QByteArray& content, const QString& path)
{
    if (content.size() > kMaxUpdaterIniSize) {
        errorText = QStringLiteral("\"Updater.ini\" is larger than %1 bytes: %2").arg(kMaxUpdaterIniSize).arg(path);
        return false;
    }
    qsizetype badLine = 0;
    QByteArray badText;
    if (!checkIniLines(content, &badLine, &badText)) {
        errorText = QStringLiteral("\"Updater.ini\" is malformed at line %1 (\"%2\"): %3")
                        .arg(badLine)
                        .arg(printable(QString::fromUtf8(badText.left(60))), path);
        return false;
    }

    const ini::Values values = ini::read(content);
    const auto text = [&values](const char* key) { return iniText(values, key); };
    const auto flag = [&values](const char* key) { return iniFlag(values, key); };
    // The first item belongs to the first image, the second to the second; the rest is ignored.
    const auto pair = [&values](const char* key, QString& first, QString& second) {
        const QStringList items = iniList(values, key);
        if (items.size() > 0)
            first = items.at(0);
        if (items.size() > 1)
            second = items.at(1);
    };
    const QString formatVersion = text("File Version/version");
    if (formatVersion != QLatin1String("1.0")) {
        errorText = formatVersion.isEmpty()
            ? QStringLiteral("\"Updater.ini\" has no format version (File Version/version): %1").arg(path)
            : QStringLiteral("\"Updater.ini\" has format version \"%1\", expected \"1.0\": %2").arg(printable(formatVersion), path);
        return false;
    }

    deviceType = text("Hardware/Device Type");
    if (deviceType == QLatin1String("TELBRO-SINGLE"))
        deviceType = QStringLiteral("LUMBRA");
    else if (deviceType == QLatin1String("TELBRO"))
        deviceType = QStringLiteral("KOVRIN");

    usbCtrlVersion = text("Device Version/USB Controller");
    pair("Device Version/Video Processor", vidProcVersion, vidProcVersion2);
    mjpegVersion = text("Device Version/MJPEG Processor");
    vidProcS7Version = text("Device Version/Video Processor S7");
    mjpegS7Version = text("Device Version/MJPEG Processor S7");
    edidVersion = text("Device Version/EDID");
    edidHdVersion = text("Device Version/EDIDHD");
    streamerAppVersion = text("Device Version/STREAMERAPP");
    imageVersion = text("Device Version/IMAGE");

    usbCtrlFile = text("Device Firmware/USB Controller");
    pair("Device Firmware/Video Processor", vidProcFile, vidProcFile2);
    mjpegFile = text("Device Firmware/MJPEG Processor");
    vidProcS7File = text("Device Firmware/Video Processor S7");
    mjpegS7File = text("Device Firmware/MJPEG Processor S7");
    edidFile = text("Device Firmware/EDID");
    edidHdFile = text("Device Firmware/EDIDHD");
    streamerAppFile = text("Device Firmware/STREAMERAPP");
    ubootFile = text("Device Firmware/UBOOT");
    uimageFile = text("Device Firmware/UIMAGE");
    dtbFile = text("Device Firmware/DTB");
    scriptFile = text("Device Firmware/SCRIPT");
    bootloaderFile = text("Device Firmware/BOOTLOADER");
    imageFile = text("Device Firmware/IMAGE");

    forceUsbCtrl = flag("Force Update/USB Controller");
    forceVidProc = flag("Force Update/Video Processor");
    forceEdid = flag("Force Update/EDID");
    forceStreamerApp = flag("Force Update/STREAMERAPP");
    forceUboot = flag("Force Update/UBOOT");
    forceUimage = flag("Force Update/UIMAGE");
    forceDtb = flag("Force Update/DTB");
    forceImage = flag("Force Update/IMAGE");
    const auto lock = values.constFind(QStringLiteral("Force Update/Lock"));
    lockValue = lock == values.cend() ? -1 : iniNumber(*lock);

    checksumType = text("Checksums/type");
    if (!checksumType.isEmpty()) {
        usbCtrlChecksum = text("Checksums/USB Controller");
        pair("Checksums/Video Processor", vidProcChecksum, vidProcChecksum2);
        mjpegChecksum = text("Checksums/MJPEG Processor");
        vidProcS7Checksum = text("Checksums/Video Processor S7");
        mjpegS7Checksum = text("Checksums/MJPEG Processor S7");
        edidChecksum = text("Checksums/EDID");
        edidHdChecksum = text("Checksums/EDIDHD");
        streamerAppChecksum = text("Checksums/STREAMERAPP");
        scriptChecksum = text("Checksums/SCRIPT");
        bootloaderChecksum = text("Checksums/BOOTLOADER");
        imageChecksum = text("Checksums/IMAGE");
    }

    const bool camera = deviceType == QLatin1String("RAZEL") || deviceType == QLatin1String("OSKELT");
    const bool solvek = deviceType == QLatin1String("SOLVEK");
    if (deviceType.isEmpty()) {
        errorText = QStringLiteral("\"Updater.ini\" names no device type (Hardware/Device Type): %1").arg(path);
        return false;
    }
    if (!camera && (usbCtrlVersion.isEmpty() || usbCtrlFile.isEmpty())) {
        errorText = QStringLiteral("\"Updater.ini\" lacks the USB controller version or file: %1").arg(path);
        return false;
    }
    if (!camera && !solvek && (vidProcVersion.isEmpty() || vidProcFile.isEmpty())
        && (vidProcS7Version.isEmpty() || vidProcS7File.isEmpty())) {
        errorText = QStringLiteral("\"Updater.ini\" lacks the video processor version or file: %1").arg(path);
        return false;
    }

    // A name that could reach outside the package folder makes the whole package unusable.
    const std::pair<const char*, const QString*> names[] = {
        {"USB Controller", &usbCtrlFile}, {"Video Processor", &vidProcFile}, {"Video Processor", &vidProcFile2},
        {"MJPEG Processor", &mjpegFile}, {"Video Processor S7", &vidProcS7File}, {"MJPEG Processor S7", &mjpegS7File},
        {"EDID", &edidFile}, {"EDIDHD", &edidHdFile}, {"STREAMERAPP", &streamerAppFile}, {"UBOOT", &ubootFile},
        {"UIMAGE", &uimageFile}, {"DTB", &dtbFile}, {"SCRIPT", &scriptFile}, {"BOOTLOADER", &bootloaderFile},
        {"IMAGE", &imageFile},
    };
    for (const auto& [key, name] : names) {
        if (!isSafePackageFileName(*name)) {
            errorText = QStringLiteral("\"Updater.ini\" names a firmware file outside the package folder "
                                       "(Device Firmware/%1 = \"%2\"): %3")
                            .arg(QLatin1String(key), printable(*name), path);
            return false;
        }
    }

    errorText.clear();
    return true;
}
