/*
 * Turns typed hexadecimal text into a bounded number: parseHexEntry trims, skips the prefix and
 * accumulates digits without any dialog, and readHexEntry adds the message box on refusal.
 */
#include "tools/hexentry.h"

#include <QCoreApplication>
#include <QMessageBox>

std::optional<uint32_t> parseHexEntry(const QString& text, uint32_t maximum)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    if (end - begin >= 2 && text.at(begin) == QLatin1Char('0') && (text.at(begin + 1) == QLatin1Char('x') || text.at(begin + 1) == QLatin1Char('X')))
        begin += 2;
    // Blank text and a bare "0x" both end here, as neither has a digit.
    if (begin == end)
        return std::nullopt;
    // Cannot overflow: before each step value is at most maximum, which fits 32 bits, so value *
    // 16 + 15 fits 64. With maximum 0xFF, "0FF" gives 255, while "100" goes 1, 16, 256 and is
    // refused.
    uint64_t value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + uint64_t(digit);
        // Leading zeros are fine; a number past the field's range can only grow from here.
        if (value > maximum)
            return std::nullopt;
    }
    return uint32_t(value);
}

std::optional<uint32_t> readHexEntry(QWidget* parent, const QString& text, uint32_t maximum)
{
    std::optional<uint32_t> value = parseHexEntry(text, maximum);
    if (!value)
        QMessageBox::critical(parent, QCoreApplication::translate("RegisterTools", "Bad hex value"),
                              QCoreApplication::translate("RegisterTools", "Enter valid hex value from 00 to FF."), QMessageBox::Ok);
    return value;
}
