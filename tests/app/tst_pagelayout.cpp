// The window as a user sees it, for every simulated product, as user and as administrator, at
// the window's first size and on a full-HD screen: every visible widget (the device row, the tab
// pages, the column beside them, the status line) has the room it needs and shows its text
// whole, every button lies on screen or is reached by scrolling down, the column beside the tabs
// shows its groups whole, groups that wrap into fewer columns take no more height than their
// rows, no label stands far from its value, every slider scale shows numbers, and the register
// table's captions stand over their columns. Screenshots are left in the build folder for
// people to look at.
//
// The window runs in this process with its own poll timer held, so each test decides when a
// poll runs.
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "keepgldrivers.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "tools/csvregister.h"
#include "update/quorvexdevicemanager.h"
#include "virtualclock.h"

#include "app/form/fancyslider.h"

#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace sim = quorvex::sim;
using quorvex::test::saveScreenshot;

class MainWindowTestAccess {
public:
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    static void holdPoll(MainWindow& w, bool held)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
};

namespace {

using Access = MainWindowTestAccess;

std::shared_ptr<QUORVEXDevice> current()
{
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

sim::profiles::Profile withVersions(int product, int major, int minor, std::array<uint8_t, 3> streamerApp)
{
    sim::profiles::Profile p = sim::profiles::profileOf(uint16_t(product));
    p.firmwareMajor = uint8_t(major);
    p.firmwareMinor = uint8_t(minor);
    if (product != 14 && product != 15)
        p.streamerAppVersion = streamerApp;
    return p;
}

// Lets the window lay itself out after a size or page change, without waiting for real.
void settleLayout()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

void collectLaidOut(QLayout* layout, QList<QWidget*>& widgets)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (w->isVisible() && !w->isWindow())
                widgets << w;
        } else if (QLayout* inner = item->layout()) {
            collectLaidOut(inner, widgets);
        }
    }
}

// What a user would find unreadable below root: a widget its layout gave less room than it
// needs, two widgets of one layout lying over each other, a button's or label's text cut off.
QStringList unreadable(QWidget* root)
{
    QStringList faults;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* parent : all) {
        if (!parent->isVisible() || !parent->layout())
            continue;
        QList<QWidget*> laidOut;
        collectLaidOut(parent->layout(), laidOut);
        for (qsizetype i = 0; i < laidOut.size(); ++i) {
            QWidget* w = laidOut[i];
            const QSizePolicy policy = w->sizePolicy();
            const QSize hint = w->minimumSizeHint();
            // A widget held narrower than its content on purpose (its maximum size) is not squeezed.
            const int needWidth = std::min(w->maximumWidth(), w->minimumWidth() > 0 ? w->minimumWidth()
                                                              : policy.horizontalPolicy() == QSizePolicy::Ignored ? 0
                                                                                                                  : hint.width());
            // A wrapping text's smallest size is worked out for a narrow width; wider it needs fewer lines.
            const int needHeight = std::min(w->maximumHeight(), w->minimumHeight() > 0 ? w->minimumHeight()
                                                                : policy.verticalPolicy() == QSizePolicy::Ignored ? 0
                                                                : w->hasHeightForWidth()                            ? w->heightForWidth(w->width())
                                                                                                                    : hint.height());
            if (w->width() < needWidth || w->height() < needHeight)
                faults << QStringLiteral("%1 is %2x%3, needs %4x%5")
                              .arg(nameOf(w))
                              .arg(w->width())
                              .arg(w->height())
                              .arg(needWidth)
                              .arg(needHeight);
            for (qsizetype j = i + 1; j < laidOut.size(); ++j) {
                if (w->geometry().intersects(laidOut[j]->geometry()))
                    faults << QStringLiteral("%1 overlaps %2").arg(nameOf(w), nameOf(laidOut[j]));
            }
            QString text;
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text();
            else if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && label->textFormat() != Qt::RichText)
                text = label->text();
            // A widget held at its width on purpose (its maximum) cuts its text only where the
            // text itself does not fit.
            const bool heldNarrow = w->maximumWidth() <= w->width();
            const int textNeeds = heldNarrow ? w->fontMetrics().horizontalAdvance(text) + 8 : w->sizeHint().width();
            if (!text.isEmpty() && !Qt::mightBeRichText(text) && w->width() < textNeeds)
                faults << QStringLiteral("%1 cuts its text \"%2\" (%3 of %4 wide)")
                              .arg(nameOf(w), text)
                              .arg(w->width())
                              .arg(textNeeds);
            if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable() && !combo->currentText().isEmpty()) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.currentText = combo->currentText();
                const int field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
                const int needed = combo->fontMetrics().horizontalAdvance(combo->currentText());
                if (field < needed)
                    faults << QStringLiteral("%1 cuts its choice \"%2\" (%3 of %4 wide)").arg(nameOf(w), combo->currentText()).arg(field).arg(needed);
            }
        }
    }
    return faults;
}

