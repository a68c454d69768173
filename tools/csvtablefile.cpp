/*
 * Splits a table file's bytes into its data rows, dropping the header; a row ends in '\n' unless
 * the file stops without one.
 */
#include "tools/csvtablefile.h"

namespace CsvTableFile {

QList<QByteArray> rowLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    // The header is passed over, never copied.
    const qsizetype headerEnd = bytes.indexOf('\n');
    if (headerEnd < 0)
        return lines;
    // The header's newline, counted too, leaves room for an unterminated last row.
    lines.reserve(bytes.count('\n'));
    for (qsizetype start = headerEnd + 1; start < bytes.size();) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines.append(bytes.mid(start));
            break;
        }
        // The copy ends with the '\r', which is then overwritten: "a;b\r\n" gives "a;b\n".
        if (newline > start && bytes.at(newline - 1) == '\r') {
            QByteArray line(bytes.constData() + start, newline - start);
            line.back() = '\n';
            lines.append(std::move(line));
        } else {
            lines.append(bytes.mid(start, newline + 1 - start));
        }
        start = newline + 1;
    }
    return lines;
}

} // namespace CsvTableFile
