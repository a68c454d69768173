/*
 * Paints a level meter by hand rather than through the style: each repaint turns the value and the
 * zone limits into pixel columns and fills adjoining rectangles, coloured up to the value and
 * light grey beyond it.
 */
#include "coloredprogressbar.h"

#include <QPainter>
#include <QStyle>

ColoredProgressBar::ColoredProgressBar(QWidget* parent) : QProgressBar(parent) {}

void ColoredProgressBar::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    const int v = value();
    // The thresholds compare the value itself; only the pixel positions depend on the range.
    const auto pos = [&](int x) { return QStyle::sliderPositionFromValue(minimum(), maximum(), x, w, false); };
    QPainter painter(this);
    // Columns x1..x2, both included, over the full height.
    const auto zone = [&](int x1, int x2, const QColor& colour) {
        // At the minimum the green zone is 0 to -1, an empty one.
        if (x2 >= x1)
            painter.fillRect(QRect(x1, 0, x2 - x1 + 1, h), colour);
    };
    const QColor green(Qt::green);
    const QColor orange(255, 127, 0);
    const QColor red(Qt::red);
    // With range 0 to 100, width 200 and value 93: green 0..179, orange 180..185, grey 186..199.
    if (v <= kOrangeFrom) {
        zone(0, pos(v) - 1, green);
    } else if (v <= kRedFrom) {
        zone(0, pos(kOrangeFrom) - 1, green);
        zone(pos(kOrangeFrom), pos(v) - 1, orange);
    } else {
        zone(0, pos(kOrangeFrom) - 1, green);
        zone(pos(kOrangeFrom), pos(kRedFrom) - 1, orange);
        zone(pos(kRedFrom), pos(v) - 1, red);
    }
    zone(pos(v), w - 1, QColor(Qt::lightGray));
}
