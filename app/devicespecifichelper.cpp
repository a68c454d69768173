// The page-set framework: the part every product shares, the choice of page set by product id,
// and the address rows of the networked products.
#include "app/devicespecifichelper.h"

#include "app/devicechangeretry.h"
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"

#include "ui_mainwindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include <mutex>
#include <stdexcept>

// usbOutputFormatText finds an entry at index id - 1, so the rows must stay in id order without
// gaps.
const QUORVEXFrameName QUORVEXFrameList[19] = {
    {1, QStringLiteral("1280x720")},   {2, QStringLiteral("1920x1080")},  {3, QStringLiteral("1920x1200")},
    {4, QStringLiteral("720x480")},    {5, QStringLiteral("720x576")},    {6, QStringLiteral("640x480")},
    {7, QStringLiteral("800x600")},    {8, QStringLiteral("1024x768")},   {9, QStringLiteral("1280x1024")},
    {10, QStringLiteral("1280x960")},  {11, QStringLiteral("1280x800")},  {12, QStringLiteral("1280x768")},
    {13, QStringLiteral("1360x768")},  {14, QStringLiteral("1400x1050")}, {15, QStringLiteral("1680x1050")},
    {16, QStringLiteral("1600x1200")}, {17, QStringLiteral("3840x2160")}, {18, QStringLiteral("4096x2160")},
    {19, QStringLiteral("2560x1440")},
};

// Ids 2 and 4 share a name, so a name alone does not lead back to one id.
const QUORVEXFrameName QUORVEXFormatList[5] = {
    {1, QStringLiteral("YUY2")}, {2, QStringLiteral("I420")}, {3, QStringLiteral("NV12")},
    {4, QStringLiteral("I420")}, {5, QStringLiteral("MJPG")},
};

QString usbOutputFormatText(int frameId, int formatId)
{
    // Both ids become array indexes below. A register value of -1 from a failed read is caught
    // here too. Ids 2 and 1 give "1920x1080 - YUY2".
    if (frameId < 1 || frameId > 19 || formatId < 1 || formatId > 5)
        return QStringLiteral("N/A");
    return QStringLiteral("%1 - %2").arg(QUORVEXFrameList[frameId - 1].name, QUORVEXFormatList[formatId - 1].name);
}

