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
    // tick marks. Each number stands centred under the handle at its value (at either end kept
    // within the slider): the minimum and the maximum always, and between them the steps of
    // labelInterval from the minimum that leave a handle's length of air to their neighbours.
    // A slider too narrow for both ends shows the minimum alone.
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
    // Where the handle's centre is when the slider shows value, as the style places the handle.
    int handleCentre(int value) const;
};