// The scroll area whose viewport w is, if it is one.
const QAbstractScrollArea* areaOfViewport(const QWidget* w)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w ? area : nullptr;
}

// Where a user cannot get at a visible button: some of it lies outside its parents, and no
// vertical scrolling brings it into view. A scroll area's viewport cuts nothing off vertically
// while that area scrolls down as far as its content goes; what lies beyond it sideways needs
// a horizontal scroll bar, which the window should never make a user reach for.
QStringList outOfReach(QWidget* window)
{
    QStringList faults;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->objectName().isEmpty() || button->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QRect r = button->rect();
        bool cut = false;
        for (QWidget* w = button; w && !w->isWindow(); w = w->parentWidget()) {
            QWidget* parent = w->parentWidget();
            r.translate(w->pos());
            if (const QAbstractScrollArea* area = areaOfViewport(parent)) {
                const bool scrollsDown = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
                const QRect view = parent->rect();
                // Where scrolling down can bring it: as high as the viewport, at its own height.
                const bool sideways = r.left() < view.left() || r.right() > view.right();
                const bool vertically = r.top() < view.top() || r.bottom() > view.bottom();
                if (sideways || (vertically && (!scrollsDown || r.height() > view.height() || area->verticalScrollBar()->maximum() + view.height() < r.bottom() + area->verticalScrollBar()->value())))
                    cut = true;
                r = QRect(r.left(), view.top(), r.width(), std::min(r.height(), view.height()));
                continue;
            }
            const QRect inside = r.intersected(parent->rect());
            if (inside != r)
                cut = true;
            r = inside;
        }
        if (cut)
            faults << QStringLiteral("%1 (\"%2\") is out of reach").arg(nameOf(button), button->text());
    }
    return faults;
}

// Where the text of a label or a value begins and ends across the window, by its alignment.
std::pair<int, int> textSpan(QWidget* window, QWidget* w)
{
    const int left = w->mapTo(window, QPoint(0, 0)).x();
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || label->text().isEmpty() || Qt::mightBeRichText(label->text()))
        return {left, left + w->width()};
    const int text = std::min(w->width(), label->fontMetrics().horizontalAdvance(label->text()));
    const Qt::Alignment align = label->alignment();
    const int start = align & Qt::AlignRight ? w->width() - text : align & Qt::AlignHCenter ? (w->width() - text) / 2 : 0;
    return {left + start, left + start + text};
}

// Names ("Video input:") and their values, in two neighbouring columns of a grid: the values
// begin no further from the end of the column's longest name than this. Further, and the eye
// has to search for which value a name belongs to.
constexpr int kMaxLabelToValue = 60;