namespace {

constexpr int kPictureHeight = 100;
constexpr int kMinimumScreenHeightForPicture = 900;

// Hexadecimal with at least two digits, upper case; a failed read (-1) shows as "-1".
QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

void showConnected(Ui_MainWindow* ui)
{
    ui->btnConn->setEnabled(true);
    ui->btnConn->setChecked(true);
    ui->btnConn->setText(QStringLiteral("Connected"));
    ui->btnConn->setIcon(QIcon(QStringLiteral(":/resources/images/connect.png")));
}

DeviceSpecificHelper::DeviceSpecificHelper(std::shared_ptr<QUORVEXDevice> device_, MainWindow* window_)
    : device(std::move(device_))
    , window(window_)
{
    // This tests the member, because the parameter device_ has already been moved from.
    if (device) {
        // The speed is copied once under the lock; a later change in the device does not reach
        // this build.
        std::lock_guard lock(device->infoMutex);
        usbSpeed = device->usbSpeed;
    }
}

DeviceSpecificHelper::~DeviceSpecificHelper() = default;

int DeviceSpecificHelper::readRegister(uint8_t reg) const
{
    // A missing device gives the same -1 as a failed read, so callers need only one test.
    return device ? device->getUsbCtrlRegister(reg) : -1;
}

QVersionNumber DeviceSpecificHelper::usbCtrlVersion() const
{
    // A null QVersionNumber compares lower than 1.0, so returning one here would pass for very old
    // firmware.
    if (!device)
        throw std::runtime_error("invalid device firmware version");
    return device->getUsbCtrlVersionStruct(true);
}

QString DeviceSpecificHelper::boardText() const
{
    if (!device)
        return {};
    // The returned copy is complete before the guard releases the lock, so the caller can use it
    // without holding infoMutex.
    std::lock_guard lock(device->infoMutex);
    return device->boardText;
}

// The shared rows are filled first and _ManageTabs runs last, so the product's part can still
// change or hide what was set here. Without a device only the product's part runs. Two ids are in
// play: the caller's productId decides the identifier row and is passed on, while the device's own
// id selects the picture, the id label and the error counters.
void DeviceSpecificHelper::ManageTabs(Ui_MainWindow* ui, int productId)
{
    if (device) {
        const int deviceProductId = device->productId;

        // Without a primary screen the default QRect has top 0 and bottom -1, which makes the
        // height below 0 and skips the picture.
        const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
        if (screen.bottom() - screen.top() + 1 >= kMinimumScreenHeightForPicture) {
            const QString path = getDeviceImagePath(deviceProductId, boardText());
            if (!path.isEmpty()) {
                const QPixmap picture(path);
                // A picture that cannot be loaded is a null pixmap of size 0 by 0. The test also
                // keeps the width calculation from dividing by zero.
                if (picture.width() != 0 && picture.height() != 0) {
                    ui->imageLabel->show();
                    ui->imageLabel->setPixmap(picture);
                    // The width follows the picture's proportions at the fixed height: 300 by 400
                    // becomes 300 * 100 / 400 = 75 wide. Dividing first would truncate 300 / 400
                    // to 0.
                    ui->imageLabel->setFixedWidth(picture.width() * kPictureHeight / picture.height());
                    ui->imageLabel->setFixedHeight(kPictureHeight);
                    ui->imageLabel->setScaledContents(true);
                }
            }
        }

        showConnected(ui);
        ui->btnReset->setEnabled(true);
        ui->btnRefreshDevice->setEnabled(true);

        ui->lblUsbSpeed->setText(QStringLiteral("USB %1.0").arg(usbSpeed));

        // Only the digits are put in upper case, so the prefix keeps its small x: id 28 shows as
        // 0x001C.
        ui->lblProductIdValue->setText(QStringLiteral("0x") + QStringLiteral("%1").arg(deviceProductId, 4, 16, QLatin1Char('0')).toUpper());
        for (QWidget* w : {static_cast<QWidget*>(ui->lblProductId), static_cast<QWidget*>(ui->lblProductIdValue),
                           static_cast<QWidget*>(ui->lblUsbCtrl), static_cast<QWidget*>(ui->lblUsbVersion)})
            w->setVisible(true);

        if (productId != 28) {
            QString identifier;
            // The four registers are joined in ascending order without separators, two digits
            // each: 0x0A, 0x1B, 0xFF, 0x00 become 0A1BFF00.
            for (uint8_t reg = 0x60; reg <= 0x63; ++reg)
                identifier += hexByte(readRegister(reg));
            ui->lblUniqueIdentifierValue->setText(identifier);
        }

        uint16_t phyErrors = 0;
        uint16_t linkErrors = 0;
        // For these three products the counters are not requested, and both labels show the
        // initial 0.
        if (deviceProductId != 28 && deviceProductId != 30 && deviceProductId != 32)
            device->getUsbErrors(&phyErrors, &linkErrors);
        ui->lblPhyErrors->setText(QString::number(phyErrors));
        ui->lblLinkErrors->setText(QString::number(linkErrors));

        ui->groupBox_videoInformations->setTitle(QStringLiteral("Video Information"));

        for (QWidget* w : {static_cast<QWidget*>(ui->btnRestoreConfig), static_cast<QWidget*>(ui->btnApplyConfig),
                           static_cast<QWidget*>(ui->btnConn), static_cast<QWidget*>(ui->btnReset),
                           static_cast<QWidget*>(ui->lblAudioIn1), static_cast<QWidget*>(ui->btnMuteIn1),
                           static_cast<QWidget*>(ui->sliderInput1), static_cast<QWidget*>(ui->txtInput1Lvl),
                           static_cast<QWidget*>(ui->btnRestoreAudio), static_cast<QWidget*>(ui->btnApplyAudio)})
            w->setVisible(true);
    }
    _ManageTabs(ui, productId);
}

void DeviceSpecificHelper::SetVisibilityRecursive(QWidget* widget, bool visible)
{
    if (!widget)
        return;
    widget->setVisible(visible);
    // findChildren searches the whole subtree by default, so one loop reaches every level without
    // recursion.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (!child->isWindow())
            child->setVisible(visible);
    }
}

