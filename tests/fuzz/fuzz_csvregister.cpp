// Any bytes as a register table file of the "Csv" tab: its rows are the lines after the
// header, together exactly the file's bytes (a "\r\n" read as "\n"), and the address each row
// takes from its fourth ';'-separated field reads as a hexadecimal entry exactly when it is
// one: optional blanks, an optional "0x", hexadecimal digits, optional blanks, no more than
// the field holds.
#include "tools/csvtablefile.h"
#include "tools/hexentry.h"

#include <QString>
#include <QStringList>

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

// The entry's rule, written from its description rather than from the reader.
std::optional<uint32_t> expectedEntry(const QString& text, uint32_t maximum)
{
    QString body = text.trimmed();
    if (body.startsWith(QLatin1String("0x")) || body.startsWith(QLatin1String("0X")))
        body.remove(0, 2);
    if (body.isEmpty())
        return std::nullopt;
    for (QChar c : body)
        if (!isHexDigit(c))
            return std::nullopt;
    while (body.size() > 1 && body.startsWith(QLatin1Char('0')))
        body.remove(0, 1);
    if (body.size() > 8)
        return std::nullopt;
    const qulonglong value = body.toULongLong(nullptr, 16);
    if (value > maximum)
        return std::nullopt;
    return uint32_t(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = CsvTableFile::rowLines(bytes);

    // The header and the rows are the file, line ends aside.
    QByteArray joined;
    for (const QByteArray& line : lines) {
        require(!line.isEmpty());
        require(line.indexOf('\n') < 0 || line.indexOf('\n') == line.size() - 1);
        joined += line;
    }
    QByteArray withoutCr = bytes;
    withoutCr.replace("\r\n", "\n");
    require(withoutCr.endsWith(joined));
    const qsizetype header = withoutCr.size() - joined.size();
    require(lines.isEmpty() ? withoutCr.indexOf('\n') < 0 || withoutCr.indexOf('\n') == withoutCr.size() - 1
                            : withoutCr.indexOf('\n') == header - 1);

    // Each row as the table splits it; the address is what a Get or Set reads.
    for (const QByteArray& line : lines) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char(';'), Qt::KeepEmptyParts);
        const QString address = fields.size() > 3 ? fields[3] : QString();
        for (const uint32_t maximum : {kHexEntry8, kHexEntry16})
            require(parseHexEntry(address, maximum) == expectedEntry(address, maximum));
    }
    return 0;
}
