// The pages of the USB host switch, the cameras, the presentation mixers and the streaming
// appliances as a user sees them, at the window's first size and taller: screenshots are left
// in the build folder for people to look at, and no visible group may be squeezed below the
// height it needs.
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
#include "update/quorvexdevicemanager.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <array>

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
            if (!text.isEmpty() && !Qt::mightBeRichText(text) && w->width() < w->sizeHint().width())
                faults << QStringLiteral("%1 cuts its text \"%2\" (%3 of %4 wide)")
                              .arg(nameOf(w), text)
                              .arg(w->width())
                              .arg(w->sizeHint().width());
        }
    }
    return faults;
}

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
        QVERIFY(QTest::qWaitForWindowExposed(window));
        quorvex::test::keepGlDriversLoaded();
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

    // The pages as a user sees them, at the window's first size and taller: nothing on the
    // shown page or in the column beside it is squeezed, lies over its neighbour or cuts its
    // text. The switch's column (two information groups, three mode groups and the restore
    // button) and the larger pages (Admin, the audio page of the mixers) need more than the
    // first size leaves: they scroll there, their groups whole.
    void pages_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QList<int>>("streamerApp");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<QString>("name");
        const QList<int> userTabs{0, 1, 2};
        const QList<int> adminTabs{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("switch") << 28 << 2 << 5 << QList<int>{} << false << QList<int>{0} << "switch";
        QTest::newRow("RAZEL") << 30 << 1 << 13 << QList<int>{} << false << QList<int>{0} << "razel";
        QTest::newRow("OSKELT") << 32 << 1 << 13 << QList<int>{} << false << QList<int>{0} << "oskelt";
        QTest::newRow("LUMBRA 14 at 1.53") << 14 << 1 << 53 << QList<int>{} << false << QList<int>{0, 1} << "lumbra14-1.53";
        QTest::newRow("LUMBRA 15 at 1.53") << 15 << 1 << 53 << QList<int>{} << false << userTabs << "lumbra15-1.53";
        QTest::newRow("MORGALT 19 at s 1.9.53") << 19 << 1 << 45 << QList<int>{1, 9, 53} << false << userTabs << "morgalt19-s1.9.53";
        QTest::newRow("MORGALT 26 at s 1.9.53") << 26 << 1 << 45 << QList<int>{1, 9, 53} << false << userTabs << "morgalt26-s1.9.53";
        QTest::newRow("PRAVON 27 at s 1.10.8") << 27 << 1 << 45 << QList<int>{1, 10, 8} << false << userTabs << "pravon27-s1.10.8";
        QTest::newRow("admin: switch") << 28 << 2 << 5 << QList<int>{} << true << QList<int>{0, 4, 5, 6} << "admin-switch";
        QTest::newRow("admin: LUMBRA 15") << 15 << 1 << 53 << QList<int>{} << true << QList<int>{0, 1, 2, 4, 5, 6} << "admin-lumbra15";
        QTest::newRow("admin: MORGALT 26") << 26 << 1 << 45 << QList<int>{1, 9, 53} << true << adminTabs << "admin-morgalt26";
        QTest::newRow("admin: OSKELT") << 32 << 1 << 13 << QList<int>{} << true << QList<int>{0, 3, 4, 5, 6} << "admin-oskelt";
    }

    void pages()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QList<int>, streamerApp);
        QFETCH(bool, admin);
        QFETCH(QList<int>, tabs);
        QFETCH(QString, name);

        GlobalConfig::getInstance().adminMode = admin;
        std::array<uint8_t, 3> s{1, 10, 8};
        for (int i = 0; i < streamerApp.size() && i < 3; ++i)
            s[size_t(i)] = uint8_t(streamerApp[i]);
        quorvex::test::VirtualClock clock; // the switch's 500 ms
        sim::profiles::plugProfile(withVersions(product, major, minor, s));
        Access::poll(*window, false, true);
        // A second poll fills the status panel after the build.
        Access::poll(*window);
        QVERIFY(current()->bootedProperly);
        Ui_MainWindow* ui = window->ui;

        // Every page at every size is looked at before the verdict, so one run names all faults.
        QStringList faults;
        for (const QSize size : {QSize(1000, 800), QSize(1000, 920)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            for (int tab : tabs) {
                QVERIFY(ui->tabWidget->isTabVisible(tab));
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
                for (QWidget* root : {static_cast<QWidget*>(ui->tabWidget), window->findChild<QWidget*>(QStringLiteral("sideColumnArea"))})
                    for (const QString& fault : unreadable(root))
                        faults << where + fault;
                const QString path = saveScreenshot(window, QStringLiteral("pages-%1-%2x%3-tab%4")
                                                                .arg(name)
                                                                .arg(size.width())
                                                                .arg(size.height())
                                                                .arg(tab));
                QVERIFY(QFileInfo(path).size() > 0);
            }
        }
        window->resize(1000, 800);
        QTRY_COMPARE(window->size(), QSize(1000, 800));
        ui->tabWidget->setCurrentIndex(0);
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