QStringList farFromTheirValues(QWidget* window, QWidget* root)
{
    QStringList faults;
    for (QGridLayout* grid : root->findChildren<QGridLayout*>()) {
        // The register table is a table, with captions of its own (below).
        bool table = false;
        for (const QWidget* w = grid->parentWidget(); w && !table; w = w->parentWidget())
            table = qobject_cast<const CSVRegister*>(w) != nullptr;
        if (table)
            continue;
        for (int column = 0; column + 1 < grid->columnCount(); ++column) {
            int labelsEnd = std::numeric_limits<int>::min();
            int valuesStart = std::numeric_limits<int>::max();
            QString pair;
            for (int row = 0; row < grid->rowCount(); ++row) {
                QLayoutItem* a = grid->itemAtPosition(row, column);
                QLayoutItem* b = grid->itemAtPosition(row, column + 1);
                auto* label = a ? qobject_cast<QLabel*>(a->widget()) : nullptr;
                QWidget* value = b ? b->widget() : nullptr;
                if (!label || !value || a == b || !label->isVisible() || !value->isVisible() || label->text().isEmpty())
                    continue;
                // A name says it is one ("Video input:"); other texts in a row are captions or
                // the names of controls that share the room with others (a mute beside a gain).
                if (!label->text().trimmed().endsWith(QLatin1Char(':')))
                    continue;
                labelsEnd = std::max(labelsEnd, textSpan(window, label).second);
                if (const int start = textSpan(window, value).first; start < valuesStart) {
                    valuesStart = start;
                    pair = nameOf(label) + QStringLiteral(" and ") + nameOf(value);
                }
            }
            if (!pair.isEmpty() && valuesStart - labelsEnd > kMaxLabelToValue)
                faults << QStringLiteral("values stand %1 px from their labels (%2)").arg(valuesStart - labelsEnd).arg(pair);
        }
    }
    return faults;
}

// How far a scale's number may stand from the handle's centre at its value.
constexpr int kNumberFromHandle = 3;

// Where a slider's handle has its centre at a value, as the style places it for the slider
// above its band of numbers.
int handleCentreAt(const FancySlider* slider, int value)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = slider->invertedAppearance() != (option.direction == Qt::RightToLeft);
    option.sliderPosition = value;
    option.sliderValue = value;
    option.rect.setHeight(option.rect.height() - slider->labelBandHeight());
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    return handle.left() + handle.width() / 2;
}

// Sliders whose scale misleads: no number on it, an end without its number, or a number that
// does not stand over the handle's place at its value.
QStringList scalesThatMislead(QWidget* root)
{
    QStringList faults;
    for (FancySlider* slider : root->findChildren<FancySlider*>()) {
        if (!slider->isVisible() || slider->tickPosition() == QSlider::NoTicks)
            continue;
        const QList<FancySlider::ValueLabel> labels = slider->valueLabels();
        if (labels.isEmpty()) {
            faults << QStringLiteral("%1 (%2 px) shows no number on its scale").arg(nameOf(slider)).arg(slider->width());
            continue;
        }
        if (labels.first().value != slider->minimum() || labels.last().value != slider->maximum())
            faults << QStringLiteral("%1 (%2 px) numbers its scale from %3 to %4, not its ends %5 and %6")
                          .arg(nameOf(slider))
                          .arg(slider->width())
                          .arg(labels.first().value)
                          .arg(labels.last().value)
                          .arg(slider->minimum())
                          .arg(slider->maximum());
        for (const FancySlider::ValueLabel& label : labels) {
            // Centred over the handle; at an end of the slider, kept within it but still over it.
            const int centre = handleCentreAt(slider, label.value);
            const bool atAnEnd = label.x == 0 || label.x + label.width == slider->width();
            const bool over = atAnEnd ? centre >= label.x && centre < label.x + label.width
                                      : std::abs(label.x + label.width / 2 - centre) <= kNumberFromHandle;
            if (!over)
                faults << QStringLiteral("%1: \"%2\" stands at x %3 to %4, its handle's centre at %5")
                              .arg(nameOf(slider), label.text)
                              .arg(label.x)
                              .arg(label.x + label.width)
                              .arg(centre);
        }
    }
    return faults;
}

