#pragma once
#include <QFont>
#include <QString>

// The characters of `text` (blanks and line breaks aside) that neither `font` nor any font Qt
// falls back to from it can draw: each would show as an empty box. Empty when all are drawable.
QString undrawableCharacters(const QString& text, const QFont& font);
