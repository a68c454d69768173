#include "tst_formwidgets.h"

#include <QImage>
#include <QStyleOptionSlider>
#include <QLocale>
#include <QScopedPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "app/form/coloredprogressbar.h"
#include "app/form/fancyslider.h"

#include <algorithm>

namespace {

const QColor kGreen(0, 255, 0);
const QColor kOrange(255, 127, 0);
const QColor kRed(255, 0, 0);
const QColor kGrey(192, 192, 192);

using Samples = QList<QPair<int, QColor>>;  // column, colour expected over the full height

// One style for every slider of these tests, so that the positions below are exact.
QStyle* fusion()
{
    static QScopedPointer<QStyle> style(QStyleFactory::create(QStringLiteral("Fusion")));
    return style.data();
}

void prepare(QSlider& slider, int minimum, int maximum, QSlider::TickPosition ticks, int width)
{
    slider.setStyle(fusion());
    QFont font = slider.font();
    font.setPixelSize(12);
    slider.setFont(font);
    slider.setRange(minimum, maximum);
    slider.setTickPosition(ticks);
    slider.setTickInterval(10);
    slider.resize(width, 40);
}

} // namespace

void FormWidgetsTest::meterColours_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<Samples>("samples");

    // A 1000-pixel bar on 0..100 puts the value v at column 10 v.
    QTest::newRow("50: green, then grey")
        << 100 << 50 << Samples{{0, kGreen}, {499, kGreen}, {500, kGrey}, {999, kGrey}};
    QTest::newRow("93: green, orange from 90, then grey")
        << 100 << 93 << Samples{{0, kGreen}, {899, kGreen}, {900, kOrange}, {929, kOrange}, {930, kGrey}, {999, kGrey}};
    QTest::newRow("98: green, orange, red from 95, then grey")
        << 100 << 98
        << Samples{{0, kGreen}, {899, kGreen}, {900, kOrange}, {949, kOrange}, {950, kRed}, {979, kRed}, {980, kGrey}, {999, kGrey}};
    QTest::newRow("96: the first red value")
        << 100 << 96 << Samples{{949, kOrange}, {950, kRed}, {959, kRed}, {960, kGrey}};
    QTest::newRow("0: all grey") << 100 << 0 << Samples{{0, kGrey}, {500, kGrey}, {999, kGrey}};
    QTest::newRow("90: still green") << 100 << 90 << Samples{{899, kGreen}, {900, kGrey}};
    QTest::newRow("100: no grey left") << 100 << 100 << Samples{{899, kGreen}, {900, kOrange}, {950, kRed}, {999, kRed}};
    // The limits are value units, not percent: on 0..200 the value 93 sits at column 465.
    QTest::newRow("93 of 200") << 200 << 93 << Samples{{449, kGreen}, {450, kOrange}, {464, kOrange}, {465, kGrey}};
}

void FormWidgetsTest::meterColours()
{
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(Samples, samples);

    // The meter draws its zones itself: the style must not show through anywhere.
    ColoredProgressBar bar(nullptr);
    bar.setStyle(fusion());
    bar.setRange(0, maximum);
    bar.setValue(value);
    bar.setTextVisible(false);
    bar.resize(1000, 12);
    const QImage image = bar.grab().toImage();
    QCOMPARE(image.size(), QSize(1000, 12));
    for (const auto& [x, colour] : samples) {
        for (const int y : {0, 5, 11}) {
            if (image.pixelColor(x, y) != colour)
                QFAIL(qPrintable(QStringLiteral("column %1, row %2: %3, expected %4")
                                     .arg(x).arg(y).arg(image.pixelColor(x, y).name(), colour.name())));
        }
    }
}

namespace {

// The slider's own style option: where the style puts groove, tick marks and handle.
class ProbedSlider : public FancySlider {
public:
    ProbedSlider() : FancySlider(Qt::Horizontal, nullptr) {}
    QRect part(QStyle::SubControl control) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, control, this);
    }
};

// Where a scale's numbers stand: each centred under the handle at its value (kept within the
// slider at either end, still over its handle), the two ends always, and the steps from the
// minimum between them where a handle's length of air (Fusion: L = 15) keeps them apart.
void checkScale(ProbedSlider& slider, const QList<FancySlider::ValueLabel>& labels)
{
    for (const auto& label : labels) {
        QCOMPARE(label.text, QLocale().toString(label.value));
        QCOMPARE(label.width, slider.fontMetrics().horizontalAdvance(label.text));
        slider.setValue(label.value);
        const QRect handle = slider.part(QStyle::SC_SliderHandle);
        const int centre = handle.left() + handle.width() / 2;
        const int textCentre = label.x + label.width / 2;
        const bool flush = label.x == 0 || label.x + label.width == slider.width();
        QVERIFY2(flush ? centre >= label.x && centre < label.x + label.width : std::abs(textCentre - centre) <= 1,
                 qPrintable(QStringLiteral("%1 spans %2..%3, its handle's centre is at %4")
                                .arg(label.text)
                                .arg(label.x)
                                .arg(label.x + label.width)
                                .arg(centre)));
        QVERIFY(label.x >= 0 && label.x + label.width <= slider.width());
    }
    for (qsizetype i = 1; i < labels.size(); ++i)
        QVERIFY(labels[i].x - 15 >= labels[i - 1].x + labels[i - 1].width);
}

} // namespace

