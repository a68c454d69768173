// Any bytes as a register table file of the "Csv" tab: the table loads it whole or refuses it,
// holds one row of plain text per line after the header, and every address it took from the
// file reads as a hexadecimal entry exactly when it is one (optional blanks, an optional "0x",
// hexadecimal digits, optional blanks, no more than the field holds).
#include "tools/csvregister.h"
#include "tools/hexentry.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<QTemporaryDir> folder;
std::unique_ptr<QApplication> app;
std::unique_ptr<CSVRegister> table;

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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Widgets without a display: the table is never shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(*argc, *argv);
    folder = std::make_unique<QTemporaryDir>();
    table = std::make_unique<CSVRegister>();
    const QString path = folder->filePath(QStringLiteral("table.csv"));
    table->setFileChooser([path] { return path; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(folder->filePath(QStringLiteral("table.csv")));
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    require(table->openCsvFile());
    const QList<DevWidgetRegisters>& rows = table->rows();
    const QList<DevDataRegisters>& texts = table->rowTexts();
    require(rows.size() == texts.size());
    require(rows.size() <= CSVRegister::kMaxRows);
    if (!table->isFileLoaded())
        require(rows.isEmpty());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const DevWidgetRegisters& row = rows[i];
        require(row.protocolLabel && row.deviceNameLabel && row.registerNameLabel && row.addressEdit && row.valueHexEdit);
        for (const QLabel* label : {row.protocolLabel, row.deviceNameLabel, row.registerNameLabel})
            require(label->textFormat() == Qt::PlainText);
        require(row.deviceNameLabel->text() == texts[i].deviceName);
        const QString address = row.addressEdit->text();
        for (const uint32_t maximum : {kHexEntry8, kHexEntry16})
            require(parseHexEntry(address, maximum) == expectedEntry(address, maximum));
    }
    // Drop the deleted rows' widgets now, not at some later event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
