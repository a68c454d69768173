// Page-set dispatch, tab visibility and the window's hot keys.
#include "app/mainwindow.h"

#include <QKeyEvent>

void MainWindow::ManageTabs() {}
void MainWindow::EnableControl(bool) {}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F1:
        stepFrameFiles(-1);
        return;
    case Qt::Key_F2:
        stepFrameFiles(1);
        return;
    default:
        break;
    }
    QMainWindow::keyPressEvent(event);
}
