#pragma once
// What the tool tests share: a watcher that answers the message boxes the tools show and
// remembers them.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <functional>
#include <vector>

namespace quorvex::test {

struct ShownBox {
    QString title;
    QString text;
    // A progress dialog was on the screen when the box opened: the box may lie beneath it.
    bool besideProgress = false;
};

// Answers every modal message box with its Ok (or escape) button as soon as it shows, and
// keeps its title and text. The boxes run their own event loops, so the watcher acts from a
// timer that fires inside them.
class BoxWatcher : public QObject {
public:
    BoxWatcher()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == answered)
                return;
            answered = box;
            bool progress = false;
            for (QWidget* window : QApplication::topLevelWidgets())
                progress = progress || (window->isVisible() && qobject_cast<QProgressDialog*>(window));
            shown.push_back({box->windowTitle(), box->text(), progress});
            if (beforeAnswer)
                beforeAnswer(box);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        timer.start();
    }

    std::vector<ShownBox> shown;
    // Runs on each box before it is answered (to look at it while it is up).
    std::function<void(QMessageBox*)> beforeAnswer;

private:
    QTimer timer;
    QPointer<QMessageBox> answered;
};

} // namespace quorvex::test
