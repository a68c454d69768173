#pragma once
// The text of a register table file of the "Csv" tab, apart from the widgets it fills: its
// rows are the lines after the header.
#include <QByteArray>
#include <QList>

namespace CsvTableFile {

// The lines after the first (the header, whatever it holds), each with its line end, "\r\n"
// read as "\n"; the last line may have none. Nothing for a file of one line or none.
QList<QByteArray> rowLines(const QByteArray& bytes);

} // namespace CsvTableFile
