// Text from outside the program shown by the window: file names, device strings, package
// values, release notes, questions of the device and update layers. Each is fed markup whose
// <img> names a file, and must reach its widget as the literal text, with that file never
// opened. The file is a FIFO (a widget that opens it would block for good, so a guard thread
// holds the other end and counts every open) or a plain file watched by inotify.
//
// The window runs in this process with its poll held; Qt Test writes its report to a file.
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QUrl>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim = quorvex::sim;

class MainWindowTestAccess {
public:
    static void poll(MainWindow& w) { w.FindDevices(false, true); }
    static void holdPoll(MainWindow& w, bool held)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
    static void playFrame(MainWindow& w, const QString& path) { w.playFrameInternal(path); }
    static bool confirmUpdate(MainWindow& w, int productId) { return w.confirmUpdate(productId); }
};

using Access = MainWindowTestAccess;
// The text a widget must hold and the text it holds.
struct Shown {
    QString expected;
    QString actual;
};
// Feeds the markup through one door and reads what its widget holds.
using Door = std::function<Shown(MainWindow& window, const QString& markup)>;
Q_DECLARE_METATYPE(Door)

namespace {

using quorvex::test::whenShown;

// Counts the readers that open a FIFO. Each open by a reader lets the blocked writer's open
// return; the writer closes at once, so the reader sees an empty file and goes on.
class FifoGuard {
public:
    explicit FifoGuard(QByteArray path) : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::open(path_.constData(), O_WRONLY | O_CLOEXEC);
                if (stopping_) {
                    if (fd >= 0)
                        ::close(fd);
                    return;
                }
                if (fd >= 0) {
                    ++opens_;
                    ::close(fd);
                }
            }
        });
    }
    ~FifoGuard()
    {
        stopping_ = true;
        // Our own reader releases the writer's open.
        const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0)
            ::close(fd);
    }
    int opens() const { return opens_; }

private:
    QByteArray path_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> opens_{0};
    std::thread thread_;
};

// Counts the opens and reads of a plain file.
class FileWatch {
public:
    explicit FileWatch(const QByteArray& path)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, path.constData(), IN_OPEN | IN_ACCESS);
    }
    ~FileWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    int events()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return events_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++events_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
    int events_ = 0;
};

