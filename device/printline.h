#pragma once
// The process's own log lines on the standard output, which the window shows in its log.
#include <QString>

#include <string_view>

namespace quorvex {

// Writes line and a line end in one piece, so that lines printed by different threads never
// mix, and flushes them at once.
void printLine(std::string_view line);
inline void printLine(const char* line) { printLine(std::string_view(line)); }
// In the local encoding.
void printLine(const QString& line);

} // namespace quorvex