void FormWidgetsTest::sliderLabelLayout_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("ticks");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("values");

    QTest::newRow("gain -90..6, 400 px: 6 is no step from -90, yet the maximum")
        << -90 << 6 << true << 400 << 10 << QList<int>{-90, -80, -70, -60, -50, -40, -30, -20, -10, 0, 6};
    QTest::newRow("gain -90..6, 150 px: every third step between the ends")
        << -90 << 6 << true << 150 << 10 << QList<int>{-90, -60, -30, 6};
    QTest::newRow("colour 0..255, 600 px: every other step between the ends")
        << 0 << 255 << true << 600 << 10 << QList<int>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 255};
    QTest::newRow("0..100, 1000 px: every step, the maximum under its handle")
        << 0 << 100 << true << 1000 << 10 << QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    // The ranges the pages give the audio sliders: products 24 and 31 narrow three gains to
    // -12..0 in steps of 6; the analog input as a microphone takes 15..32 in steps of 5.
    QTest::newRow("narrowed gain -12..0, step 6, 200 px: both ends and the middle")
        << -12 << 0 << true << 200 << 6 << QList<int>{-12, -6, 0};
    QTest::newRow("microphone 15..32, step 5, 300 px: 32 is no step from 15, yet the maximum")
        << 15 << 32 << true << 300 << 5 << QList<int>{15, 20, 25, 30, 32};
    QTest::newRow("no tick marks: no labels") << -90 << 6 << false << 400 << 10 << QList<int>{};
}

void FormWidgetsTest::sliderLabelLayout()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(bool, ticks);
    QFETCH(int, width);
    QFETCH(int, interval);
    QFETCH(QList<int>, values);

    ProbedSlider slider;
    QCOMPARE(slider.labelInterval, 10);
    prepare(slider, minimum, maximum, ticks ? QSlider::TicksAbove : QSlider::NoTicks, width);
    slider.labelInterval = interval;

    const auto labels = slider.valueLabels();
    QList<int> got;
    for (const auto& label : labels)
        got << label.value;
    QCOMPARE(got, values);
    checkScale(slider, labels);
}

void FormWidgetsTest::sliderLabelsWhereStepsLeaveNoRoom_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("values");
    // Steps closer than their numbers: the ends, and between them every so many steps, evenly.
    QTest::newRow("colour 0..255, 200 px: every fifth step") << 0 << 255 << 200 << 10 << QList<int>{0, 50, 100, 150, 200, 255};
    QTest::newRow("gain -90..6, step 5, 250 px: every third step; 0 makes way for 6")
        << -90 << 6 << 250 << 5 << QList<int>{-90, -75, -60, -45, -30, -15, 6};
    QTest::newRow("colour 0..255, 60 px: the ends only") << 0 << 255 << 60 << 10 << QList<int>{0, 255};
    QTest::newRow("colour 0..255, 30 px: the minimum only") << 0 << 255 << 30 << 10 << QList<int>{0};
}

void FormWidgetsTest::sliderLabelsWhereStepsLeaveNoRoom()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, width);
    QFETCH(int, interval);
    QFETCH(QList<int>, values);

    ProbedSlider slider;
    prepare(slider, minimum, maximum, QSlider::TicksAbove, width);
    slider.labelInterval = interval;
    const auto labels = slider.valueLabels();
    QList<int> got;
    for (const auto& label : labels)
        got << label.value;
    QCOMPARE(got, values);
    checkScale(slider, labels);
}

void FormWidgetsTest::sliderPaintsItsLabels_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("width");
    QTest::newRow("gain") << -90 << 6 << 400;
    QTest::newRow("colour") << 0 << 255 << 600;
}

