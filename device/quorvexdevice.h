#pragma once
// One connected device of the maker: its identity, the HID command exchange, the command
// set, the register accessors and the cached versions and status texts.
#include "device/firmwareupdatestate.h"
#include "device/jobscope.h"
#include "device/sshshell.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVersionNumber>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

struct hid_device_;
typedef struct hid_device_ hid_device;
struct hid_device_info;
class QUORVEXUpdatePackage;
class DeviceExchanger;

// The codecs a multi-input device reports for its inputs; row k is the codec of code k.
struct WebcamCodec {
    int id;
    QString name;
};
extern const std::array<WebcamCodec, 4> listWebcamCodec;

// The eight audio gains of the USB-controller products, one register each.
enum class AudioGain { Input1, Input2, Input3, AnalogInput, AnalogOutput, Usb1Output, Usb2Output, HdmiOutput };

class QUORVEXDeviceInfo {
public:
    QUORVEXDeviceInfo() = default;
    explicit QUORVEXDeviceInfo(const hid_device_info& info);
    QUORVEXDeviceInfo(const QUORVEXDeviceInfo&) = default;
    QUORVEXDeviceInfo& operator=(const QUORVEXDeviceInfo&) = default;
    virtual ~QUORVEXDeviceInfo() = default;

    bool sameIdentity(const QUORVEXDeviceInfo& other) const
    {
        return path == other.path && productString == other.productString && vendorId == other.vendorId
            && productId == other.productId && videoDeviceIndex == other.videoDeviceIndex;
    }

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    QString productString;
    QString path;
    QString videoDeviceIndex;
    // The USB serial number string; empty when the device reports none.
    QString serialNumber;
};

class QUORVEXDevice : public QUORVEXDeviceInfo {
public:
    explicit QUORVEXDevice(const QUORVEXDeviceInfo& info);
    ~QUORVEXDevice() override;
    QUORVEXDevice(const QUORVEXDevice&) = delete;
    QUORVEXDevice& operator=(const QUORVEXDevice&) = delete;

    bool getIsBootedProperly() const { return bootedProperly; }

    // One command exchange: the device's status byte (0 success) or -1.
    int sendMessage(const uint8_t* message, int length, uint8_t* reply, int replyLength);

    // Command set.
    // The status of the write that restarts the device: -1 when no answer came (the device may
    // restart before it answers), above 0 when it refused to restart, kResetNotOpened when the
    // device could not even be opened to take it.
    static constexpr int kResetNotOpened = -2;
    // ... and kResetRefused when another job holds the device: nothing was sent (the user has
    // been told why).
    static constexpr int kResetRefused = -3;
    int reset();
    int getUsbCtrlRegister(uint8_t reg);
    bool setUsbCtrlRegister(uint8_t reg, uint8_t value);
    bool I2cRead(uint8_t address, uint8_t reg, uint8_t count, uint8_t* buffer);
    bool I2cWrite(uint8_t address, uint8_t reg, uint8_t count, const uint8_t* data);
    bool getVidProcRegister(uint8_t reg, uint8_t* buffer, uint8_t count, bool config);
    int getVidProcRegister2(uint8_t reg, bool config);
    bool setVidProcRegister(uint8_t reg, uint8_t value);
    bool getSdiRxRegister(uint16_t reg, uint16_t* value, uint8_t count = 2);
    bool setSdiRxRegister(uint16_t reg, uint16_t value, uint8_t count = 2);
    bool UartWrite(const char* data, int count);
    bool setFriendlyName(const char* descriptor, int count);
    int getGpio(uint8_t pin);
    bool setGpio(uint8_t pin, uint8_t level);
    bool ReadDebugPrintBuffer(QString* text);
    bool StopVideoAudioPipeline();
    bool StartVideoAudioPipeline();
    bool setRTC(const QDateTime& dateTime);

