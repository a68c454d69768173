// Page-set dispatch, tab visibility and the window's hot keys.
#include "app/mainwindow.h"

#include <QKeyEvent>

void MainWindow::ManageTabs() {}
void MainWindow::EnableControl(bool) {}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    QMainWindow::keyPressEvent(event);
}
