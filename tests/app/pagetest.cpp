/*
 * Drives the main window against simulated devices and turns what happens into text that tests can
 * compare. A device is either made current directly, with a chosen controller version, or plugged
 * in and found by a poll that builds its pages. The simulator logs each report the device
 * receives, and the decoder turns the log into lines. Message boxes are answered from a timer
 * meanwhile, because a modal box would otherwise block the test. PageTest ties this together with
 * one window for the whole run.
 */
#include "pagetest.h"

#include "app/scrollingpages.h"
#include "sim/profiles.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <hidapi/hidapi.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace quorvex::test {

BoxAnswerer::BoxAnswerer()
{
    // A modal box runs its own event loop inside the slot that opened it, and this timer keeps
    // firing there, which is how the box gets answered while the test waits.
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer_.start();
}

void BoxAnswerer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    ShownBox shown;
    switch (box->icon()) {
    case QMessageBox::Critical:
        shown.kind = QStringLiteral("critical");
        break;
    case QMessageBox::Information:
        shown.kind = QStringLiteral("information");
        break;
    case QMessageBox::Warning:
        shown.kind = QStringLiteral("warning");
        break;
    case QMessageBox::Question:
        shown.kind = QStringLiteral("question");
        break;
    default:
        shown.kind = box->iconPixmap().isNull() ? QStringLiteral("plain") : QStringLiteral("about");
        break;
    }
    shown.title = box->windowTitle();
    shown.text = box->text();
    // This is the object name Qt gives the box's text label; if it is not found, textSelectable
    // stays false.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        shown.textSelectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
    // Recorded before the click, since the click closes the box and lets the waiting slot go on.
    shown_.append(shown);
    const QList<QAbstractButton*> buttons = box->buttons();
    if (buttons.isEmpty())
        box->reject();
    else
        buttons.first()->click();
}

QList<ShownBox> BoxAnswerer::takeBoxes() { return std::exchange(shown_, {}); }

QStringList BoxAnswerer::take()
{
    QStringList lines;
    for (const ShownBox& box : takeBoxes())
        lines << box.line();
    return lines;
}

namespace {

// Matches the simulated device to its enumeration entry by path and gives null when no entry has
// it. The list is freed only after the loop, as the host object is built from one of its entries.
std::shared_ptr<QUORVEXDevice> hostFor(int simDevice)
{
    std::shared_ptr<QUORVEXDevice> device;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next)
        if (sim::path(simDevice) == info->path)
            device = std::make_shared<QUORVEXDevice>(QUORVEXDeviceInfo(*info));
    hid_free_enumeration(list);
    return device;
}

QString hexByte(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

// A report with command 08 and arguments F0 01 becomes "F0 := 01".
QString decode(const std::vector<uint8_t>& report)
{
    // report id, sequence, command, length, arguments
    if (report.size() < 4)
        return QStringLiteral("short report");
    const uint8_t command = report[2];
    const uint8_t length = report[3];
    const uint8_t* a = report.data() + 4;
    switch (command) {
    case 0x08:
        return QStringLiteral("%1 := %2").arg(hexByte(a[0]), hexByte(a[1]));
    case 0x09:
        return QStringLiteral("read %1").arg(hexByte(a[0]));
    case 0x0A: {
        // The text follows four argument bytes, so a length of 11 holds the seven characters of
        // "<SAVE>" and its carriage return, which is spelled out to stay visible in a comparison.
        QString text = QString::fromLatin1(reinterpret_cast<const char*>(a + 4), length - 4);
        text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
        return QStringLiteral("uart ") + text;
    }
    case 0x11: {
        const int n = length - 4;
        const uint8_t* d = a + 4;
        QString name;
        // The characters are 16-bit units, low byte first, starting at the third byte; an odd byte
        // at the end is ignored.
        for (int i = 2; i + 1 < n; i += 2)
            name += QChar(char16_t(d[i] | (d[i + 1] << 8)));
        return QStringLiteral("name[%1] %2").arg(d[0]).arg(name);
    }
    case 0x00: {
        QStringList bytes;
        for (int i = 2; i < length; ++i)
            bytes << hexByte(a[i]);
        return QStringLiteral("i2c %1 %2 := %3").arg(hexByte(a[0]), hexByte(a[1]), bytes.join(QLatin1Char(' ')));
    }
    case 0x03:
        return QStringLiteral("flash read");
    default:
        break;
    }
    QStringList bytes;
    // An unknown command is shown raw from its command byte on, bounded by both the stated length
    // and the bytes that are there.
    for (size_t i = 2; i < report.size() && i < size_t(4 + length); ++i)
        bytes << hexByte(report[i]);
    return bytes.join(QLatin1Char(' '));
}

} // namespace

