/*
 * Prints log lines; the QString form converts its text and passes it to the string_view form,
 * which does the writing.
 */
#include "device/printline.h"

#include <QByteArray>

#include <cstdio>
#include <string>

namespace quorvex {

void printLine(std::string_view line)
{
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void printLine(const QString& line)
{
    // Kept in a named variable because the view below points into its bytes.
    const QByteArray bytes = line.toLocal8Bit();
    printLine(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace quorvex
