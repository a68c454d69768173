#include "fancyslider.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>

FancySlider::FancySlider(QWidget* parent) : QSlider(parent) {}

FancySlider::FancySlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

int FancySlider::labelBandHeight() const
{
    if (orientation() != Qt::Horizontal || tickPosition() == QSlider::NoTicks || labelInterval <= 0)
        return 0;
    // Two rows of air: some styles draw the handle a row beyond the rectangle they are given.
    return fontMetrics().height() + 2;
}

QSize FancySlider::sizeHint() const
{
    return QSlider::sizeHint() + QSize(0, labelBandHeight());
}

bool FancySlider::event(QEvent* event)
{
    const bool handled = QSlider::event(event);
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::Show:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        keepRoomForLabels();
        break;
    default:
        break;
    }
    return handled;
}

void FancySlider::keepRoomForLabels()
{
    // A minimum height of its own makes layouts ignore the minimum size hint, and a page short
    // of room would squeeze the band away and put the numbers on the groove again.
    // QSlider's minimum size hint is its size hint made short, band included.
    const int needed = minimumSizeHint().height();
    if (minimumHeight() > 0 && minimumHeight() < needed)
        setMinimumHeight(needed);
}

void FancySlider::initStyleOption(QStyleOptionSlider* option) const
{
    QSlider::initStyleOption(option);
    // Painting, the handle's hit test and the mouse's value all go by this rectangle, so the
    // slider lives above the labels' band as far as the style knows.
    option->rect.setHeight(std::max(0, option->rect.height() - labelBandHeight()));
}

QList<FancySlider::ValueLabel> FancySlider::valueLabels() const
{
    QList<ValueLabel> labels;
    if (tickPosition() == QSlider::NoTicks || labelInterval <= 0)
        return labels;
    // The metrics come from the slider's own option: a bare option has no geometry, and a style
    // that measures the room from the option's rectangle would then leave no room for any label.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const int space = style()->pixelMetric(QStyle::PM_SliderSpaceAvailable, &opt, this);
    const int handle = style()->pixelMetric(QStyle::PM_SliderLength, &opt, this);
    const QFontMetrics metrics = fontMetrics();
    int firstFree = 0;
    // 64-bit loop variable: a range near INT_MAX must not overflow into an endless loop.
    for (qint64 v = minimum(); v <= maximum(); v += labelInterval) {
        const int value = int(v);
        int pos = QStyle::sliderPositionFromValue(minimum(), maximum(), value, space, false);
        if (value == maximum())
            pos -= 2 * handle;
        if (pos < space && pos - handle >= firstFree) {
            ValueLabel label;
            label.value = value;
            label.text = QStringLiteral("%L1").arg(value);
            label.x = pos;
            label.width = metrics.horizontalAdvance(label.text);
            labels.append(label);
            firstFree = pos + label.width;
        } else {
            firstFree = pos;
        }
    }
    return labels;
}

void FancySlider::paintEvent(QPaintEvent* event)
{
    if (tickPosition() == QSlider::NoTicks) {
        QSlider::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    for (const auto part : {QStyle::SC_SliderTickmarks, QStyle::SC_SliderGroove, QStyle::SC_SliderHandle}) {
        opt.subControls = part;
        painter.drawComplexControl(QStyle::CC_Slider, opt);
    }
    const int baseline = height() - fontMetrics().descent();
    for (const ValueLabel& label : valueLabels())
        painter.drawText(label.x, baseline, label.text);
}

void FancySlider::sliderChange(SliderChange change)
{
    QSlider::sliderChange(change);
}
