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

bool isNewerVersion(const QString& candidate, const QString& current)
{
    return QVersionNumber::fromString(candidate) > QVersionNumber::fromString(current);
}

bool isCameraDeviceType(const QString& deviceType) { return oneOf(deviceType, {"RAZEL", "OSKELT"}); }

bool hasStreamingModule(int productId) { return oneOf(productId, {19, 21, 26, 27}); }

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

UpdateOfferDecision decideUpdateOffer(const QUORVEXUpdatePackage& p, const UpdateOfferInputs& in)
{
    const QString& type = p.deviceType;
    const bool camera = isCameraDeviceType(type);
    const bool solvek = type == QLatin1String("SOLVEK");
    const bool streaming = oneOf(type, {"MORGALT", "PRAVON"});
    const QString deviceEdid = QString::number(in.device.edidVersion);
    const bool edidNewer = isNewerVersion(p.edidVersion, deviceEdid);
    const auto offer = [](char rule) { return UpdateOfferDecision{true, rule}; };

    if (in.device.vidProcVersion == QLatin1String("15.15") && !solvek && !camera)
        return offer('a');
    if (in.slowDevice)
        return offer('b');
    if (!camera && (p.forceUsbCtrl || isNewerVersion(p.usbCtrlVersion, in.device.usbCtrlVersion)))
        return offer('c');
    if (!solvek && !camera && (p.forceVidProc || isNewerVersion(p.vidProcVersion, in.device.vidProcVersion)))
        return offer('d');
    if (!oneOf(type, {"MORGALT", "PRAVON", "GORVANTE", "URMSTADE"}) && !oneOf(in.productId, {16, 24, 31})
        && (p.forceEdid || edidNewer))
        return offer('e');
    if (in.productId == 16 && (p.forceEdid || isNewerVersion(p.edidHdVersion, deviceEdid)))
        return offer('f');
    if (oneOf(in.productId, {24, 31}) && (p.forceEdid || (edidNewer && isNewerVersion(p.edidHdVersion, deviceEdid))))
        return offer('g');
    const bool appPresent = in.device.streamerAppVersion != kNoStreamerApp;
    if (streaming && (p.forceEdid || edidNewer) && appPresent)
        return offer('h');
    if (streaming && (p.forceStreamerApp || isNewerVersion(p.streamerAppVersion, in.device.streamerAppVersion))
        && (appPresent || bitSet(in.register18, 5) || bitSet(in.register4, 0)) && p.edidVersion != QLatin1String("0"))
        return offer('i');
    if (camera)
        return UpdateOfferDecision{isNewerVersion(p.imageVersion, in.device.usbCtrlVersion), 'j'};
    return UpdateOfferDecision{false, 'k'};
}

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

    if (p.forceUsbCtrl || device.usbCtrlVersion != p.usbCtrlVersion)
        choice.usbCtrl = take(p.usbCtrlFile, p.usbCtrlData);

    if (hardwareCode == 0x20) {
        if (p.forceVidProc || vp != p.vidProcS7Version) {
            choice.vidProc = take(p.vidProcS7File, p.vidProcS7Data);
            choice.mjpeg = take(p.mjpegS7File, p.mjpegS7Data);
        }
    } else {
        const bool gate = p.forceVidProc || vp != p.vidProcVersion || vp != p.vidProcVersion2;
        if (gate) {
            if (oneOf(productId, {26, 27})) {
                if (vp != p.vidProcVersion2)
                    choice.vidProc = take(p.vidProcFile2, p.vidProcData2);
            } else if (oneOf(productId, {15, 20})) {
                choice.vidProc = take(p.vidProcFile2, p.vidProcData2);
            } else if (p.forceVidProc || vp != p.vidProcVersion) {
                choice.vidProc = take(p.vidProcFile, p.vidProcData);
                // On these products the MJPEG area would overlap the larger main image.
                const bool sharedArea = oneOf(productId, {12, 13, 14, 15, 20, 26, 27});
                if (!sharedArea && (hardwareCode == 0x10 || oneOf(productId, {24, 31})))
                    choice.mjpeg = take(p.mjpegFile, p.mjpegData);
            }
        }
    }

    if (oneOf(productId, {4, 16, 24, 31, 0x92C4})) {
        if (!p.edidFile.isEmpty())
            choice.edid = p.edidData + p.edidHdData;
    } else if (p.forceEdid || QString::number(device.edidVersion) != p.edidVersion) {
        choice.edid = take(p.edidFile, p.edidData);
    }
    return choice;
}

bool streamerAppUpToDate(const QUORVEXUpdatePackage& p, const DeviceFirmwareVersions& device)
{
    return !p.forceStreamerApp && device.streamerAppVersion == p.streamerAppVersion;
}

bool alreadyRunningPackage(const QUORVEXUpdatePackage& p, const DeviceFirmwareVersions& device)
{
    return !p.forceUsbCtrl && !p.forceVidProc && !p.forceEdid && !p.forceStreamerApp
        && device.usbCtrlVersion == p.usbCtrlVersion && device.vidProcVersion == p.vidProcVersion
        && QString::number(device.edidVersion) == p.edidVersion && p.streamerAppVersion.isEmpty();
}