    // Named register accessors.
    void setInput1Gain(int gain);
    int getInput1Gain();
    void setInput2Gain(int gain);
    int getInput2Gain();
    void setInput3Gain(int gain);
    int getInput3Gain();
    void setAnalogInputGain(int gain);
    int getAnalogInputGain();
    void setAnalogOutputGain(int gain);
    int getAnalogOutputGain();
    void setUsb1OutputGain(int gain);
    int getUsb1OutputGain();
    void setUsb2OutputGain(int gain);
    int getUsb2OutputGain();
    void setHdmiOutputGain(int gain);
    int getHdmiOutputGain();
    // The same gains by control. The read tells a failed exchange (nothing) apart from -1 dB,
    // which the int getters above cannot.
    uint8_t audioGainRegister(AudioGain gain) const;
    bool setAudioGain(AudioGain gain, int value);
    std::optional<int> readAudioGain(AudioGain gain);
    bool setBrightness(int value);
    int getBrightness();
    bool setContrast(int value);
    int getContrast();
    bool setSaturation(int value);
    int getSaturation();
    bool setHue(int value);
    int getHue();
    bool getSelectedHostNumber(uint8_t* host);
    bool getHostNumberVoltage(uint8_t host, QString* text);
    bool getDeviceNumberCurrent(uint8_t port, QString* text);
    bool getDeviceNumberOvercurrentStatus(uint8_t port, uint8_t* flag);
    bool setLoopCtrl(uint8_t value);
    // The VGA receiver's measurement of its input (I2C chip 0x44, registers 0xB1 to 0xB4); a
    // register pair that cannot be read counts as two zero bytes.
    struct VgaTiming {
        int blockSize = 0;    // 14 bits
        int totalLines = 0;   // 11 bits
        int linesInVsync = 0; // 5 bits
    };
    VgaTiming getVgaTiming();

    // The SSH shell of the cameras' embedded Linux (host keys kept per boardText). The log-in
    // and every write are commands to the device like the HID ones: refused, with nothing sent,
    // while another job holds the device.
    bool ConnectSsh(const QString& host, uint16_t port, const QString& user, const QString& password);
    void DisconnectSsh();
    bool WriteSsh(const QString& text);
    QString ReadSsh();
    bool isSshConnected();

    // Identity, versions and status (defined with the status decoding).
    bool updateInformations();
    bool updateVersions();
    bool updateVideoInformations();
    bool updateContentVideoInformations();
    bool updateUsbHdmiInformations();
    bool getUsbErrors(uint16_t* phyErrors, uint16_t* linkErrors);
    QString getDebugLog();
    QString getUsbCtrlVersion(bool strict = false);
    QVersionNumber getUsbCtrlVersionStruct(bool strict = false);
    QString getVidProcVersion();
    QString getStreamerAppVersion();

    // SPI flash: erase, program and read back (int results: 0 success, else a status or code).
    // Each operation reads the hardware code at most once and refuses to touch the flash when
    // it needs the code and cannot read it; requests beyond the flash are refused unsent (-1,
    // false for reads).
    int eraseEeprom(int firstSector, int count);
    int writeEeprom(int address, const QByteArray& data, bool withHeader);
    int programUsbCtrl(const QByteArray& image, bool eraseOnly);
    int programVidProc(const QByteArray& image, bool eraseOnly, bool mjpeg);
    int programEdid(const QByteArray& edid, bool eraseOnly);
    int program(const QByteArray& usbCtrl, const QByteArray& vidProc, const QByteArray& mjpeg, const QByteArray& edid);
    // The same job on a hardware code the caller has read for it (so that choosing the images
    // and placing them follow one answer); a negative code refuses every part but the USB
    // controller's.
    int program(int hardwareCode, const QByteArray& usbCtrl, const QByteArray& vidProc, const QByteArray& mjpeg,
                const QByteArray& edid);
    // The single video-processor operations on a hardware code the caller has read for them (a
    // tool that first decides by the code whether the area exists); a negative code is refused.
    int programVidProc(int hardwareCode, const QByteArray& image, bool eraseOnly, bool mjpeg);
    bool readVidProc(int hardwareCode, QByteArray& buffer, bool resize, bool mjpeg);
    bool readEeprom(int address, QByteArray& buffer);
    bool readUsbCtrl(QByteArray& buffer, bool resize);
    bool readVidProc(QByteArray& buffer, bool resize, bool mjpeg);
    bool readEdid(QByteArray& buffer, bool resize);
    bool readConfig(QByteArray& buffer, bool resize);
    bool readFlash(QByteArray& buffer);
    // USB-controller register 2, or -1 when it cannot be read. For display a failed read may
    // stand for the smaller layouts; flash jobs never take it so.
    int hardwareCode();

    // The embedded board's console over the UART. The install takes the files it sends, each
    // by the name the board gets and its bytes (an empty array: not sent).
    struct ApplicationFiles {
        QString edidName;
        QByteArray edid;
        QString streamerAppName;
        QByteArray streamerApp;
        QString scriptName;
        QByteArray script;
    };
    bool WriteModule(QString text);
    bool ReadModule(QString* text);
    bool SendFileByUart(QString fileName, QByteArray data, QString remoteName);
    bool ProgramApplicationFiles(const ApplicationFiles& files);
    // The install with an update package's files; defined by the update layer, which owns the
    // package (update/applicationinstall.cpp).
    bool ProgramApplication(const QUORVEXUpdatePackage* package);
    bool FlashImx6();
    static bool ConvertStringToByteArray(QString text, char* dst, char* length);

