/*
 * Compares a firmware package with the versions a device reports and decides whether to offer an
 * update, which way it travels and which images are written. The decisions rest on one
 * segment-by-segment version comparison, reached through deviceRuns and isNewerThanDevice. The
 * offer wants a newer or forced part, while the image choice and the bulk check also act on an
 * older USB-controller or video-processor version. Both the offer and the image choice get the
 * video-processor version from the same helper, so they measure against the same image. No state
 * is kept between calls; register values and the hardware code come in as plain integers.
 */
#include "update/updatedecisions.h"

#include "update/quorvexupdatepackage.h"

#include <QVersionNumber>

#include <algorithm>
#include <initializer_list>

namespace {

bool oneOf(int value, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), value) != set.end(); }

bool oneOf(const QString& value, std::initializer_list<const char*> set)
{
    return std::any_of(set.begin(), set.end(), [&value](const char* s) { return value == QLatin1String(s); });
}

// A failed register read (-1) has no bits set.
bool bitSet(int registerValue, int bit) { return registerValue >= 0 && (registerValue >> bit) & 1; }

const QString kNoStreamerApp = QStringLiteral("0.0.0");

} // namespace

// The first reported segment that differs decides: package "1.10" against device "1.9" ties on 1,
// then 10 > 9 gives Newer.
VersionStanding compareWithDevice(const QString& packageVersion, const QString& deviceVersion)
{
    const QVersionNumber package = QVersionNumber::fromString(packageVersion);
    const QVersionNumber device = QVersionNumber::fromString(deviceVersion);
    // Tested before the device's version, so when neither side holds a number the answer is Older
    // and nothing is taken for newer or already running.
    if (package.isNull())
        return VersionStanding::Older;
    if (device.isNull())
        return VersionStanding::Newer;
    // A segment the package does not give counts as 0; one the device does not report cannot
    // tell the two apart.
    for (qsizetype i = 0; i < device.segmentCount(); ++i) {
        // segmentAt yields 0 past the last segment, so package "8" against device "8.0" compares 8
        // with 8 and 0 with 0 and counts as running.
        const int ours = package.segmentAt(i);
        const int theirs = device.segmentAt(i);
        if (ours != theirs)
            return ours > theirs ? VersionStanding::Newer : VersionStanding::Older;
    }
    return VersionStanding::Runs;
}

// The parameters are in the opposite order to compareWithDevice and isNewerThanDevice; swapping
// them compiles silently and changes which side's segments are counted.
bool deviceRuns(const QString& deviceVersion, const QString& packageVersion)
{
    return compareWithDevice(packageVersion, deviceVersion) == VersionStanding::Runs;
}

bool isNewerThanDevice(const QString& packageVersion, const QString& deviceVersion)
{
    return compareWithDevice(packageVersion, deviceVersion) == VersionStanding::Newer;
}

// The hardware code outranks the product id: product 15 with code 0x20 gets the S7 version. A
// failed read (-1) falls through to the choice by product. The result refers into the package,
// which must outlive it.
const QString& vidProcVersionWritten(const QUORVEXUpdatePackage& p, int productId, int hardwareCode)
{
    if (hardwareCode == 0x20)
        return p.vidProcS7Version;
    if (oneOf(productId, {15, 20, 26, 27}))
        return p.vidProcVersion2;
    return p.vidProcVersion;
}

bool isCameraDeviceType(const QString& deviceType) { return oneOf(deviceType, {"RAZEL", "OSKELT"}); }

bool hasStreamingModule(int productId) { return oneOf(productId, {19, 21, 26, 27}); }

// Type and product must match in the same row: "KOVRIN" with product 20 gives Flash, but "KOVRIN"
// with 15 gives None, although 15 is listed under "LUMBRA".
UpdateRoad updateRoadFor(const QString& deviceType, int productId)
{
    struct Row {
        const char* type;
        std::initializer_list<int> products;
        UpdateRoad road;
    };
    static const Row rows[] = {
        {"HALBEX", {1, 2}, UpdateRoad::Flash},
        {"BRIMOLT", {4, 0x92C4, 5, 16}, UpdateRoad::Flash},
        {"TORVELD", {6}, UpdateRoad::Flash},
        {"JOLTAVER", {9}, UpdateRoad::Flash},
        {"GORVANTE", {11}, UpdateRoad::Flash},
        {"MARVOLDHUB", {12}, UpdateRoad::Flash},
        {"KOVRIN", {13, 20}, UpdateRoad::Flash},
        {"LUMBRA", {14, 15}, UpdateRoad::Flash},
        {"NIVRAK", {22, 18}, UpdateRoad::Flash},
        {"MORGALT", {19, 26}, UpdateRoad::Flash},
        {"PRAVON", {21, 27}, UpdateRoad::Flash},
        {"URMSTADE", {23}, UpdateRoad::Flash},
        {"CASTRUN", {24}, UpdateRoad::Flash},
        {"VELDRAK", {25}, UpdateRoad::Flash},
        {"DELMORA", {31}, UpdateRoad::Flash},
        {"SOLVEK", {28}, UpdateRoad::Switch},
        {"RAZEL", {30}, UpdateRoad::Camera},
        {"OSKELT", {32}, UpdateRoad::Camera},
    };
    for (const Row& row : rows) {
        if (deviceType == QLatin1String(row.type) && oneOf(productId, row.products))
            return row.road;
    }
    return UpdateRoad::None;
}

