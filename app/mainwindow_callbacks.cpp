// How work on any thread reaches the user: the window's GlobalConfig callbacks, the other
// entry points for worker threads, and the window's event filter.
//
// Whatever touches a widget runs on the GUI thread. A caller elsewhere posts the work to the
// application object and goes on, or posts it and waits for the user's answer.
#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QTextCursor>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// One question a worker waits on. The worker, the task that asks on the GUI thread and the quit
// path share it, and the first answer wins: the quit path may answer "cancel" before the task
// has run, and the task must then neither ask nor answer again.
template <typename T>
class Answer {
public:
    std::future<T> future() { return promise_.get_future(); }
    bool answered() const
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    void set(T value)
    {
        std::lock_guard lock(mutex_);
        if (done_)
            return;
        done_ = true;
        promise_.set_value(std::move(value));
    }

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    std::promise<T> promise_;
};

// Every question a worker waits on, each with the way to answer it "cancel".
class WaitingQuestions {
public:
    // 0 when the application is quitting: nobody will answer, the caller cancels at once.
    uint64_t add(std::function<void()> cancel)
    {
        std::lock_guard lock(mutex_);
        if (quitting_)
            return 0;
        const uint64_t id = ++lastId_;
        cancels_.emplace(id, std::move(cancel));
        return id;
    }
    void remove(uint64_t id)
    {
        std::lock_guard lock(mutex_);
        cancels_.erase(id);
    }
    bool quitting() const
    {
        std::lock_guard lock(mutex_);
        return quitting_;
    }
    void cancelAll()
    {
        std::unordered_map<uint64_t, std::function<void()>> cancels;
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
            cancels.swap(cancels_);
        }
        for (auto& [id, cancel] : cancels)
            cancel();
    }

private:
    mutable std::mutex mutex_;
    bool quitting_ = false;
    uint64_t lastId_ = 0;
    std::unordered_map<uint64_t, std::function<void()>> cancels_;
};

WaitingQuestions& waitingQuestions()
{
    static WaitingQuestions questions;
    return questions;
}

bool onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Hands a task to the GUI thread: run at once when already there, else queued.
void post(std::function<void()> task)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::AutoConnection);
}

// Asks on the GUI thread and returns the answer. On the GUI thread the dialog runs inside this
// call; on any other thread the caller blocks until the user has answered, or until the
// application quits, which answers cancelAnswer. The task owns copies of everything it uses,
// so a worker answered "cancel" may return while the task is still queued.
template <typename T>
T askAndWait(std::function<T()> ask, T cancelAnswer)
{
    if (!QCoreApplication::instance() || waitingQuestions().quitting())
        return cancelAnswer;
    if (onGuiThread())
        return ask();

    auto answer = std::make_shared<Answer<T>>();
    std::future<T> future = answer->future();
    const uint64_t id = waitingQuestions().add([answer, cancelAnswer] { answer->set(cancelAnswer); });
    if (id == 0)
        return cancelAnswer;
    post([answer, ask = std::move(ask)] {
        if (!answer->answered())
            answer->set(ask());
    });
    T value = future.get();
    waitingQuestions().remove(id);
    return value;
}

QWidget* dialogParent()
{
    return MainWindow::s_instance.load();
}

// The pictures side by side above a large centred text, the buttons below.
void addPictureStrip(QMessageBox& box, const QList<QString>& imagePaths)
{
    QList<QPixmap> pictures;
    int width = 0;
    int height = 0;
    for (const QString& path : imagePaths) {
        if (path.isEmpty())
            continue;
        QPixmap picture(path);
        if (picture.isNull())
            continue;
        width += picture.width();
        height = std::max(height, picture.height());
        pictures.append(picture);
    }
    if (!pictures.isEmpty()) {
        constexpr int kGap = 15;
        QImage strip(width + kGap * (pictures.size() - 1), height, QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        QPainter painter(&strip);
        int x = 0;
        for (const QPixmap& picture : pictures) {
            painter.drawPixmap(x, 0, picture);
            x += picture.width() + kGap;
        }
        painter.end();
        box.setIconPixmap(QPixmap::fromImage(strip).scaledToHeight(300, Qt::FastTransformation));
    }

    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* iconLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    auto* textLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* buttons = box.findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"));
    if (!grid || !iconLabel || !textLabel || !buttons)
        return;
    grid->removeWidget(iconLabel);
    grid->removeWidget(textLabel);
    grid->removeWidget(buttons);
    QFont font = textLabel->font();
    font.setPointSize(18);
    textLabel->setFont(font);
    grid->addWidget(iconLabel, 0, 0);
    grid->addWidget(textLabel, 1, 0, 3, 1, Qt::AlignHCenter);
    grid->addWidget(buttons, 4, 0, Qt::AlignHCenter);
}

} // namespace

void MainWindow::cancelWaitingDialogs()
{
    waitingQuestions().cancelAll();
}

void MainWindow::setProgressBar(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    MainWindow* window = s_instance;
    if (!window)
        return;
    emit window->progressBarValue(percent);
}

void MainWindow::takeProgressValue(int percent)
{
    newestProgress = percent;
    if (onGuiThread()) {
        showNewestProgress();
        return;
    }
    if (progressShowQueued.exchange(true))
        return; // the task already on its way shows this value too
    post([] {
        if (MainWindow* w = s_instance)
            w->showNewestProgress();
    });
}

void MainWindow::showNewestProgress()
{
    // Cleared before the value is read: a value stored after this read queues a task of its own.
    progressShowQueued = false;
    QProgressBar* bar = ui->progressBar;
    // QProgressBar::setValue would repaint at once, composing the whole window; the bar is
    // painted with the window's next paint instead, which a waiting device command's event pump
    // also runs.
    const bool updates = bar->updatesEnabled();
    bar->setUpdatesEnabled(false);
    bar->setValue(newestProgress);
    bar->setUpdatesEnabled(updates);
    bar->update();
}