// The buttons that act on a whole page ("Apply", "Restore defaults", "Get Configuration") that do
// not show whole as the page first shows, without scrolling: half of "Apply" at the fold of a
// page that nearly fits left users unsure what it says or that it is there at all.
QStringList pageButtonsOutOfSight(QWidget* window)
{
    QStringList faults;
    for (const char* name : {"btnGetConfig", "btnRestoreConfig", "btnApplyConfig", "btnRestoreAudio", "btnApplyAudio"}) {
        auto* button = window->findChild<QAbstractButton*>(QLatin1String(name));
        if (!button || !button->isVisible())
            continue;
        QRect shown = button->rect();
        for (QWidget* w = button; w && !w->isWindow(); w = w->parentWidget()) {
            shown.translate(w->pos());
            shown = shown.intersected(w->parentWidget()->rect());
        }
        if (shown.size() != button->size())
            faults << QStringLiteral("%1 (\"%2\") shows %3x%4 of its %5x%6 px without scrolling")
                          .arg(nameOf(button), button->text())
                          .arg(shown.width())
                          .arg(shown.height())
                          .arg(button->width())
                          .arg(button->height());
    }
    return faults;
}

// Captions of the register table that do not stand over their columns: each begins where its
// column's cells begin.
QStringList captionsOffTheirColumns(QWidget* window)
{
    QStringList faults;
    auto* table = window->findChild<CSVRegister*>();
    if (!table || !table->isVisible() || table->rows().isEmpty())
        return faults;
    QGroupBox* header = nullptr;
    for (QGroupBox* box : table->findChildren<QGroupBox*>())
        if (box->title() == QLatin1String("Registers"))
            header = box;
    auto* grid = header ? qobject_cast<QGridLayout*>(header->layout()) : nullptr;
    if (!grid)
        return {QStringLiteral("the register table has no caption row")};
    const DevWidgetRegisters& first = table->rows().first();
    const QWidget* cells[8] = {first.protocolLabel, first.deviceNameLabel, first.registerNameLabel, first.addressEdit,
                               first.valueHexEdit,  first.valueBinLabel,   first.getButton,         first.setButton};
    for (int column = 0; column < 8; ++column) {
        QLayoutItem* item = grid->itemAtPosition(1, column);
        QWidget* caption = item ? item->widget() : nullptr;
        if (!caption)
            continue;
        const int captionAt = caption->mapTo(window, QPoint(0, 0)).x();
        const int cellAt = cells[column]->mapTo(window, QPoint(0, 0)).x();
        if (std::abs(captionAt - cellAt) > 2)
            faults << QStringLiteral("caption \"%1\" at x %2, its column at x %3").arg(qobject_cast<QLabel*>(caption)->text()).arg(captionAt).arg(cellAt);
    }
    return faults;
}

// Layouts that wrap their widgets into fewer columns where the page is narrow (the window's
// own; each of Qt's layouts has a class of its own) and ask for more height than their rows
// take: the page then scrolls to empty room, or scrolls where everything would fit.
QStringList wrappingTallerThanRows(QWidget* root)
{
    QStringList faults;
    for (QLayout* layout : root->findChildren<QLayout*>()) {
        QWidget* parent = layout->parentWidget();
        if (layout->metaObject() != &QLayout::staticMetaObject || !parent || !parent->isVisible() || !layout->hasHeightForWidth())
            continue;
        QRect rows;
        for (int i = 0; i < layout->count(); ++i) {
            if (QLayoutItem* item = layout->itemAt(i); !item->isEmpty())
                rows |= item->geometry();
        }
        if (rows.isEmpty())
            continue;
        const QMargins margins = layout->contentsMargins();
        const int needed = rows.height() + margins.top() + margins.bottom();
        const int asked = layout->heightForWidth(layout->geometry().width());
        if (asked != needed)
            faults << QStringLiteral("the wrapping groups of %1 ask for %2 px of height, their rows take %3").arg(nameOf(parent)).arg(asked).arg(needed);
    }
    return faults;
}

