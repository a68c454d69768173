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

// Whether candidate is a greater version number than current. A text holding no number is the
// empty version, older than any other.
bool isNewerVersion(const QString& candidate, const QString& current);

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
    int register18 = -1; // USB-controller register 0x18; -1 when the read failed
    int register4 = -1;  // USB-controller register 4; -1 when the read failed
};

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

// The streaming application is left alone when nothing forces it and the device runs exactly
// the package's version.
bool streamerAppUpToDate(const QUORVEXUpdatePackage& package, const DeviceFirmwareVersions& device);

// Nothing forced, the device runs exactly the package's USB-controller, video-processor and
// EDID versions, and the package carries no streaming application: no reset is needed.
bool alreadyRunningPackage(const QUORVEXUpdatePackage& package, const DeviceFirmwareVersions& device);
