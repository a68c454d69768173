/*
 * Shapes each distinct character of a text on its own and collects, in order of first appearance,
 * those that yield no glyph or the missing one.
 */
#include "glyphcheck.h"

#include <QGlyphRun>
#include <QSet>
#include <QTextLayout>

namespace {

// True when shaping the one character finds a real glyph (index 0 is the font's "missing" box).
bool drawable(const QString& character, const QFont& font)
{
    QTextLayout layout(character, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    if (runs.isEmpty())
        return false;
    // Font fallback can split the layout into several runs, so one missing glyph in any of them
    // fails the character.
    for (const QGlyphRun& run : runs) {
        const auto glyphs = run.glyphIndexes();
        if (glyphs.isEmpty() || glyphs.contains(0))
            return false;
    }
    return true;
}

} // namespace

QString undrawableCharacters(const QString& text, const QFont& font)
{
    QString missing;
    QSet<char32_t> seen;
    // Whole code points keep a surrogate pair together; its halves would fail alone.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control || seen.contains(c))
            continue;
        seen.insert(c);
        const QString character = QString::fromUcs4(&c, 1);
        if (!drawable(character, font))
            missing += character;
    }
    return missing;
}
