// Update offers, update packages and the application's own update check.
#include "app/mainwindow.h"

#include "device/quorvexdevice.h"

void MainWindow::StartAutoUpdate(std::shared_ptr<QUORVEXDevice>, bool) {}
void MainWindow::StartAutoUpdateNoDialog(std::shared_ptr<QUORVEXDevice>) {}
void MainWindow::StartAutoUpdateWithDialog(std::shared_ptr<QUORVEXDevice>) {}
void MainWindow::CheckForUpdatesWithDialog() {}
void MainWindow::EnableBulkUpdateMode() {}
void MainWindow::CheckForSoftwareUpdate(bool) {}
void MainWindow::doSofwareUpdateHandler() {}
void MainWindow::DownloadAppConfig() {}
