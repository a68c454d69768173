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

#include <QFileInfo>
#include <QGroupBox>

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
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init()
    {
        sim::clear();
        GlobalConfig::getInstance().preferredDevice.clear();
        Access::poll(*window, false, true);
        QCOMPARE(window->ui->cbxDevice->count(), 0);
    }

    // The pages as a user sees them, at the window's first size and taller: no visible group is
    // squeezed below the height it needs. The switch's column (two information groups, three
    // mode groups and the restore button) is taller than the first size leaves beside the tabs:
    // it scrolls there, its groups whole.
    void pages_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QList<int>>("streamerApp");
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<QString>("name");
        QTest::newRow("switch") << 28 << 2 << 5 << QList<int>{} << QList<int>{0} << "switch";
        QTest::newRow("RAZEL") << 30 << 1 << 13 << QList<int>{} << QList<int>{0} << "razel";
        QTest::newRow("OSKELT") << 32 << 1 << 13 << QList<int>{} << QList<int>{0} << "oskelt";
        QTest::newRow("LUMBRA 15 at 1.53") << 15 << 1 << 53 << QList<int>{} << QList<int>{0, 1, 2} << "lumbra15-1.53";
        QTest::newRow("MORGALT 26 at s 1.9.53") << 26 << 1 << 45 << QList<int>{1, 9, 53} << QList<int>{0, 1, 2} << "morgalt26-s1.9.53";
        QTest::newRow("PRAVON 27 at s 1.10.8") << 27 << 1 << 45 << QList<int>{1, 10, 8} << QList<int>{0, 1, 2} << "pravon27-s1.10.8";
    }

    void pages()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QList<int>, streamerApp);
        QFETCH(QList<int>, tabs);
        QFETCH(QString, name);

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

        for (const QSize size : {QSize(1000, 800), QSize(1000, 920)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            for (int tab : tabs) {
                QVERIFY(ui->tabWidget->isTabVisible(tab));
                ui->tabWidget->setCurrentIndex(tab);
                settleLayout();
                QStringList squeezed;
                for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
                    if (group->isVisible() && group->height() < group->minimumSizeHint().height())
                        squeezed << QStringLiteral("%1 %2 high, needs %3")
                                        .arg(group->objectName())
                                        .arg(group->height())
                                        .arg(group->minimumSizeHint().height());
                }
                const QString path = saveScreenshot(window, QStringLiteral("pages-%1-%2x%3-tab%4")
                                                                .arg(name)
                                                                .arg(size.width())
                                                                .arg(size.height())
                                                                .arg(tab));
                QVERIFY(QFileInfo(path).size() > 0);
                QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(QStringLiteral("; "))));
            }
        }
        window->resize(1000, 800);
        QTRY_COMPARE(window->size(), QSize(1000, 800));
        ui->tabWidget->setCurrentIndex(0);
    }

private:
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<PageLayoutTest>(argc, argv);
}

#include "tst_pagelayout.moc"
