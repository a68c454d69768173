#pragma once
// A slider that, when it has tick marks, writes the value numbers along its scale.
#include <QList>
#include <QSlider>
#include <QString>

class FancySlider : public QSlider {
    Q_OBJECT
public:
    explicit FancySlider(QWidget* parent);
    FancySlider(Qt::Orientation orientation, QWidget* parent);

    // The step between the value labels.
    int labelInterval = 10;

    struct ValueLabel {
        int value = 0;
        QString text;
        int x = 0;      // first column of the text
        int width = 0;  // advance of the text
    };
    // The labels that a paint draws in the band below the slider, left to right; empty without
    // tick marks. Where the steps leave no room for any label, the two ends and the middle of
    // the range (as many of them as fit).
    QList<ValueLabel> valueLabels() const;
    // The height of that band at the bottom of the widget: a line of text, or 0 where no
    // labels are drawn. Groove, tick marks and handle keep clear of it.
    int labelBandHeight() const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void initStyleOption(QStyleOptionSlider* option) const override;
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    void keepRoomForLabels();
};
