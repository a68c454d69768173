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
    bool crowded = false;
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
            crowded = crowded || value > minimum();
        }
    }
    if (!labels.isEmpty() || !crowded)
        return labels;

    // Steps too close for any label: a scale with its two ends and its middle still tells the
    // range, where nothing at all would leave the user guessing. The ends sit flush with the
    // slider's ends, the middle under the handle's centre at that value; each keeps a handle's
    // length of air to the next.
    const auto make = [&](int value, int x) {
        ValueLabel label;
        label.value = value;
        label.text = QStringLiteral("%L1").arg(value);
        label.width = metrics.horizontalAdvance(label.text);
        label.x = x;
        return label;
    };
    const int end = space + handle;
    ValueLabel low = make(minimum(), 0);
    ValueLabel high = make(maximum(), 0);
    high.x = end - high.width;
    if (low.x + low.width + handle > high.x) {
        if (low.width <= end)
            labels.append(low);
        return labels;
    }
    labels.append(low);
    // Halfway, rounded up (128 of 0 to 255, -42 of -90 to 6).
    const qint64 twice = qint64(minimum()) + qint64(maximum()) + 1;
    const int middle = int(twice >= 0 ? twice / 2 : (twice - 1) / 2);
    if (middle > minimum() && middle < maximum()) {
        ValueLabel centre = make(middle, 0);
        centre.x = QStyle::sliderPositionFromValue(minimum(), maximum(), middle, space, false) + handle / 2 - centre.width / 2;
        if (centre.x - handle >= low.x + low.width && centre.x + centre.width + handle <= high.x)
            labels.append(centre);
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
