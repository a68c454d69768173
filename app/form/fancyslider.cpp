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

int FancySlider::handleCentre(int value) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.sliderPosition = value;
    opt.sliderValue = value;
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    return handle.left() + handle.width() / 2;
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
    // A handle's length of air between two numbers keeps them apart as numbers.
    const int air = style()->pixelMetric(QStyle::PM_SliderLength, &opt, this);
    const QFontMetrics metrics = fontMetrics();
    // Each number centred over the handle at its value; at the ends, kept within the slider.
    const auto make = [&](int value) {
        ValueLabel label;
        label.value = value;
        label.text = QStringLiteral("%L1").arg(value);
        label.width = metrics.horizontalAdvance(label.text);
        label.x = std::clamp(handleCentre(value) - label.width / 2, 0, std::max(0, width() - label.width));
        return label;
    };
    const auto apart = [air](const ValueLabel& left, const ValueLabel& right) { return right.x >= left.x + left.width + air; };

    // Both ends tell the range; between them, evenly spaced steps from the minimum: every step
    // where there is room, else every second, third... step, the first spacing at which the
    // numbers keep apart. One that would crowd the maximum makes way for it.
    const ValueLabel low = make(minimum());
    if (low.width > width())
        return labels;
    labels.append(low);
    if (maximum() == minimum())
        return labels;
    const ValueLabel high = make(maximum());
    if (!apart(low, high))
        return labels;
    // No spacing closer than the narrowest number with its air can do: where to start looking.
    const qint64 range = qint64(maximum()) - minimum();
    const int span = std::max(1, handleCentre(maximum()) - handleCentre(minimum()));
    const qint64 closest = (qint64(metrics.horizontalAdvance(QLatin1Char('0')) + air) * range) / span;
    // 64-bit values: a range near INT_MAX must not overflow into an endless loop.
    for (qint64 stride = std::max<qint64>(1, closest / labelInterval) * labelInterval;; stride += labelInterval) {
        QList<ValueLabel> between;
        bool fits = true;
        for (qint64 v = qint64(minimum()) + stride; v < maximum() && fits; v += stride) {
            const ValueLabel label = make(int(v));
            fits = apart(between.isEmpty() ? low : between.last(), label);
            if (fits)
                between.append(label);
        }
        if (!fits)
            continue;
        while (!between.isEmpty() && !apart(between.last(), high))
            between.removeLast();
        labels += between;
        break;
    }
    labels.append(high);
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
