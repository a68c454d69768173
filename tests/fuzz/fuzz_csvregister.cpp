// Any bytes as a register table file of the "Csv" tab: its rows are the lines after the
// header, together exactly the file's bytes (a "\r\n" read as "\n"), and the address each row
// takes from its fourth ';'-separated field reads as a hexadecimal entry exactly when it is
// one: optional blanks, an optional "0x", hexadecimal digits, optional blanks, no more than
// the field holds.
#include "tools/csvtablefile.h"
#include "tools/hexentry.h"

#include <QString>
#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The entry's rule, written from its description rather than from the reader: the number the
// text holds, or nothing when it is no entry at all; the field's range is checked apart. More
// than eight digits (leading zeros aside) is out of every field's range.
std::optional<qulonglong> expectedNumber(QStringView text)
{
    QStringView body = text.trimmed();
    if (body.startsWith(QLatin1String("0x")) || body.startsWith(QLatin1String("0X")))
        body = body.sliced(2);
    if (body.isEmpty())
        return std::nullopt;
    for (QChar c : body)
        if (!isHexDigit(c))
            return std::nullopt;
    while (body.size() > 1 && body.startsWith(QLatin1Char('0')))
        body = body.sliced(1);
    if (body.size() > 8)
        return std::nullopt;
    return body.toULongLong(nullptr, 16);
}

// The fourth field of a row as the table's split at ';' (empty parts kept) gives it: empty
// when the row has fewer fields. The row's own characters, not a copy: the row outlives it.
QString fourthField(const QString& row)
{
    qsizetype start = 0;
    for (int separators = 0; separators < 3; ++separators) {
        const qsizetype separator = row.indexOf(QLatin1Char(';'), start);
        if (separator < 0)
            return QString();
        start = separator + 1;
    }
    const qsizetype end = row.indexOf(QLatin1Char(';'), start);
    return QString::fromRawData(row.constData() + start, (end < 0 ? row.size() : end) - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = CsvTableFile::rowLines(bytes);

    // The header and the rows are the file, line ends aside: the rows, one after the other,
    // are the file's end, and the header before them is its first line.
    QByteArray withoutCr = bytes;
    withoutCr.replace("\r\n", "\n");
    qsizetype rowBytes = 0;
    for (const QByteArray& line : lines) {
        require(!line.isEmpty());
        require(line.indexOf('\n') < 0 || line.indexOf('\n') == line.size() - 1);
        rowBytes += line.size();
    }
    require(rowBytes <= withoutCr.size());
    const qsizetype header = withoutCr.size() - rowBytes;
    qsizetype offset = header;
    for (const QByteArray& line : lines) {
        require(QByteArrayView(withoutCr).sliced(offset, line.size()) == line);
        offset += line.size();
    }
    require(lines.isEmpty() ? withoutCr.indexOf('\n') < 0 || withoutCr.indexOf('\n') == withoutCr.size() - 1
                            : withoutCr.indexOf('\n') == header - 1);

    // Each row as the table reads it; the address is what a Get or Set reads.
    for (const QByteArray& line : lines) {
        const QString row = QString::fromUtf8(line);
        const QString address = fourthField(row);
        const std::optional<qulonglong> number = expectedNumber(address);
        for (const uint32_t maximum : {kHexEntry8, kHexEntry16}) {
            const std::optional<uint32_t> expected = number && *number <= maximum ? std::optional<uint32_t>(uint32_t(*number)) : std::nullopt;
            require(parseHexEntry(address, maximum) == expected);
        }
    }
    return 0;
}