// The groups of the column beside the tabs that do not show whole without scrolling.
QStringList sideColumnCut(QWidget* window)
{
    QStringList faults;
    auto* area = window->findChild<QScrollArea*>(QStringLiteral("sideColumnArea"));
    if (!area || !area->widget())
        return faults;
    const QRect view = area->viewport()->rect();
    for (QWidget* w : area->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible())
            continue;
        const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        if (!view.contains(r))
            faults << QStringLiteral("%1 is cut by the side column (%2 of %3 px high shown)")
                          .arg(nameOf(w))
                          .arg(std::max(0, r.intersected(view).height()))
                          .arg(r.height());
    }
    return faults;
}

// The products that the simulator plays, as the profiles plug them.
const QList<int> kSimulatedProducts{1, 2, 4, 5, 6, 9, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 0x92C4};

} // namespace

class PageLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        window = new MainWindow();
        Access::holdPoll(*window, true);
        window->resize(1000, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, quorvex::test::msUntilTestDeadline()));
        quorvex::test::keepGlDriversLoaded();
        // A register table loaded, so that its rows stand under their captions on the Csv tab.
        const QString table = QDir::tempPath() + QStringLiteral("/registers.csv");
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Protocol;Device;Register;Address\n"
                   "XUSB;FX3;Firmware major;00\n"
                   "XUSB;FPGA_STATUS;Engineering version;05\n"
                   "XI2C;ADV7619_IO;IO map register;40\n");
        file.close();
        auto* csv = window->findChild<CSVRegister*>();
        QVERIFY(csv);
        csv->setFileChooser([table] { return table; });
        QVERIFY(csv->openCsvFile());
        QCOMPARE(csv->rows().size(), 3);
        // Painting every page at every size would cost most of the test's time: the checks
        // look at geometry only, and the screenshots draw the window for themselves.
        window->setUpdatesEnabled(false);
    }

    void cleanupTestCase()
    {
        GlobalConfig::getInstance().adminMode = false;
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init()
    {
        sim::clear();
        GlobalConfig::getInstance().adminMode = false;
        GlobalConfig::getInstance().preferredDevice.clear();
        Access::poll(*window, false, true);
        QCOMPARE(window->ui->cbxDevice->count(), 0);
    }

    // Every product as user and as administrator, on every tab it shows. Where the firmware
    // decides what a page shows, the versions are those that show the most.
    void pages_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QList<int>>("streamerApp");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<QString>("name");
        for (const bool admin : {false, true}) {
            for (const int product : kSimulatedProducts) {
                const sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
                int major = profile.firmwareMajor;
                int minor = profile.firmwareMinor;
                QList<int> streamerApp{profile.streamerAppVersion[0], profile.streamerAppVersion[1], profile.streamerAppVersion[2]};
                if (product == 14 || product == 15) {
                    major = 1;
                    minor = 53;
                } else if (product == 19 || product == 21 || product == 26 || product == 27) {
                    major = 1;
                    minor = 45;
                }
                const QString name = QStringLiteral("%1%2").arg(admin ? QStringLiteral("admin-") : QString()).arg(product);
                QTest::newRow(qPrintable(name)) << product << major << minor << streamerApp << admin << false << name;
            }
        }
        // Bulk mode puts its count in the device row, beside the administrator's buttons.
        for (const bool admin : {false, true}) {
            for (const int product : {4, 24, 27, 28}) {
                const sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
                const QString name = QStringLiteral("%1%2-bulk").arg(admin ? QStringLiteral("admin-") : QString()).arg(product);
                QTest::newRow(qPrintable(name)) << product << int(profile.firmwareMajor) << int(profile.firmwareMinor)
                                                << QList<int>{profile.streamerAppVersion[0], profile.streamerAppVersion[1], profile.streamerAppVersion[2]}
                                                << admin << true << name;
            }
        }
        // The streaming appliances' older application shows other controls.
        QTest::newRow("19 at s 1.9.53") << 19 << 1 << 45 << QList<int>{1, 9, 53} << false << false << "19-s1.9.53";
        QTest::newRow("26 at s 1.9.53") << 26 << 1 << 45 << QList<int>{1, 9, 53} << false << false << "26-s1.9.53";
        QTest::newRow("admin: 26 at s 1.9.53") << 26 << 1 << 45 << QList<int>{1, 9, 53} << true << false << "admin-26-s1.9.53";
    }

    void pages()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QList<int>, streamerApp);
        QFETCH(bool, admin);
        QFETCH(bool, bulk);
        QFETCH(QString, name);

        GlobalConfig::getInstance().adminMode = admin;
        // What a bulk run shows in the device row (the run itself would update the device).
        window->ui->label_bulkUpdate->setText(QStringLiteral("Bulk update 12/12"));
        window->ui->label_bulkUpdate->setVisible(bulk);
        std::array<uint8_t, 3> s{0, 0, 0};
        for (int i = 0; i < streamerApp.size() && i < 3; ++i)
            s[size_t(i)] = uint8_t(streamerApp[i]);
        quorvex::test::VirtualClock clock; // the switch's 500 ms
        sim::profiles::plugProfile(withVersions(product, major, minor, s));
        Access::poll(*window, false, true);
        // A second poll fills the status panel after the build.
        Access::poll(*window);
        QVERIFY(current()->bootedProperly);
        Ui_MainWindow* ui = window->ui;
        QVERIFY(ui->tabWidget->isTabVisible(0));
        QCOMPARE(ui->tabWidget->isTabVisible(4), admin);

        // Every page at every size is looked at before the verdict, so one run names all faults.
        QStringList faults;
        for (const QSize size : {QSize(1000, 800), QSize(1920, 1080)}) {
            window->resize(size);
            QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, quorvex::test::msUntilTestDeadline() / 3);
            settleLayout();
            for (int tab = 0; tab < ui->tabWidget->count(); ++tab) {
                if (!ui->tabWidget->isTabVisible(tab))
                    continue;
                ui->tabWidget->setCurrentIndex(tab);
                settleLayout();
                const QString where = QStringLiteral("%1x%2 %3: ").arg(size.width()).arg(size.height()).arg(ui->tabWidget->tabText(tab));
                for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
                    if (group->isVisible() && group->height() < group->minimumSizeHint().height())
                        faults << where + QStringLiteral("%1 %2 high, needs %3")
                                              .arg(group->objectName())
                                              .arg(group->height())
                                              .arg(group->minimumSizeHint().height());
                }
                for (const QString& fault : unreadable(window->centralWidget()) + outOfReach(window)
                         + farFromTheirValues(window, window->centralWidget()) + scalesThatMislead(window->centralWidget())
                         + pageButtonsOutOfSight(window)
                         + captionsOffTheirColumns(window) + sideColumnCut(window) + wrappingTallerThanRows(window->centralWidget()))
                    faults << where + fault;
                // Pictures of the first size, where room is short; the full-HD window only
                // has to pass the same checks.
                if (size == QSize(1000, 800)) {
                    // The page build restores what it found on the central widget: updates
                    // held there since, which the window's own setting does not lift.
                    window->setUpdatesEnabled(true);
                    window->centralWidget()->setUpdatesEnabled(true);
                    const QString path = saveScreenshot(window, QStringLiteral("pages-%1-tab%2").arg(name).arg(tab));
                    window->setUpdatesEnabled(false);
                    QVERIFY(QFileInfo(path).size() > 0);
                }
            }
        }
        window->resize(1000, 800);
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(1000, 800), quorvex::test::msUntilTestDeadline() / 3);
        ui->tabWidget->setCurrentIndex(0);
        ui->label_bulkUpdate->hide();
        faults.removeDuplicates();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
    }

private:
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<PageLayoutTest>(argc, argv);
}

#include "tst_pagelayout.moc"
