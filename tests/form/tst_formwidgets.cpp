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

void FormWidgetsTest::sliderLabelLayout_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("ticks");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("columns");

    // Fusion: handle length L = 15, available space S = width - 15. A label needs L free columns
    // after the previous one (or after the position of a skipped one); the minimum never has them.
    QTest::newRow("gain -90..6, 400 px")
        << -90 << 6 << true << 400 << 10 << QList<int>{-80, -70, -60, -50, -40, -30, -20, -10, 0}
        << QList<int>{40, 80, 120, 160, 201, 241, 281, 321, 361};
    QTest::newRow("gain -90..6, 150 px: steps of 14 px leave room only once")
        << -90 << 6 << true << 150 << 10 << QList<int>{-10} << QList<int>{113};
    QTest::newRow("colour 0..255, 600 px: every other label; 250 is not the maximum, not shifted")
        << 0 << 255 << true << 600 << 10 << QList<int>{10, 30, 50, 70, 90, 110, 130, 150, 170, 190, 210, 230, 250}
        << QList<int>{23, 69, 115, 161, 206, 252, 298, 344, 390, 436, 482, 528, 574};
    QTest::newRow("0..100, 1000 px: the maximum's label moves left by 2 L")
        << 0 << 100 << true << 1000 << 10 << QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}
        << QList<int>{99, 197, 296, 394, 493, 591, 690, 788, 887, 985 - 30};
    // The ranges the pages give the audio sliders: products 24 and 31 narrow three gains to
    // -12..0 in steps of 6; the analog input as a microphone takes 15..32 in steps of 5.
    QTest::newRow("narrowed gain -12..0, step 6, 200 px: the maximum's label moves left by 2 L")
        << -12 << 0 << true << 200 << 6 << QList<int>{-6, 0} << QList<int>{93, 185 - 30};
    QTest::newRow("microphone 15..32, step 5, 300 px: 32 is not a step from 15")
        << 15 << 32 << true << 300 << 5 << QList<int>{20, 25, 30} << QList<int>{84, 168, 251};
    QTest::newRow("no tick marks: no labels") << -90 << 6 << false << 400 << 10 << QList<int>{} << QList<int>{};
}

void FormWidgetsTest::sliderLabelLayout()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(bool, ticks);
    QFETCH(int, width);
    QFETCH(int, interval);
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, columns);

    FancySlider slider(Qt::Horizontal, nullptr);
    QCOMPARE(slider.labelInterval, 10);
    prepare(slider, minimum, maximum, ticks ? QSlider::TicksAbove : QSlider::NoTicks, width);
    slider.labelInterval = interval;

    const auto labels = slider.valueLabels();
    QList<int> gotValues;
    QList<int> gotColumns;
    for (const auto& label : labels) {
        gotValues << label.value;
        gotColumns << label.x;
        QCOMPARE(label.text, QLocale().toString(label.value));
        QCOMPARE(label.width, slider.fontMetrics().horizontalAdvance(label.text));
    }
    QCOMPARE(gotValues, values);
    QCOMPARE(gotColumns, columns);
    // Whatever the font, drawn labels never crowd each other.
    for (qsizetype i = 1; i < labels.size(); ++i)
        QVERIFY(labels[i].x - 15 >= labels[i - 1].x + labels[i - 1].width);
}

void FormWidgetsTest::sliderLabelsWhereStepsLeaveNoRoom_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("values");
    // Fusion: handle length L = 15. No step finds room, so the scale shows its two ends and its
    // middle, as many as fit with L columns of air between them.
    QTest::newRow("colour 0..255, 200 px") << 0 << 255 << 200 << 10 << QList<int>{0, 128, 255};
    QTest::newRow("gain -90..6, step 5, 250 px") << -90 << 6 << 250 << 5 << QList<int>{-90, -42, 6};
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

    FancySlider slider(Qt::Horizontal, nullptr);
    prepare(slider, minimum, maximum, QSlider::TicksAbove, width);
    slider.labelInterval = interval;
    const auto labels = slider.valueLabels();
    QList<int> got;
    for (const auto& label : labels)
        got << label.value;
    QCOMPARE(got, values);
    const QFontMetrics metrics = slider.fontMetrics();
    for (const auto& label : labels) {
        QCOMPARE(label.text, QLocale().toString(label.value));
        QCOMPARE(label.width, metrics.horizontalAdvance(label.text));
        QVERIFY(label.x >= 0 && label.x + label.width <= width);
    }
    // The minimum flush left, the maximum flush right, the middle centred under the handle.
    QCOMPARE(labels.first().x, 0);
    if (labels.size() > 1)
        QCOMPARE(labels.last().x + labels.last().width, width);
    if (labels.size() == 3) {
        const int position = QStyle::sliderPositionFromValue(minimum, maximum, values[1], width - 15, false);
        QCOMPARE(labels[1].x, position + 15 / 2 - labels[1].width / 2);
    }
    for (qsizetype i = 1; i < labels.size(); ++i)
        QVERIFY(labels[i].x - 15 >= labels[i - 1].x + labels[i - 1].width);
}

void FormWidgetsTest::sliderPaintsItsLabels_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("width");
    QTest::newRow("gain") << -90 << 6 << 400;
    QTest::newRow("colour") << 0 << 255 << 600;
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

} // namespace

void FormWidgetsTest::sliderPaintsItsLabels()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, width);

    // A slider at the height it asks for, at each end of its range: the numbers have a band of
    // their own below groove, tick marks and handle, and are drawn there and nowhere else.
    for (const bool atMaximum : {false, true}) {
        ProbedSlider fancy;
        ProbedSlider bare; // the same, with its band but no number to draw
        for (ProbedSlider* s : {&fancy, &bare}) {
            prepare(*s, minimum, maximum, QSlider::TicksAbove, width);
            s->setValue(atMaximum ? maximum : minimum);
        }
        bare.labelInterval = maximum - minimum + 1;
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
        QVERIFY(bare.valueLabels().isEmpty());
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
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels[0].text, QStringLiteral("10.000"));
    QCOMPARE(labels[1].text, QStringLiteral("20.000"));
}
