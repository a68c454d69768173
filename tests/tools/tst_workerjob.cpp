// A long job of the register tools on its worker: its progress shows once the job has taken a
// second, but never over a box that is open then (a window shown later lies above it, and the
// box would wait hidden beneath the progress); it shows once that box has gone.
//
// The progress' second is real time, so the box here stays open for a second and a half of it.
#include "tools/workerjob.h"

#include "testdeadline.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <future>

namespace {

bool progressShown()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QProgressDialog*>(window))
            return true;
    return false;
}

} // namespace

class WorkerJobTest : public QObject {
    Q_OBJECT

private slots:
    void progressNeverCoversABox_data()
    {
        QTest::addColumn<bool>("withBox");
        QTest::newRow("a box open when the second has passed") << true;
        QTest::newRow("no box") << false;
    }

    void progressNeverCoversABox()
    {
        QFETCH(bool, withBox);
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quorvex::test::msUntilTestDeadline()));

        std::promise<void> boxGone;
        std::future<void> boxGoneSeen = boxGone.get_future();
        std::promise<void> shown;
        std::future<void> shownSeen = shown.get_future();
        bool coveredTheBox = false;
        bool shownSet = false;

        // Opened by another part of the window while the job runs, before its progress shows.
        QTimer::singleShot(0, &window, [&] {
            if (!withBox) {
                boxGone.set_value();
                return;
            }
            QMessageBox box(QMessageBox::Information, QStringLiteral("Elsewhere"), QStringLiteral("A question of its own"),
                            QMessageBox::Ok, &window);
            QTimer::singleShot(1500, &box, [&] {
                coveredTheBox = progressShown();
                box.accept();
            });
            box.exec();
            boxGone.set_value();
        });
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, &window, [&] {
            if (!shownSet && boxGoneSeen.wait_for(std::chrono::seconds(0)) == std::future_status::ready && progressShown()) {
                shownSet = true;
                shown.set_value();
            }
        });
        watch.start();

        std::atomic<bool> workerWaitedOut{false};
        WorkerJob::run(&window, QStringLiteral("Working..."), [&](WorkerJob& job) {
            job.setPercent(1);
            job.notify();
            // The job lasts until its progress has shown, after the box (if any) has gone.
            if (shownSeen.wait_until(quorvex::test::testDeadline()) == std::future_status::timeout)
                workerWaitedOut = true;
        }, {});
        watch.stop();

        QVERIFY2(!coveredTheBox, "the progress showed over the box that was open");
        QVERIFY2(!workerWaitedOut, "the progress never showed");
        QVERIFY(!progressShown());
    }
};

QTEST_MAIN(WorkerJobTest)
#include "tst_workerjob.moc"