void MainWindow::setStatus(QString text, QString iconPath)
{
    if (MainWindow* window = s_instance)
        window->_setStatus(std::move(text), std::move(iconPath));
}

QString MainWindow::guiGetTextDialog(const QString& title, const QString& label)
{
    return askAndWait<QString>(
        [title, label] {
            return QInputDialog::getText(dialogParent(), title, label, QLineEdit::Normal, QString());
        },
        QString());
}

QString MainWindow::guiGetItemDialog(const QString& title, const QString& label, const QList<QString>& items, bool* ok)
{
    // The flag is written here, on the caller's thread, never by the task: a caller answered
    // "cancel" at quit has returned, and its flag with it.
    const auto [text, accepted] = askAndWait<std::pair<QString, bool>>(
        [title, label, items] {
            bool chosen = false;
            QString item = QInputDialog::getItem(dialogParent(), title, label, items, 0, false, &chosen);
            return std::make_pair(item, chosen);
        },
        std::make_pair(QString(), false));
    if (ok)
        *ok = accepted;
    return text;
}

QString MainWindow::guiGetFileDialog(const QString& title, const QString& filter)
{
    return askAndWait<QString>(
        [title, filter] { return QFileDialog::getOpenFileName(dialogParent(), title, QString(), filter); }, QString());
}

bool MainWindow::guiMessageBox(const QString& title, const QString& text, bool okOnly, QList<QString> imagePaths)
{
    return askAndWait<bool>(
        [title, text, okOnly, imagePaths] {
            QMessageBox box;
            box.setWindowTitle(title);
            // The device and update layers ask in plain sentences that may name a product or a
            // file: never read as markup.
            box.setTextFormat(Qt::PlainText);
            box.setText(text);
            box.setStandardButtons(okOnly ? QMessageBox::Ok : (QMessageBox::Yes | QMessageBox::No));
            if (!imagePaths.isEmpty())
                addPictureStrip(box, imagePaths);
            box.exec();
            QAbstractButton* clicked = box.clickedButton();
            return clicked == box.button(okOnly ? QMessageBox::Ok : QMessageBox::Yes);
        },
        false);
}

void MainWindow::guiSetLogCursorToEnd()
{
    post([] {
        MainWindow* window = s_instance;
        if (!window)
            return;
        QTextCursor cursor = window->ui->txtLog->textCursor();
        cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
        window->ui->txtLog->setTextCursor(cursor);
    });
}

void MainWindow::guiHandleRescanUsbDevices()
{
    post([] {
        if (MainWindow* window = s_instance)
            window->FindDevices(false, true);
    });
}

void MainWindow::guiHandleSignalSetDeviceIndex(int index)
{
    post([index] {
        if (MainWindow* window = s_instance)
            window->ui->cbxDevice->setCurrentIndex(index);
    });
}

void MainWindow::guiHandleClearTxtLog()
{
    post([] {
        if (MainWindow* window = s_instance)
            window->ui->txtLog->clear();
    });
}

void MainWindow::doEnableTimer(bool enable)
{
    if (MainWindow* window = s_instance)
        window->_doEnableTimer(enable);
}

void MainWindow::guiHandleProcessEvents()
{
    QCoreApplication::processEvents();
}

void MainWindow::setAudioPlayStop(bool play)
{
    if (MainWindow* window = s_instance)
        window->_setAudioPlayStop(play);
}

void MainWindow::setVideoPlayStop(bool play)
{
    if (MainWindow* window = s_instance)
        window->_setVideoPlayStop(play);
}

void MainWindow::doSoftwareUpdateCheck(bool silent)
{
    if (MainWindow* window = s_instance)
        window->_doSoftwareUpdateCheck(silent);
}

void MainWindow::doSoftwareUpdate()
{
    if (MainWindow* window = s_instance)
        window->_doSoftwareUpdate();
}

void MainWindow::_setAudioPlayStop(bool play)
{
    emit signalAudioPlayStop(play);
}

void MainWindow::_setVideoPlayStop(bool play)
{
    emit signalVideoPlayStop(play);
}

void MainWindow::_doSoftwareUpdateCheck(bool silent)
{
    emit doCheckForSoftwareUpdate(silent);
}

void MainWindow::_doSoftwareUpdate()
{
    emit doSoftwareUpdateSignal();
}

void MainWindow::_doEnableTimer(bool enable)
{
    emit signalEnableTimer(enable);
}

void MainWindow::_setProgressBar(int percent)
{
    if (percent >= 0 && percent <= 100)
        emit progressBarValue(percent);
}

void MainWindow::_setStatus(QString text, QString iconPath)
{
    emit progressBarDesc(text);
    if (!iconPath.isEmpty())
        emit progressBarImage(iconPath);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->txtCmd) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int size = static_cast<int>(commandHistory.size());
        if (key == Qt::Key_Up) {
            historyIndex = historyIndex > 0 ? historyIndex - 1 : 0;
            if (historyIndex < size)
                ui->txtCmd->setText(commandHistory[static_cast<size_t>(historyIndex)]);
            return true;
        }
        if (key == Qt::Key_Down) {
            ++historyIndex;
            if (historyIndex >= size)
                historyIndex = size - 1;
            if (historyIndex >= 0 && historyIndex < size)
                ui->txtCmd->setText(commandHistory[static_cast<size_t>(historyIndex)]);
            return true;
        }
        return false;
    }
    if (watched == ui->tabWidget->tabBar())
        return event->type() == QEvent::Wheel;
    return QObject::eventFilter(watched, event);
}
