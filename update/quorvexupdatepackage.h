#pragma once
// An update package: a folder with one "Updater.ini" and the firmware files it names, read from
// disk into one value. Every user (update check, per-device update, bulk update, recovery,
// factory image, console installer, maintenance tools) reads packages through this class.
#include <QByteArray>
#include <QString>

class QUORVEXUpdatePackage {
public:
    QUORVEXUpdatePackage() = default;
    // path is a package folder or the path of its "Updater.ini".
    explicit QUORVEXUpdatePackage(const QString& path);

    // Reads "Updater.ini" in dir and then the firmware files it names.
    bool setupFromDir(const QString& dir);
    // Reads the keys of the file at iniPath into the members; returns the validity verdict.
    bool parseIni(const QString& iniPath);

    bool valid = false;
    QString packageDir;
    QString deviceType;

    QString usbCtrlVersion;
    QString vidProcVersion;
    QString vidProcVersion2;
    QString mjpegVersion;
    QString edidVersion;
    QString edidHdVersion;
    QString streamerAppVersion;
    QString imageVersion;

    QString usbCtrlFile;
    QString vidProcFile;
    QString vidProcFile2;
    QString mjpegFile;
    QString edidFile;
    QString edidHdFile;
    QString streamerAppFile;
    QString ubootFile;
    QString uimageFile;
    QString dtbFile;
    QString scriptFile;
    QString bootloaderFile;
    QString imageFile;

    bool forceUsbCtrl = false;
    bool forceVidProc = false;
    bool forceEdid = false;
    bool forceStreamerApp = false;
    bool forceUboot = false;
    bool forceUimage = false;
    bool forceDtb = false;
    bool forceImage = false;

    qint32 lockValue = -1;

    QByteArray usbCtrlData;
    QByteArray vidProcData;
    QByteArray vidProcData2;
    QByteArray mjpegData;
    QByteArray edidData;
    QByteArray edidHdData;
    QByteArray streamerAppData;
    QByteArray scriptData;

    QString checksumType;
    QString usbCtrlChecksum;
    QString vidProcChecksum;
    QString vidProcChecksum2;
    QString mjpegChecksum;
    QString edidChecksum;
    QString edidHdChecksum;
    QString streamerAppChecksum;
    QString scriptChecksum;
    QString bootloaderChecksum;
    QString imageChecksum;

    QString iniPath;

    QString vidProcS7Version;
    QString mjpegS7Version;
    QString vidProcS7File;
    QString mjpegS7File;
    QString vidProcS7Checksum;
    QString mjpegS7Checksum;
    QByteArray vidProcS7Data;
    QByteArray mjpegS7Data;

    // Why the package is not valid, in words a log line or a message box can show; empty
    // while it is valid.
    QString errorText;
};

// Whether a firmware file name from "Updater.ini" stays inside the package folder: not
// absolute, no '/', '\' or "..", not starting with '.' or '-', no control character.
// An empty name (no file) counts as safe.
bool isSafePackageFileName(const QString& name);

// "Updater.ini" is a few hundred bytes; anything beyond this is not a package description.
inline constexpr qint64 kMaxUpdaterIniSize = 1024 * 1024;
