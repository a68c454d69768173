#include "tools/csvtablefile.h"

namespace CsvTableFile {

QList<QByteArray> rowLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
        QByteArray line = bytes.mid(start, end - start);
        if (line.endsWith("\r\n")) {
            line.chop(2);
            line.append('\n');
        }
        lines.append(line);
        start = end;
    }
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

} // namespace CsvTableFile