    // Writes the identity record (vendor id, product id, hardware version, serial) into the
    // EEPROM behind the device; true also for products that have no record.
    bool SaveEEPROMConfigToDevice(QString serialNumber, int productId);

    // Versions and texts, guarded by infoMutex.
    int usbCtrlVersionMajor = 0;
    int usbCtrlVersionMinor = 0;
    int vidProcVersion = 0;
    int edidVersion = 0;
    std::array<int, 3> streamerAppVersion{0, 0, 0};
    int usbSpeed = 0;
    int usbFrameId = 0;
    int usbFormatId = 0;
    QString boardText;
    QString boardVersionText;
    QString videoInputText;
    QString loopStatusText;
    QString contentInputText;
    std::array<QString, 4> inputTexts;
    std::mutex infoMutex;

    // The HID handle and sequence byte, guarded by hidMutex.
    std::mutex hidMutex;
    hid_device* hidHandle = nullptr;
    uint8_t sequence = 0;

    // Opens the HID node unless it is open; true when it is. A failure leaves its reason.
    bool ensureOpen();
    // Why the last try to open the HID node failed, in words for the user ("permission
    // denied" where the node's permissions keep us out); empty while the node is open.
    QString openFailureReason() const;
    // Set once the reason was told to the user, so that the log says it once per device.
    std::atomic<bool> openFailureReported{false};
    // Its own lock: the open runs inside exchanges that callers may wait for under infoMutex.
    mutable std::mutex openFailureMutex;
    QString openFailure;

    // A device that is listed and opens but does not answer would hold every reader for the
    // time-out of each of its reads (5 s on a control transfer): the page build alone reads it
    // some fifty times, a poll's status panel a dozen. Whether it never answered (a firmware that
    // does not start) or stopped (a firmware hang, a bad cable, a hub that dropped its interrupt
    // endpoint), its exchanges that get no answer at all (a read that timed out or failed, a
    // write that failed) are counted, and at kUnansweredBeforeGivingUp in a row it is given up:
    // every further exchange fails at once without a byte sent, until tryAgainAfterSilence().
    // Any answer starts the count afresh. Three, because one missed answer can be a device still
    // starting its firmware and a second a hiccup of the bus, while a third in a row is a device
    // that will not answer; three control-transfer time-outs keep the wait to 15 s.
    static constexpr int kUnansweredBeforeGivingUp = 3;
    bool givenUpAsSilent() const { return silentGivenUp.load(); }
    // Lets the next exchanges reach the device again and counts afresh ("Refresh device").
    void tryAgainAfterSilence();
    // A device given up keeps its HID node open, sending nothing, so that a replug shows even
    // when the device comes back at the same node path before anyone looked: the node it holds
    // then belongs to the device that left. True once that was seen (it stays true until the
    // device is tried again); false for a device not given up.
    bool pluggedAgainSinceGivenUp();
    std::atomic<int> unansweredInARow{0};
    std::atomic<bool> silentGivenUp{false};
    std::atomic<bool> pluggedAgain{false};
    // Set once "does not answer" was told to the user, so that the log says it once per try.
    std::atomic<bool> silenceReported{false};

    std::atomic<bool> bootedProperly{false};
    std::atomic<int> customFirmwareLock{0};
    std::atomic<FirmwareUpdateState> updateState{FirmwareUpdateState::NotChecked};
    QString availableFirmwareVersion; // guarded by infoMutex
    std::atomic<bool> slowDevice{false};
    std::time_t createdAt = 0;
    SshShell sshShell;

    // Raised while an update or the console install drives the device, so that the terminal's
    // poll reads nothing meant for them. Counted: an update runs the console install inside it.
    // A device a job holds by its operation mark is busy too: it would refuse the read.
    std::atomic<int> busyCount{0};
    bool isBusy() const { return busyCount.load() > 0 || operationRunning(); }
    class BusyMark {
    public:
        explicit BusyMark(QUORVEXDevice& device)
            : device_(device)
        {
            ++device_.busyCount;
        }
        ~BusyMark() { --device_.busyCount; }
        BusyMark(const BusyMark&) = delete;
        BusyMark& operator=(const BusyMark&) = delete;

