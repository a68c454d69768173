#pragma once
// Page sets: one small object per page rebuild, chosen by the current device's product id, that
// shows the tabs, rows and groups the product and its firmware have and fills them with values
// read from the device. The window hides everything product-specific before a build; whatever
// the page set does not show stays hidden.
//
// A page set works on the one device pointer it was given for the whole build, so a device
// selected while the build waits on the device cannot mix two devices into one page.
//
// To add the page set of a product family: derive from DeviceSpecificHelper (or Helper_Fx3 for
// the products built on the USB-controller chip), implement _ManageTabs and list the product
// ids in createDeviceSpecificHelper().
#include <QString>
#include <QVersionNumber>

#include <cstdint>
#include <memory>
#include <optional>

class MainWindow;
class QUORVEXDevice;
class QWidget;
class Ui_MainWindow;

class DeviceSpecificHelper {
public:
    // device: the build's copy of the current device, null when there is none. window: the
    // window whose operations some page sets call; may be null when a page set runs on a form
    // alone.
    DeviceSpecificHelper(std::shared_ptr<QUORVEXDevice> device, MainWindow* window);
    virtual ~DeviceSpecificHelper();
    DeviceSpecificHelper(const DeviceSpecificHelper&) = delete;
    DeviceSpecificHelper& operator=(const DeviceSpecificHelper&) = delete;

    // The part every product shares, then the product's own part. The only entry point.
    virtual void ManageTabs(Ui_MainWindow* ui, int productId) final;

    // Shows or hides the widget and every widget below it. The page rebuild hides each
    // descendant of a group one by one, so showing the group alone would leave it empty.
    // Pop-up windows owned by a widget (a combo box's list) are not part of the page and are
    // left alone.
    static void SetVisibilityRecursive(QWidget* widget, bool visible);

    // The MAC and IPv4 address rows of the products with a network interface.
    void UpdateLanInformation(Ui_MainWindow* ui, int productId, unsigned int retryLimit, bool skipIpRetry);

    // Cleared when a value the product must report cannot be read or shows the device not
    // initialised; the window copies it into the device's bootedProperly flag.
    bool ok = true;
    // The device's USB link speed code (register 0x0D & 3; 3 when unreadable; 0 without device).
    int usbSpeed = 0;
    // Set by a product part before the USB-controller part: fill the gain sliders.
    bool showAudioGains = false;
    // Set by a product part before the USB-controller part: fill and show the picture sliders.
    bool showPictureControls = false;

protected:
    virtual void _ManageTabs(Ui_MainWindow* ui, int productId) = 0;

    // USB-controller register of the build's device: 0-255, or -1 when the read fails.
    int readRegister(uint8_t reg) const;
    // The cached USB-controller firmware version (v); throws std::runtime_error("invalid device
    // firmware version") when the device never answered it, which ends the build.
    QVersionNumber usbCtrlVersion() const;
    // The device's boardText, copied under its info lock.
    QString boardText() const;

    const std::shared_ptr<QUORVEXDevice> device;
    MainWindow* const window;
};

// Chooses the page set of a product; no device (or a product without pages) gets
// Helper_NoDevice.
std::unique_ptr<DeviceSpecificHelper> createDeviceSpecificHelper(std::shared_ptr<QUORVEXDevice> device, MainWindow* window);

// The part that every product built on the USB-controller chip shares: version rows, EDID
// version, input row, gain sliders, picture controls and the audio input group. Never built on
// its own; each subclass calls Helper_Fx3::_ManageTabs where its product needs it.
class Helper_Fx3 : public DeviceSpecificHelper {
protected:
    using DeviceSpecificHelper::DeviceSpecificHelper;
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Products 1, 2, 6, 9, 12, 13, 18, 20, 22, 23, 25.
class Helper_legacy : public Helper_Fx3 {
public:
    using Helper_Fx3::Helper_Fx3;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Products 4, 5, 11, 16, 24, 31, 0x92C4.
class Helper_brimolt_castrun_gorvante : public Helper_Fx3 {
public:
    using Helper_Fx3::Helper_Fx3;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Products 14, 15 (presentation mixers).
class Helper_lumbra : public Helper_Fx3 {
public:
    using Helper_Fx3::Helper_Fx3;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Products 19, 21, 26, 27 (streaming appliances).
class Helper_morgalt_pravon : public Helper_Fx3 {
public:
    using Helper_Fx3::Helper_Fx3;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Product 28 (USB host switch).
class Helper_solvek : public DeviceSpecificHelper {
public:
    using DeviceSpecificHelper::DeviceSpecificHelper;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Product 30 (network camera).
class Helper_razel : public DeviceSpecificHelper {
public:
    using DeviceSpecificHelper::DeviceSpecificHelper;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// Product 32 (network camera).
class Helper_oskelt : public DeviceSpecificHelper {
public:
    using DeviceSpecificHelper::DeviceSpecificHelper;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// No current device, or a product without pages of its own.
class Helper_NoDevice : public DeviceSpecificHelper {
public:
    using DeviceSpecificHelper::DeviceSpecificHelper;

protected:
    void _ManageTabs(Ui_MainWindow* ui, int productId) override;
};

// The connection button as for a device that is there: checked, "Connected", enabled.
void showConnected(Ui_MainWindow* ui);

// Names of the device's USB output resolution (register 0x27, ids 1-19) and pixel format
// (register 0x26, ids 1-5).
struct QUORVEXFrameName {
    int id;
    QString name;
};
extern const QUORVEXFrameName QUORVEXFrameList[19];
extern const QUORVEXFrameName QUORVEXFormatList[5];
// "%1 - %2" of the two names, or "N/A" when either id is outside its table.
QString usbOutputFormatText(int frameId, int formatId);
