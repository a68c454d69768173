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
    // The same from the bytes of an "Updater.ini" held in memory; source names the file in
    // errorText. parseIni reads the file and hands its bytes to this one.
    bool parseIniData(const QByteArray& content, const QString& source = QString());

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
// Files of a package other than flash images (streaming application, script, the switch's
// firmware) are never larger than this.
inline constexpr qint64 kMaxPackageFileSize = 64 * 1024 * 1024;

enum class PackageFileResult {
    Read,           // out holds the whole file
    Missing,        // nothing of that name in the folder
    LinkOutside,    // a symbolic link to a file outside the package folder
    NotRegularFile, // a folder, FIFO, socket or device
    TooLarge,       // larger than allowed; nothing was read
    Unreadable,     // could not be opened or read
};

// Reads the file `name` (a single path component) of the package folder dir into *out, which
// is left unchanged unless the result is Read. The file is opened without blocking; a link is
// followed, and what it names must lie in the package folder (or below it); it must be a regular
// file, and is refused before any byte is read when it holds more than maxSize bytes; no more
// than maxSize bytes are ever read.
PackageFileResult readPackageFile(const QString& dir, const QString& name, qint64 maxSize, QByteArray* out);
// Words for a refused result, e.g. "is not a regular file".
QString packageFileProblem(PackageFileResult result, qint64 maxSize);
