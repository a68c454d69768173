#pragma once
#include <QObject>

// ColoredProgressBar and FancySlider, painted for real and sampled from grabbed images.
class FormWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void meterColours_data();
    void meterColours();
    void sliderLabelLayout_data();
    void sliderLabelLayout();
    void sliderLabelsWhereStepsLeaveNoRoom_data();
    void sliderLabelsWhereStepsLeaveNoRoom();
    void sliderPaintsItsLabels_data();
    void sliderPaintsItsLabels();
    void sliderKeepsRoomForItsLabels();
    void sliderWithoutTicksPaintsAsQSlider();
    void sliderLabelsFollowTheLocale();
};
