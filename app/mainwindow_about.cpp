// The about box. Alone in its file: the build stamps change with every build, and only this
// file needs compiling again for them.
#include "app/mainwindow.h"

#include <QMessageBox>

void MainWindow::About()
{
    const QString text = QStringLiteral("<b>%1</b> <br>Version %2 %3 %4 <br>")
                             .arg(QStringLiteral("QUORVEX Control App"), QStringLiteral(QUORVEX_APP_VERSION),
                                  QStringLiteral(__DATE__), QStringLiteral(__TIME__))
        + QStringLiteral("QUORVEX <br><br>") + QStringLiteral("This application is designed to control and upgrade QUORVEX devices.");
    QMessageBox::about(this, tr("About"), text);
}