    private:
        QUORVEXDevice& device_;
    };

    // One update, recovery or flash job per device at a time, whoever starts it: the window, a
    // bulk worker, a recovery thread or a maintenance tool. The mark is taken or refused at once,
    // never waited for, so a second job is turned away before it sends a command instead of
    // interleaving its erases and writes with the first. It moves with the job to the thread that
    // does the work; whoever holds it keeps the device alive meanwhile.
    class OperationMark {
    public:
        OperationMark() = default;
        // Empty when another job holds the device. The operation names the job to whoever is
        // turned away ("a bulk update").
        static OperationMark take(QUORVEXDevice& device, const QString& operation);
        ~OperationMark() { release(); }
        OperationMark(OperationMark&& other) noexcept
            : device_(std::exchange(other.device_, nullptr))
            , token_(std::exchange(other.token_, 0))
        {
        }
        OperationMark& operator=(OperationMark&& other) noexcept
        {
            if (this != &other) {
                release();
                device_ = std::exchange(other.device_, nullptr);
                token_ = std::exchange(other.token_, 0);
            }
            return *this;
        }
        OperationMark(const OperationMark&) = delete;
        OperationMark& operator=(const OperationMark&) = delete;

        explicit operator bool() const { return device_ != nullptr; }
        bool holds(const QUORVEXDevice& device) const { return device_ == &device; }
        void release();
        // While the device is held, it takes commands only from code inside such a scope, on
        // the thread the scope was opened on (work that thread hands to a thread of its own to
        // wait for takes the scope along). An empty mark's scope changes nothing.
        quorvex::JobScope sendingScope() const { return quorvex::JobScope(token_); }

    private:
        OperationMark(QUORVEXDevice* device, uint64_t token)
            : device_(device)
            , token_(token)
        {
        }
        QUORVEXDevice* device_ = nullptr;
        uint64_t token_ = 0;
    };
    bool operationRunning() const;
    // What the job that was turned away tells the user.
    QString operationRefusal() const;
    // Whether the calling code is refused this device now (another job holds it, and the
    // caller's code is not that job's); if so the user has been told which job holds it.
    bool refusesCaller();
    // The same question, nobody told (a caller that has already been turned away).
    bool closedToCaller() const;
    // Kept by OperationMark: the name of the job holding the device, empty when none, and the
    // token its sending scopes carry.
    mutable std::mutex operationMarkMutex;
    QString operationMarkName;
    uint64_t operationMarkToken = 0;

private:
    int exchange(const uint8_t* message, int length, uint8_t* reply, int replyLength);
    // Runs work of this device on its exchange thread while the caller waits the way a single
    // exchange waits (keeping the GUI alive); the work's result is returned.
    // Work from anyone but the job holding the device is refused here, before it is queued:
    // -1, with the user told which job holds it (and *refused set, where given).
    int onExchangeThread(std::function<int()> work, bool* refused = nullptr);
    // The refusal the calling code gets while another job holds the device (empty: it may
    // send); operationMarkMutex held.
    QString refusalLocked() const;
    bool usesInterruptRead() const;
    void openLocked();
    void closeLocked();
    // One exchange got no answer at all; counts towards giving a silent device up.
    void countUnanswered();
    // Opens the node of a device just given up, without touching openFailure (hidMutex held).
    void watchNodeLocked();
    bool readTextAnswer(const uint8_t* message, int length, QString* text);
    // Flash work on a hardware code read once per job.
    int checkImagesFit(int code, const QByteArray& usbCtrl, const QByteArray& vidProc, const QByteArray& mjpeg,
                       const QByteArray& edid);
    int programVidProcOn(int code, const QByteArray& image, bool eraseOnly, bool mjpeg);
    int programEdidOn(int code, const QByteArray& edid, bool eraseOnly);
    // The raw steps, refused unsent when they would reach beyond flashSize.
    int eraseSectors(uint32_t flashSize, int firstSector, int count);
    int writeRange(uint32_t flashSize, int address, const QByteArray& data, bool withHeader);
    bool readRange(uint32_t flashSize, int address, QByteArray& buffer);
    // The bound a request ending at `end` is checked against: the end of the smaller layouts
    // when it ends within them (no code needed), else the end of the layout the device's
    // hardware code selects; nothing when that code cannot be read.
    std::optional<uint32_t> flashSizeReaching(int64_t end);
    void setGain(uint8_t reg, int gain);
    int getGain(uint8_t reg);
    uint8_t usb1GainRegister() const;

    std::unique_ptr<DeviceExchanger> exchanger_;
};