// Rules are tried in order and the first hit returns its letter, so moving one changes which
// reason is reported and may change the result for cameras, whose rule j returns either way.
UpdateOfferDecision decideUpdateOffer(const QUORVEXUpdatePackage& p, const UpdateOfferInputs& in)
{
    const QString& type = p.deviceType;
    const bool camera = isCameraDeviceType(type);
    const bool solvek = type == QLatin1String("SOLVEK");
    const bool streaming = oneOf(type, {"MORGALT", "PRAVON"});
    const QString deviceEdid = QString::number(in.device.edidVersion);
    const bool edidNewer = isNewerThanDevice(p.edidVersion, deviceEdid);
    const auto offer = [](char rule) { return UpdateOfferDecision{true, rule}; };

    // Matched as exact text and without looking at the package's versions, so even an older
    // package is offered.
    if (in.device.vidProcVersion == QLatin1String("15.15") && !solvek && !camera)
        return offer('a');
    if (in.slowDevice)
        return offer('b');
    // Cameras are left out because rule j measures this same device field against the package's
    // image version.
    if (!camera && (p.forceUsbCtrl || isNewerThanDevice(p.usbCtrlVersion, in.device.usbCtrlVersion)))
        return offer('c');
    // Measured against the image the road would write, or a device running the second image
    // would be offered the first again after every update.
    const QString& vidProc = vidProcVersionWritten(p, in.productId, in.hardwareCode);
    if (!solvek && !camera && (p.forceVidProc || isNewerThanDevice(vidProc, in.device.vidProcVersion)))
        return offer('d');
    if (!oneOf(type, {"MORGALT", "PRAVON", "GORVANTE", "URMSTADE"}) && !oneOf(in.productId, {16, 24, 31})
        && (p.forceEdid || edidNewer))
        return offer('e');
    if (in.productId == 16 && (p.forceEdid || isNewerThanDevice(p.edidHdVersion, deviceEdid)))
        return offer('f');
    // Both EDID versions must be newer unless forced: with device 5, package EDID 6 and HD EDID 5
    // there is no offer.
    if (oneOf(in.productId, {24, 31}) && (p.forceEdid || (edidNewer && isNewerThanDevice(p.edidHdVersion, deviceEdid))))
        return offer('g');
    const bool appPresent = in.device.streamerAppVersion != kNoStreamerApp;
    if (streaming && (p.forceEdid || edidNewer) && appPresent)
        return offer('h');
    // Without a reported application, one register bit is enough, for example register18 = 0x20,
    // which has bit 5 set. A package EDID version of "0" blocks this rule even when the
    // application is forced.
    if (streaming && (p.forceStreamerApp || isNewerThanDevice(p.streamerAppVersion, in.device.streamerAppVersion))
        && (appPresent || bitSet(in.register18, 5) || bitSet(in.register4, 0)) && p.edidVersion != QLatin1String("0"))
        return offer('i');
    if (camera)
        return UpdateOfferDecision{isNewerThanDevice(p.imageVersion, in.device.usbCtrlVersion), 'j'};
    return UpdateOfferDecision{false, 'k'};
}

