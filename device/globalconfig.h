#pragma once
// The one process-wide object of shared state: modes, the libusb context and the table of
// user-interaction callbacks through which work on any thread reaches the user.
#include <QList>
#include <QString>

#include <atomic>
#include <utility>

struct libusb_context;

using StatusReporter = void (*)(QString text, QString iconPath);
using ProgressReporter = void (*)(int percent);
using TextDialogHandler = QString (*)(const QString& title, const QString& label);
using ItemDialogHandler = QString (*)(const QString& title, const QString& label, const QList<QString>& items, bool* ok);
using FileDialogHandler = QString (*)(const QString& title, const QString& filter);
using MessageBoxHandler = bool (*)(const QString& title, const QString& text, bool okOnly, QList<QString> imagePaths);
using EnableTimerHandler = void (*)(bool enable);
using ProcessEventsHandler = void (*)();
using LogCursorToEndHandler = void (*)();
using RescanUsbDevicesHandler = void (*)();
using SetDeviceIndexHandler = void (*)(int index);
// The capture devices as (index, name) pairs; the device layer lists none of its own.
using CaptureDeviceLister = QList<std::pair<QString, QString>> (*)();

inline constexpr const char* kStatusIconOk = ":/resources/images/check-ok.png";
inline constexpr const char* kStatusIconError = ":/resources/images/check-error.png";
inline constexpr const char* kStatusIconLoading = ":/resources/images/loading.gif";

void consoleStatusReporter(QString text, QString iconPath);
QString consoleGetTextDialog(const QString& title, const QString& label);
QString consoleGetItemDialog(const QString& title, const QString& label, const QList<QString>& items, bool* ok);
QString consoleGetFileDialog(const QString& title, const QString& filter);
bool consoleMessageBoxHandler(const QString& title, const QString& text, bool okOnly, QList<QString> imagePaths);

class GlobalConfig {
public:
    static GlobalConfig& getInstance();
    static QString getQuorvexTempPath();

    void setStatus(QString text, QString iconPath);
    QString getTextDialog(const QString& title, const QString& label);
    QString getItemDialog(const QString& title, const QString& label, const QList<QString>& items, bool* ok);
    bool getMessageBox(const QString& title, const QString& text, bool okOnly, QList<QString> imagePaths);
    QString getFileDialog(const QString& title, const QString& filter);
    void addTextToLog(QString text, QString color);

    // Only the GUI thread writes these; device, update and capture threads read them.
    QString preferredDevice;
    std::atomic<bool> adminMode{false};
    std::atomic<bool> testbenchMode{false};
    std::atomic<bool> askPackageOnRecovery{false};
    libusb_context* libusbContext = nullptr;

    StatusReporter statusReporter = nullptr;
    ProgressReporter progressReporter = nullptr;
    TextDialogHandler textDialogHandler = nullptr;
    ItemDialogHandler itemDialogHandler = nullptr;
    FileDialogHandler fileDialogHandler = nullptr;
    MessageBoxHandler messageBoxHandler = nullptr;
    EnableTimerHandler enableTimerHandler = nullptr;
    ProcessEventsHandler processEventsHandler = nullptr;
    LogCursorToEndHandler logCursorToEndHandler = nullptr;
    RescanUsbDevicesHandler rescanUsbDevicesHandler = nullptr;
    SetDeviceIndexHandler setDeviceIndexHandler = nullptr;
    // Set at start-up; while unset, no device is matched to a capture device.
    CaptureDeviceLister captureDeviceLister = nullptr;

    GlobalConfig(const GlobalConfig&) = delete;
    GlobalConfig& operator=(const GlobalConfig&) = delete;

private:
    GlobalConfig();
};
