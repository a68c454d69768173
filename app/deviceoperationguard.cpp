#include "app/deviceoperationguard.h"

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QMenu>
#include <QTabWidget>

#include <algorithm>

namespace {

using WidgetStates = std::vector<std::pair<QPointer<QWidget>, bool>>;
using ActionStates = std::vector<std::pair<QPointer<QAction>, bool>>;

// Disables what sends to the device (with the device bar when deviceBar), noting the states to
// give back.
void disableDeviceActions(Ui_MainWindow* ui, bool deviceBar, WidgetStates& widgetStates, ActionStates& actionStates)
{
    std::vector<QWidget*> widgets;
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        if (ui->tabWidget->widget(i) != ui->tabPreview)
            widgets.push_back(ui->tabWidget->widget(i));
    // Tabs that are not shown at the moment are still pages of the window.
    for (QWidget* page : {static_cast<QWidget*>(ui->tabConfig), static_cast<QWidget*>(ui->tabAudio),
                          static_cast<QWidget*>(ui->tabTerminal), static_cast<QWidget*>(ui->tabAdmin),
                          static_cast<QWidget*>(ui->tabTestbench)})
        if (std::find(widgets.begin(), widgets.end(), page) == widgets.end())
            widgets.push_back(page);
    if (deviceBar)
        for (QWidget* w : {static_cast<QWidget*>(ui->cbxDevice), static_cast<QWidget*>(ui->btnPreferedDevice),
                           static_cast<QWidget*>(ui->btnConn)})
            widgets.push_back(w);
    for (QWidget* w : {static_cast<QWidget*>(ui->btnProgRam), static_cast<QWidget*>(ui->btnProgSpi),
                       static_cast<QWidget*>(ui->btnRefreshDevice), static_cast<QWidget*>(ui->btnReset),
                       static_cast<QWidget*>(ui->btnAutoUpdate),
                       // beside the firmware versions, outside the pages; it starts a flash tool
                       static_cast<QWidget*>(ui->btnProgCustomEdid)})
        widgets.push_back(w);
    for (QWidget* w : widgets) {
        widgetStates.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
    std::vector<QAction*> actions;
    for (QMenu* menu : {ui->menuUpdate, ui->menuAdmin})
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                actions.push_back(action);
    // The flash erase of the Tests menu sends too.
    actions.push_back(ui->actionEraseFlash);
    for (QAction* action : actions) {
        // Without the device bar the bulk switch stays: it is how a bulk run is ended.
        if (!deviceBar && (action == ui->actionEnable_bulk_update || action == ui->actionEnable_Disable_timer))
            continue;
        actionStates.emplace_back(action, action->isEnabled());
        action->setEnabled(false);
    }
}

void restoreStates(const WidgetStates& widgets, const ActionStates& actions)
{
    // Restored in reverse so a widget listed twice ends with its first state.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (it->first)
            it->first->setEnabled(it->second);
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
        if (it->first)
            it->first->setEnabled(it->second);
}

} // namespace

std::unique_ptr<DeviceOperationGuard> DeviceOperationGuard::tryAcquire(MainWindow* window, const QString& operation)
{
    if (!window || !window->deviceOperationName.isEmpty())
        return nullptr;
    return std::unique_ptr<DeviceOperationGuard>(new DeviceOperationGuard(window, operation));
}

DeviceOperationGuard::DeviceOperationGuard(MainWindow* window, QString operation)
    : window_(window)
    , operation_(std::move(operation))
{
    // An empty name would read as "nothing running".
    window->deviceOperationName = operation_.isEmpty() ? QStringLiteral("device operation") : operation_;
    disableDeviceActions(window->ui, true, widgets_, actions_);
    window->pollPause.add(PollPauseReason::DeviceOperation);
    window->applyPollPause();
}

DeviceOperationGuard::~DeviceOperationGuard()
{
    if (!window_)
        return;
    restoreStates(widgets_, actions_);
    window_->deviceOperationName.clear();
    window_->pollPause.remove(PollPauseReason::DeviceOperation);
    window_->applyPollPause();
}

HeldDeviceShade::HeldDeviceShade(MainWindow* window) { disableDeviceActions(window->ui, false, widgets_, actions_); }

HeldDeviceShade::~HeldDeviceShade() { restoreStates(widgets_, actions_); }
