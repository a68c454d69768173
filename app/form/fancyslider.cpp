#include "fancyslider.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QStylePainter>

FancySlider::FancySlider(QWidget* parent) : QSlider(parent) {}

FancySlider::FancySlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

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
    const int baseline = height();
    for (const ValueLabel& label : valueLabels())
        painter.drawText(label.x, baseline, label.text);
}

void FancySlider::sliderChange(SliderChange change)
{
    QSlider::sliderChange(change);
}