void DeviceSpecificHelper::UpdateLanInformation(Ui_MainWindow* ui, int, unsigned int retryLimit, bool skipIpRetry)
{
    for (QWidget* w : {static_cast<QWidget*>(ui->label_configIpAddress), static_cast<QWidget*>(ui->lblIpAddressEdit),
                       static_cast<QWidget*>(ui->lblMac), static_cast<QWidget*>(ui->lblMacAddress)})
        w->setVisible(true);

    int mac[6];
    // Six consecutive registers, 0x94 to 0x99, are read in the order in which the bytes are
    // displayed.
    for (int i = 0; i < 6; ++i)
        mac[i] = readRegister(static_cast<uint8_t>(0x94 + i));
    if (mac[0] <= 0) {
        // Raising the limit can give the device poll further rounds in which to find the address;
        // a limit that is already higher stays.
        setDeviceChangeRetryMax(retryLimit, true);
        ui->lblMacAddress->setText(QStringLiteral("Not detected"));
    } else {
        QStringList bytes;
        for (int value : mac)
            bytes << hexByte(value);
        ui->lblMacAddress->setText(bytes.join(QLatin1Char(':')));
    }

    ui->lblIp->setVisible(true);
    ui->lblIpAddress->setVisible(true);

    int ip[4];
    for (int i = 0; i < 4; ++i)
        ip[i] = readRegister(static_cast<uint8_t>(0x90 + i));
    // An IPv4 host address does not begin with 0, so a first byte of 0 counts as no address, just
    // like a failed read.
    if (ip[0] <= 0) {
        ui->lblIpAddress->setText(QStringLiteral("Not detected"));
        // skipIpRetry covers the IP address alone; a missing MAC address has already raised the
        // limit above.
        if (!skipIpRetry)
            setDeviceChangeRetryMax(retryLimit, true);
    } else {
        const QString address = QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
        // With reads of 192, 168, -1 and 5 the label shows 192.168.-1.5, while the edit field
        // keeps its earlier text.
        ui->lblIpAddress->setText(address);
        // The line edit is what "Apply" writes back: an address with an unread byte in it
        // would be written to the device as it stands.
        if (ip[1] >= 0 && ip[2] >= 0 && ip[3] >= 0)
            ui->lblIpAddressEdit->setText(address);
    }
}

std::unique_ptr<DeviceSpecificHelper> createDeviceSpecificHelper(std::shared_ptr<QUORVEXDevice> device, MainWindow* window)
{
    if (!device)
        return std::make_unique<Helper_NoDevice>(nullptr, window);
    // The id is read here before the chosen case moves the pointer into the page set, which then
    // shares ownership of the device.
    switch (device->productId) {
    case 1:
    case 2:
    case 6:
    case 9:
    case 12:
    case 13:
    case 18:
    case 20:
    case 22:
    case 23:
    case 25:
        return std::make_unique<Helper_legacy>(std::move(device), window);
    case 4:
    case 5:
    case 11:
    case 16:
    case 24:
    case 31:
    case 0x92C4:
        return std::make_unique<Helper_brimolt_castrun_gorvante>(std::move(device), window);
    case 14:
    case 15:
        return std::make_unique<Helper_lumbra>(std::move(device), window);
    case 19:
    case 21:
    case 26:
    case 27:
        return std::make_unique<Helper_morgalt_pravon>(std::move(device), window);
    case 28:
        return std::make_unique<Helper_solvek>(std::move(device), window);
    case 30:
        return std::make_unique<Helper_razel>(std::move(device), window);
    case 32:
        return std::make_unique<Helper_oskelt>(std::move(device), window);
    // Unlike the null case above, an unlisted id keeps its device, so ManageTabs still fills the
    // shared rows before the Helper_NoDevice part runs.
    default:
        return std::make_unique<Helper_NoDevice>(std::move(device), window);
    }
}
