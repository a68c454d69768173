#pragma once
// The window's pages against simulated devices, in this process: a window shown at its first
// size with the device poll held, a simulated device made current as the poll would, the message
// boxes the slots show (recorded and answered), and what the device received, decoded into
// readable lines ("F0 := 01", "uart <SAVE>\r", "i2c DE 00 := 89", "name[56] ...").
// The window sends the process's output into its log: main runs the test with runWindowTest
// (windowtest.h), which writes the report to a file and copies it to the real output.
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/quorvexdevice.h"
#include "sim/simulator.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class MainWindowTestAccess {
public:
    // The user's own hold of the poll: nothing but the test changes the current device.
    static void holdPoll(MainWindow& w)
    {
        w.pollPause.set(PollPauseReason::User, true);
        w.applyPollPause();
    }
    static bool pollHeld(const MainWindow& w) { return w.pollPause.holds(PollPauseReason::User); }
    // One device poll, as the poll timer runs it (with a rescan: the list is rebuilt).
    static void poll(MainWindow& w, bool rescan) { w.FindDevices(false, rescan); }
    static void rebuildPages(MainWindow& w) { w.ManageTabs(); }
    static void clearStatus(MainWindow& w) { w.ShowIcon(0); }
};

namespace quorvex::test {

// What a message box said: "title|text", with the kind of box in front for the boxes whose
// kind matters ("critical", "information", "warning", "about": an about box has no icon of its
// own but the window's; "plain": no icon).
struct ShownBox {
    QString kind;
    QString title;
    QString text;
    bool textSelectable = false;
    QString line() const { return kind + QLatin1Char('|') + title + QLatin1Char('|') + text; }
};

// Answers every message box that becomes the active modal widget with its first button and
// records it.
class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    BoxAnswerer();
    // The boxes shown since the last call, as lines.
    QStringList take();
    QList<ShownBox> takeBoxes();

private:
    void poll();
    QTimer timer_;
    QList<ShownBox> shown_;
};

struct SimDevice {
    int sim = 0;
    std::shared_ptr<QUORVEXDevice> host;
};

// Plugs a simulated device (alone on the bus), builds the host's object for it as discovery
// does, gives it the USB-controller version major.minor (a negative part: never read) and makes
// it the current device of the window, whose shown product becomes its product id and whose
// pages become the device's. The device's command log starts empty.
SimDevice makeCurrent(MainWindow& window, const sim::DeviceDescription& desc, int major, int minor);
SimDevice makeCurrent(MainWindow& window, uint16_t productId, int major = 1, int minor = 50);
// No current device.
void clearCurrent();
// Every control of the configuration and audio tabs shown, as if a page set had shown them all
// (a rebuild hides them all first).
void showWholePages(MainWindow& window);

// The device's command log decoded, one line per command. Register reads are left out of
// writes() and kept in commands().
QStringList commands(int sim);
QStringList writes(int sim);

// The road a user's device takes: the bus holds only this simulated product, as its profile
// describes it; a poll finds it, makes it current and builds its pages through its page set.
// Returns the simulator's id of the device.
// setUp runs on the plugged device before the poll sees it.
int plugAndBuildPages(MainWindow& window, uint16_t productId, const std::function<void(int)>& setUp = nullptr);

// A fresh window at 1000 by 800, shown, with the poll held; null when it could not be shown.
MainWindow* openWindow();

// What every test of one page shares: one window (openWindow) and a box answerer for the whole
// run, closed at its end with no device left current.
class PageTest : public QObject {
    Q_OBJECT

protected:
    MainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
    BoxAnswerer* boxes = nullptr;

private slots:
    void initTestCase();
    void cleanupTestCase();
};

} // namespace quorvex::test
