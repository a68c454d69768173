#pragma once
// The decisions of the update check and the per-device update, as pure functions of the
// package and of plain values read from the device, so that they can be judged without one.
#include <QByteArray>
#include <QString>

#include <optional>

class QUORVEXUpdatePackage;
class QUORVEXDevice;

// What a device reports about the firmware it runs.
struct DeviceFirmwareVersions {
    QString usbCtrlVersion;     // getUsbCtrlVersion(false)
    QString vidProcVersion;     // getVidProcVersion()
    QString streamerAppVersion; // getStreamerAppVersion()
    int edidVersion = 0;
};

// Reads the versions above from a device (the EDID version under its info lock).
DeviceFirmwareVersions firmwareVersionsOf(QUORVEXDevice& device);

// How a package's version stands to what a device reports. The device reports a fixed number
// of segments (two for its firmware, three for the streaming application, one for the EDID), so
// the two are compared as numbers segment by segment on those segments only: a device reporting
// "8.60" runs "8.60.1", and "1.10" is newer than "1.9". A device that reports no number runs
// nothing and is older than any version; a package version that holds no number is never run
// and never newer.
enum class VersionStanding {
    Runs,  // the device runs the package's version
    Newer, // the package's version is newer than the device's
    Older, // the package's version is older, or holds no number
};
VersionStanding compareWithDevice(const QString& packageVersion, const QString& deviceVersion);

// Whether the device already runs packageVersion; every decision of whether an image is needed
// asks this, so that what one installs the others count as installed.
bool deviceRuns(const QString& deviceVersion, const QString& packageVersion);
bool isNewerThanDevice(const QString& packageVersion, const QString& deviceVersion);

bool isCameraDeviceType(const QString& deviceType);
// The streaming appliances, whose embedded board carries an application of its own.
bool hasStreamingModule(int productId);

// How a package of the given device type reaches a device of the given product id.
enum class UpdateRoad {
    None,   // the package is not for this device
    Flash,  // flash images through the USB controller (and the streaming application)
    Switch, // the USB host switch's firmware file through its boot-loader drive
    Camera, // image upload to the camera
};
UpdateRoad updateRoadFor(const QString& deviceType, int productId);

struct UpdateOfferInputs {
    int productId = 0;
    DeviceFirmwareVersions device;
    bool slowDevice = false;
    int register18 = -1;   // USB-controller register 0x18; -1 when the read failed
    int register4 = -1;    // USB-controller register 4; -1 when the read failed
    int hardwareCode = -1; // USB-controller register 2; -1 when the read failed
};

// The version of the video-processor image the flash road writes on this device: the S7 image
// on hardware code 0x20, the second image on products 15, 20, 26 and 27, else the first.
const QString& vidProcVersionWritten(const QUORVEXUpdatePackage& package, int productId, int hardwareCode);

struct UpdateOfferDecision {
    bool offer = false;
    char rule = 'k'; // the rule, 'a' to 'k', that settled it
};

// Whether the update check offers package to a device: the first rule that applies decides.
UpdateOfferDecision decideUpdateOffer(const QUORVEXUpdatePackage& package, const UpdateOfferInputs& inputs);

// The images the flash road programs. An image without a value is left alone; a chosen image
// carries the package's content, which may be empty when its file is missing, so that the
// checks before the first erase can refuse it.
struct FlashImageChoice {
    std::optional<QByteArray> usbCtrl;
    std::optional<QByteArray> vidProc;
    std::optional<QByteArray> mjpeg;
    std::optional<QByteArray> edid;
};

// hardwareCode is USB-controller register 2 (-1 when the read failed).
FlashImageChoice chooseFlashImages(const QUORVEXUpdatePackage& package, const DeviceFirmwareVersions& device,
                                   int productId, int hardwareCode);

// The streaming application is left alone when nothing forces it and the device runs the
// package's version.
bool streamerAppUpToDate(const QUORVEXUpdatePackage& package, const DeviceFirmwareVersions& device);

// Nothing forced, the device runs the package's USB-controller version, the version of the
// video-processor image the road would write and the EDID version, and the package carries no
// streaming application: no reset is needed.
bool alreadyRunningPackage(const QUORVEXUpdatePackage& package, const DeviceFirmwareVersions& device, int productId,
                           int hardwareCode);

// Whether a bulk run updates the device: its USB controller or video processor does not run the
// package's (a version the package leaves empty is no reason), or the package's streaming
// application (on a product that has one) or camera image is newer. Downgrades of the latter two
// are never made here. Only parts the package's road writes are compared.
bool bulkUpdateNeeded(const QUORVEXUpdatePackage& package, const DeviceFirmwareVersions& device, int productId,
                      int hardwareCode);