void FormWidgetsTest::sliderPaintsItsLabels()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, width);

    // A slider at the height it asks for, at each end of its range: the numbers have a band of
    // their own below groove, tick marks and handle, and are drawn there and nowhere else.
    for (const bool atMaximum : {false, true}) {
        ProbedSlider fancy;
        ProbedSlider bare; // the same, with its band and its numbers in the colour of the ground
        for (ProbedSlider* s : {&fancy, &bare}) {
            prepare(*s, minimum, maximum, QSlider::TicksAbove, width);
            s->setValue(atMaximum ? maximum : minimum);
        }
        QPalette unseen = bare.palette();
        unseen.setColor(QPalette::WindowText, unseen.color(QPalette::Window));
        bare.setPalette(unseen);
        QSlider plain(Qt::Horizontal, nullptr);
        prepare(plain, minimum, maximum, QSlider::TicksAbove, width);
        const int band = fancy.labelBandHeight();
        QVERIFY(band >= fancy.fontMetrics().height());
        QCOMPARE(fancy.sizeHint(), plain.sizeHint() + QSize(0, band));
        QCOMPARE(fancy.minimumSizeHint().height(), fancy.sizeHint().height());
        for (ProbedSlider* s : {&fancy, &bare})
            s->resize(width, fancy.sizeHint().height());
        // Where the text's line begins.
        const int bandTop = fancy.height() - fancy.fontMetrics().height();
        for (const auto part : {QStyle::SC_SliderGroove, QStyle::SC_SliderHandle, QStyle::SC_SliderTickmarks})
            QVERIFY2(fancy.part(part).bottom() < bandTop, qPrintable(QStringLiteral("part %1 reaches %2, band from %3")
                                                                         .arg(int(part))
                                                                         .arg(fancy.part(part).bottom())
                                                                         .arg(bandTop)));

        const QImage a = fancy.grab().toImage();
        const QImage b = bare.grab().toImage();
        QCOMPARE(a.size(), b.size());
        const auto labels = fancy.valueLabels();
        QVERIFY(!labels.isEmpty());
        for (const auto& label : labels) {
            bool drawn = false;
            for (int x = label.x; x < label.x + label.width && x < a.width() && !drawn; ++x)
                for (int y = bandTop; y < a.height() && !drawn; ++y)
                    drawn = a.pixel(x, y) != b.pixel(x, y);
            QVERIFY2(drawn, qPrintable(QStringLiteral("label %1 not painted").arg(label.text)));
        }
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (a.pixel(x, y) == b.pixel(x, y))
                    continue;
                const bool inLabel = y >= bandTop && std::any_of(labels.begin(), labels.end(), [&](const auto& l) {
                    return x >= l.x - 1 && x <= l.x + l.width + 1;
                });
                QVERIFY2(inLabel, qPrintable(QStringLiteral("stray pixel at %1,%2").arg(x).arg(y)));
            }
        }
    }
}

void FormWidgetsTest::sliderKeepsRoomForItsLabels()
{
    // As the form makes them: tick marks and a minimum height of their own, which layouts take
    // over the size hint. Once polished, and again when the font grows, the minimum is what the
    // labels need.
    FancySlider slider(Qt::Horizontal, nullptr);
    slider.setRange(-90, 6);
    slider.setTickPosition(QSlider::TicksAbove);
    slider.setMinimumHeight(25);
    slider.ensurePolished();
    QVERIFY(slider.labelBandHeight() > 0);
    QCOMPARE(slider.minimumHeight(), slider.minimumSizeHint().height());
    QVERIFY(slider.minimumHeight() > 25);
    QFont font = slider.font();
    font.setPixelSize(slider.fontMetrics().height() * 2);
    slider.setFont(font);
    QCOMPARE(slider.minimumHeight(), slider.minimumSizeHint().height());

    // Without tick marks there are no labels, and a minimum of its own stays as it was.
    FancySlider plain(Qt::Horizontal, nullptr);
    plain.setRange(-90, 6);
    plain.setMinimumHeight(25);
    plain.ensurePolished();
    QCOMPARE(plain.minimumHeight(), 25);
    QCOMPARE(plain.labelBandHeight(), 0);
}

void FormWidgetsTest::sliderWithoutTicksPaintsAsQSlider()
{
    FancySlider fancy(Qt::Horizontal, nullptr);
    QSlider plain(Qt::Horizontal, nullptr);
    prepare(fancy, -90, 6, QSlider::NoTicks, 400);
    prepare(plain, -90, 6, QSlider::NoTicks, 400);
    fancy.setValue(-20);
    plain.setValue(-20);
    QCOMPARE(fancy.grab().toImage(), plain.grab().toImage());
    QVERIFY(fancy.valueLabels().isEmpty());
}

void FormWidgetsTest::sliderLabelsFollowTheLocale()
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FancySlider slider(Qt::Horizontal, nullptr);
    prepare(slider, 0, 20000, QSlider::TicksAbove, 400);
    slider.labelInterval = 10000;
    const auto labels = slider.valueLabels();
    QLocale::setDefault(previous);
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels[0].text, QStringLiteral("0"));
    QCOMPARE(labels[1].text, QStringLiteral("10.000"));
    QCOMPARE(labels[2].text, QStringLiteral("20.000"));
}