SimDevice makeCurrent(MainWindow& window, const sim::DeviceDescription& desc, int major, int minor)
{
    sim::clear();
    SimDevice d;
    d.sim = sim::plug(desc);
    d.host = hostFor(d.sim);
    {
        // Both parts of the version change under one lock, so a reader that takes it cannot see
        // half of the pair.
        std::lock_guard lock(d.host->infoMutex);
        d.host->usbCtrlVersionMajor = major;
        d.host->usbCtrlVersionMinor = minor;
    }
    QUORVEXDeviceManager::getInstance()->setCurrentDevice(d.host);
    window.shownProductId = desc.productId;
    // The pages are this device's, as after their rebuild: the slots write to it.
    window.pagesDevice = d.host;
    // What a page rebuild for a device does around the product's own part: the controls
    // enabled, the configuration and audio tabs shown; and the Admin tab usable, as in the
    // administrator mode.
    QMetaObject::invokeMethod(&window, "EnableControl", Qt::DirectConnection, Q_ARG(bool, true));
    window.ui->tabWidget->setTabVisible(1, true);
    window.ui->tabWidget->setTabVisible(2, true);
    window.ui->tabWidget->setTabEnabled(4, true);
    // Cleared last, so that nothing the set-up above sent counts as the test's own traffic.
    sim::clearCommandLog(d.sim);
    return d;
}

SimDevice makeCurrent(MainWindow& window, uint16_t productId, int major, int minor)
{
    sim::DeviceDescription desc;
    desc.productId = productId;
    return makeCurrent(window, desc, major, minor);
}

void clearCurrent() { QUORVEXDeviceManager::getInstance()->setCurrentDevice(nullptr); }

void showWholePages(MainWindow& window)
{
    for (QWidget* page : {window.ui->tabConfig, window.ui->tabAudio})
        for (QWidget* part : {tabPageContent(page), tabPageButtons(page)})
            for (QWidget* w : part ? part->findChildren<QWidget*>() : QList<QWidget*>())
                if (!w->isWindow())
                    w->show();
}

QStringList commands(int simDevice)
{
    QStringList lines;
    for (const auto& report : sim::commandLog(simDevice))
        lines << decode(report);
    return lines;
}

QStringList writes(int simDevice)
{
    QStringList lines = commands(simDevice);
    // Only lines that begin with "read " go; "flash read" stays in the result.
    lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("read ")); });
    return lines;
}

int plugAndBuildPages(MainWindow& window, uint16_t productId, const std::function<void(int)>& setUp)
{
    sim::clear();
    clearCurrent();
    // An empty bus first, so that the device is new to the list whatever was there before.
    MainWindowTestAccess::poll(window, true);
    const int device = sim::profiles::plugProduct(productId);
    if (setUp)
        setUp(device);
    // This second poll is the one that meets the device, after setUp has put its registers in
    // place.
    MainWindowTestAccess::poll(window, true);
    return device;
}

MainWindow* openWindow()
{
    QDir().mkpath(QDir::tempPath() + QStringLiteral("/QUORVEX"));
    auto* window = new MainWindow();
    // Held before the window is shown, so that no timed poll changes the device while it comes up.
    MainWindowTestAccess::holdPoll(*window);
    if (!showAtFirstSize(window)) {
        delete window;
        return nullptr;
    }
    return window;
}

void PageTest::initTestCase()
{
    window = openWindow();
    QVERIFY(window);
    ui = window->ui;
    boxes = new BoxAnswerer();
}

void PageTest::cleanupTestCase()
{
    // The current device is dropped while the window still exists, and the simulated bus is
    // emptied after the window is gone.
    clearCurrent();
    delete boxes;
    delete window;
    sim::clear();
}

} // namespace quorvex::test
