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
    // The labels that a paint draws along the bottom edge, left to right; empty without tick marks.
    QList<ValueLabel> valueLabels() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;
};
