#pragma once
// A level meter: a progress bar painted in green, orange and red zones.
#include <QProgressBar>

class ColoredProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ColoredProgressBar(QWidget* parent);

    // Zone limits in the bar's own value units (with the default range, percent).
    static constexpr int kOrangeFrom = 90;
    static constexpr int kRedFrom = 95;

protected:
    void paintEvent(QPaintEvent* event) override;
};