// Any difference selects the USB-controller or video-processor image, not just a newer version:
// device "8.61" with package "8.60" is written back to 8.60.
FlashImageChoice chooseFlashImages(const QUORVEXUpdatePackage& p, const DeviceFirmwareVersions& device, int productId,
                                   int hardwareCode)
{
    FlashImageChoice choice;
    // A part the package names no file for is never programmed.
    const auto take = [](const QString& file, const QByteArray& data) -> std::optional<QByteArray> {
        if (file.isEmpty())
            return std::nullopt;
        return data;
    };
    const QString& vp = device.vidProcVersion;

    if (p.forceUsbCtrl || !deviceRuns(device.usbCtrlVersion, p.usbCtrlVersion))
        choice.usbCtrl = take(p.usbCtrlFile, p.usbCtrlData);

    const bool vidProcNeeded = !deviceRuns(vp, vidProcVersionWritten(p, productId, hardwareCode));
    if (hardwareCode == 0x20) {
        if (p.forceVidProc || vidProcNeeded) {
            // The S7 main and MJPEG images are chosen together under one condition, so a device
            // does not get one without the other being considered.
            choice.vidProc = take(p.vidProcS7File, p.vidProcS7Data);
            choice.mjpeg = take(p.mjpegS7File, p.mjpegS7Data);
        }
    } else if (oneOf(productId, {26, 27})) {
        // Forcing does not rewrite the second image these products already run.
        if (vidProcNeeded)
            choice.vidProc = take(p.vidProcFile2, p.vidProcData2);
    } else if (oneOf(productId, {15, 20})) {
        if (p.forceVidProc || vidProcNeeded)
            choice.vidProc = take(p.vidProcFile2, p.vidProcData2);
    } else if (p.forceVidProc || vidProcNeeded) {
        choice.vidProc = take(p.vidProcFile, p.vidProcData);
        // On these products the MJPEG area would overlap the larger main image.
        const bool sharedArea = oneOf(productId, {12, 13, 14, 15, 20, 26, 27});
        // MJPEG goes only with a first image that is itself due. Product 14 gets none even with
        // hardware code 0x10, because the shared area is tested first.
        if (!sharedArea && (hardwareCode == 0x10 || oneOf(productId, {24, 31})))
            choice.mjpeg = take(p.mjpegFile, p.mjpegData);
    }

    if (oneOf(productId, {4, 16, 24, 31, 0x92C4})) {
        // These products get their EDID whenever the package names a file, whatever version they
        // report; the HD data is appended directly behind the base data to form one image.
        if (!p.edidFile.isEmpty())
            choice.edid = p.edidData + p.edidHdData;
    } else if (p.forceEdid || !deviceRuns(QString::number(device.edidVersion), p.edidVersion)) {
        choice.edid = take(p.edidFile, p.edidData);
    }
    return choice;
}

bool streamerAppUpToDate(const QUORVEXUpdatePackage& p, const DeviceFirmwareVersions& device)
{
    return !p.forceStreamerApp && deviceRuns(device.streamerAppVersion, p.streamerAppVersion);
}

// A package that carries a streaming application never counts as already running, even if the
// device has that very version. A part without a version number also makes this false, since
// deviceRuns fails for it.
bool alreadyRunningPackage(const QUORVEXUpdatePackage& p, const DeviceFirmwareVersions& device, int productId, int hardwareCode)
{
    return !p.forceUsbCtrl && !p.forceVidProc && !p.forceEdid && !p.forceStreamerApp
        && deviceRuns(device.usbCtrlVersion, p.usbCtrlVersion)
        && deviceRuns(device.vidProcVersion, vidProcVersionWritten(p, productId, hardwareCode))
        && deviceRuns(QString::number(device.edidVersion), p.edidVersion) && p.streamerAppVersion.isEmpty();
}

bool bulkUpdateNeeded(const QUORVEXUpdatePackage& p, const DeviceFirmwareVersions& device, int productId, int hardwareCode)
{
    // A camera is given its image alone, and the switch no video-processor image: a version of
    // a part that is never written could never come to match.
    const bool camera = isCameraDeviceType(p.deviceType);
    // The empty test is needed because deviceRuns is false for a version without a number, which
    // would call for an update on every run. The force flags play no part in this function.
    if (!camera && !p.usbCtrlVersion.isEmpty() && !deviceRuns(device.usbCtrlVersion, p.usbCtrlVersion))
        return true;
    const QString& vidProc = vidProcVersionWritten(p, productId, hardwareCode);
    if (!camera && p.deviceType != QLatin1String("SOLVEK") && !vidProc.isEmpty() && !deviceRuns(device.vidProcVersion, vidProc))
        return true;
    // Only a device with a streaming module ever gets the application: elsewhere the package's
    // would stay newer after every update.
    if (hasStreamingModule(productId) && !p.streamerAppVersion.isEmpty() && !device.streamerAppVersion.isEmpty()
        && isNewerThanDevice(p.streamerAppVersion, device.streamerAppVersion))
        return true;
    return camera && !p.imageVersion.isEmpty() && isNewerThanDevice(p.imageVersion, device.usbCtrlVersion);
}