// The markup as an attacker writes it: the path with every "/" encoded, so that it also fits
// into a file name.
QString imageMarkup(const QString& path)
{
    return QStringLiteral("<img src=file:%1>").arg(QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

// Plugs one simulated device with these strings and builds its pages.
void plugWith(MainWindow& window, const QString& productString, const QString& serial)
{
    sim::DeviceDescription description;
    description.productId = 4;
    description.productString = productString.toStdWString();
    description.serialNumber = serial.toStdWString();
    sim::plug(description);
    Access::poll(window);
}

// What a rich-text tooltip shows, read without letting it load anything of the document's.
QString shownText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// The status line once it shows anything, drawn.
QString statusLine(MainWindow& window)
{
    QLabel* label = window.ui->lblStatus;
    (void)QTest::qWaitFor([label] { return !label->text().isEmpty(); }, quorvex::test::msUntilTestDeadline());
    label->grab();
    return label->text();
}

} // namespace

class OutsideTextTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(QDir::tempPath() + QStringLiteral("/QUORVEX")));
        folder = QDir::tempPath() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(folder));
        fifoPath = folder + QStringLiteral("/pipe");
        filePath = folder + QStringLiteral("/counter.png");
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
        QFile file(filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();

        window = new MainWindow();
        Access::holdPoll(*window, true);
        QVERIFY(quorvex::test::showAtFirstSize(window));
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init() { window->ui->lblStatus->clear(); }

    void cleanup()
    {
        QToolTip::hideText();
        GlobalConfig::getInstance().preferredDevice.clear();
        sim::clear();
        Access::poll(*window);
    }

    void markupStaysText_data()
    {
        QTest::addColumn<Door>("door");
        QTest::addColumn<bool>("fifo");

        const QList<std::pair<const char*, Door>> doors = {
            {"status line: frame file name",
             [](MainWindow& w, const QString& markup) {
                 const QString path = QDir::tempPath() + QLatin1Char('/') + markup;
                 Access::playFrame(w, path);
                 return Shown{path + QStringLiteral(": Frame file cannot be read."), statusLine(w)};
             }},
            {"status line: application file name from a package",
             [](MainWindow& w, const QString& markup) {
                 QUORVEXDevice device{QUORVEXDeviceInfo()};
                 QUORVEXDevice::ApplicationFiles files;
                 files.streamerAppName = markup;
                 files.streamerApp = QByteArray("app");
                 device.ProgramApplicationFiles(files);
                 return Shown{QStringLiteral("Application programming failed: unsafe file name \"%1\" in the package").arg(markup),
                              statusLine(w)};
             }},
            {"preferred-device label: USB product string",
             [](MainWindow& w, const QString& markup) {
                 plugWith(w, markup, QString());
                 w.ui->btnPreferedDevice->click();
                 w.ui->lblPreferedDevice->grab();
                 return Shown{markup, w.ui->lblPreferedDevice->text()};
             }},
            {"device list tooltip: USB serial number",
             [](MainWindow& w, const QString& markup) {
                 plugWith(w, QString(), markup);
                 auto* model = qobject_cast<QStandardItemModel*>(w.ui->cbxDevice->model());
                 const QString tip = model && model->rowCount() == 1 ? model->item(0)->toolTip() : QString();
                 QToolTip::showText(w.ui->cbxDevice->mapToGlobal(QPoint(5, 5)), tip, w.ui->cbxDevice);
                 QCoreApplication::processEvents();
                 return Shown{QStringLiteral("Serial number: ") + markup, shownText(tip)};
             }},
            {"question of the device layer",
             [](MainWindow&, const QString& markup) {
                 QString text;
                 whenShown<QMessageBox>([&text](QMessageBox* box) {
                     if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                         text = label->text();
                     box->grab();
                     box->button(QMessageBox::Ok)->click();
                 });
                 GlobalConfig::getInstance().getMessageBox(QStringLiteral("Confirm device"), markup, true, {});
                 return Shown{markup, text};
             }},
            {"release notes of an offered update",
             [](MainWindow& w, const QString& markup) {
                 const QString notes = getDeviceDownloadSavePath(4) + QStringLiteral("/ReleaseNotes.txt");
                 QDir().mkpath(QFileInfo(notes).absolutePath());
                 QFile file(notes);
                 if (file.open(QIODevice::WriteOnly))
                     file.write(markup.toUtf8());
                 file.close();
                 QString text;
                 whenShown<QMessageBox>([&text](QMessageBox* box) {
                     // The details opened as a user opens them.
                     for (QAbstractButton* button : box->buttons()) {
                         if (box->buttonRole(button) == QMessageBox::ActionRole)
                             button->click();
                     }
                     if (auto* details = box->findChild<QTextEdit*>())
                         text = details->toPlainText();
                     box->grab();
                     box->button(QMessageBox::No)->click();
                 });
                 Access::confirmUpdate(w, 4);
                 QFile::remove(notes);
                 return Shown{markup, text};
             }},
        };
        for (const auto& [name, door] : doors) {
            QTest::addRow("%s, pipe", name) << door << true;
            QTest::addRow("%s, file", name) << door << false;
        }
    }

    void markupStaysText()
    {
        QFETCH(Door, door);
        QFETCH(bool, fifo);
        const QString markup = imageMarkup(fifo ? fifoPath : filePath);

        FileWatch watch(QFile::encodeName(filePath));
        QVERIFY(watch.valid());
        Shown shown;
        int fifoOpens = 0;
        {
            FifoGuard guard(QFile::encodeName(fifoPath));
            shown = door(*window, markup);
            // Whatever the widgets do with the text, they have done it once drawn.
            window->grab();
            QCoreApplication::processEvents();
            fifoOpens = guard.opens();
        }
        QCOMPARE(shown.actual, shown.expected);
        QCOMPARE(fifoOpens, 0);
        QCOMPARE(watch.events(), 0);
    }

    // The labels that show what devices, files and servers say keep it as plain text, checked
    // once a device with markup for a serial number has filled its page: a label left to guess
    // takes such text for markup (and an <img> in it for a file to read).
    void outsideLabelsArePlainText_data()
    {
        QTest::addColumn<QString>("label");
        for (const char* name :
             {"lblStatus", "lblPreferedDevice", "lblSerialNumValue", "lblHwVerValue", "lblUniqueIdentifierValue", "lblAppVersion"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void outsideLabelsArePlainText()
    {
        QFETCH(QString, label);
        const QByteArray serial = "<b>S7</b>";
        const int device = sim::profiles::plugProduct(24);
        for (int i = 0; i < 10; ++i)
            sim::setRegister(device, uint8_t(0xCF + i), i < serial.size() ? uint8_t(serial[i]) : 0);
        Access::poll(*window);
        window->grab();
        QCOMPARE(window->ui->lblSerialNumValue->text(), QString::fromLatin1(serial));

        auto* shown = window->findChild<QLabel*>(label);
        QVERIFY(shown);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
    }

private:
    MainWindow* window = nullptr;
    QString folder;
    QString fifoPath;
    QString filePath;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<OutsideTextTest>(argc, argv);
}

#include "tst_outsidetext.moc"
