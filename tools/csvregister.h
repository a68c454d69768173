#pragma once
// The "Csv" tab: a table of device registers loaded from a ';'-separated file, one row per
// register with its names, an editable address, the last value read (hexadecimal and binary)
// and a "Get" and a "Set" button. A row's device name decides how it reaches the device: a
// register of the USB controller ("FX3"), of the video processor ("FPGA_STATUS",
// "FPGA_CONFIG") or of an I2C chip behind the device ("ADV7619", "ADV7842", "CS42L52",
// "CUSTOM"). The table always works on the device manager's current device.
//
// A row's device read may let the event loop run; meanwhile the table is not replaced: a load
// is refused while a row operation or "Get All Registers Values" runs. "Get All" reads on a
// worker thread while the window handles its events: the rows fill as the answers arrive, its
// progress shows past one second, and it can be cancelled between rows. A row whose read failed
// says so in its Value(BIN) column; "Get All" names such rows in one message once it has ended.
#include "tools/devicewatch.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QUORVEXDevice;
class QVBoxLayout;

// The texts of one row: four from the file, and those of the row's last successful Get.
struct DevDataRegisters {
    QString protocol;
    QString deviceName;
    QString registerName;
    QString address;
    QString valueHex;
    QString valueBin;
};

// The widgets of one row, in column order. They belong to Qt's object tree, not to the record.
struct DevWidgetRegisters {
    QLabel* protocolLabel = nullptr;
    QLabel* deviceNameLabel = nullptr;
    QLabel* registerNameLabel = nullptr;
    QLineEdit* addressEdit = nullptr;
    QLineEdit* valueHexEdit = nullptr;
    QLabel* valueBinLabel = nullptr;
    QPushButton* getButton = nullptr;
    QPushButton* setButton = nullptr;
};

class CSVRegister : public QWidget {
    Q_OBJECT

public:
    explicit CSVRegister(QWidget* parent = nullptr);
    ~CSVRegister() override;

    // What the window lends the table: whether another device operation of the window runs,
    // and the window's one device-operation hold, which "Get All Registers Values" takes (null
    // when refused). Without a gate the table only keeps its own operations apart.
    struct OperationGate {
        std::function<bool()> running;
        std::function<std::shared_ptr<void>(const QString& operation)> acquire;
    };
    void setOperationGate(OperationGate gate);

    // Replaces the open-file dialog of "Open Csv File": returns the chosen path, empty when
    // cancelled.
    void setFileChooser(std::function<QString()> chooser);

    // Limits of a table file: larger files, or files with more rows, are refused whole.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr int kMaxRows = 4096;

    const QList<DevWidgetRegisters>& rows() const { return widgetRows; }
    const QList<DevDataRegisters>& rowTexts() const { return dataRows; }
    bool isFileLoaded() const { return fileLoaded; }
    const QString& chosenFileName() const { return fileName; }
    // True while a row operation, "Get All Registers Values" or a load runs.
    bool operationRunning() const { return rowOperations > 0 || getAllRunning || loading; }

    // The chip address of an I2C row (see tools/i2caddresstable.h); 0 without a current device.
    // A "CUSTOM" row takes it from its Value(HEX) box; when that does not read, the user is told
    // and *ok is set false.
    uint8_t FindI2cAddress2(int index, bool* ok = nullptr);

public slots:
    // "Open Csv File": replaces the table by the rows of a file the user picks. Refused (false)
    // while a row operation, "Get All Registers Values" or another device operation of the
    // window runs.
    bool openCsvFile();
    void getRegisterValue();
    void clearRegisterValue();
    void GetUsbCtrlRegValue(int index);
    void SetUsbCtrlRegValue(int index);
    void GetFpgaRegValue(int index, bool control);
    void SetFpgaRegValue(int index, bool control);
    void GetI2CRegValue(int index);
    void SetI2CRegValue(int index);

protected:
    // Keeps the captions over their columns whenever the rows are laid out anew.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The access of a row, by the keywords of its device name; a name may have several.
    enum RowAccess : unsigned {
        UsbController = 1u << 0,
        FpgaStatus = 1u << 1,
        FpgaConfig = 1u << 2,
        I2c = 1u << 3,
    };
    class RowOperation;
    struct GetAllFailures;

    void createHorizontalGroupBox();
    // The captions sit in a box of their own above the scrolling rows: their columns take the
    // widths and places of the rows' columns.
    void alignHeaderWithRows();
    // Lets the user pick the file and fills the new table from it (inside openCsvFile).
    void fileDir();
    void readCsvRegister();
    void setRegisterLineValue(QList<QString> fields);
    void addLineRegister(DevWidgetRegisters row);
    void connectRow(int index);
    void runGet(int index);
    void runSet(int index);
    // The current device when a row operation may run now, else null.
    std::shared_ptr<QUORVEXDevice> rowDevice(int index) const;
    // True while the row read at `generation` is still the table's row `index`.
    bool rowStillThere(int index, unsigned generation) const;
    void showValue(int index, int value);
    // Runs `access` on the row's device with the address typed in the row, holding the row
    // operation; nothing when no row operation may run or the address is not hex.
    void withRowAddress(int index, const std::function<void(QUORVEXDevice& device, uint8_t address)>& access);
    // Reads the row's I2C register; shows the value read, or with `showChip` the chip address.
    void readI2cRow(int index, bool showChip);
    // A row's own read failed: the row shows it, and a box says it.
    void readFailed(int index);
    // The row's Value(BIN) column: why its last read failed, in the error colour, or its bits.
    void markRowFailed(int index, const QString& why);
    void showRowText(int index, const QString& bits);
    // The first few rows by number and register name, and how many more.
    QString namedRows(const std::vector<int>& indexes) const;
    // The rows' widgets, a slice of rows at a time with the window's events handled between
    // slices (within "Get All": no load replaces the rows meanwhile).
    void setRowsEnabled(bool enabled);
    // The one message at the end of "Get All": a device that went, and the rows not read.
    void reportGetAll(bool deviceGone, GetAllFailures failures);
    void showLoadProgress(int done);
    void refuseLoad();
    void refuseFile(const QString& text);

    // Grid row of the last row added; it only grows.
    int rowCounter = 0;
    bool fileLoaded = false;
    QString fileName;
    QGroupBox* headerGroupBox = nullptr;
    QGroupBox* tableGroupBox = nullptr;
    QScrollArea* scrollArea = nullptr;
    // Holds headerGroupBox from the first load on, so that it moves sideways with the rows.
    class HeaderStrip;
    HeaderStrip* headerStrip = nullptr;
    QLabel* headerLabels[8] = {};
    QGridLayout* tableGrid = nullptr;
    DevWidgetRegisters currentRow;
    QList<DevWidgetRegisters> widgetRows;
    QList<DevDataRegisters> dataRows;

    QVBoxLayout* mainLayout = nullptr;
    QSpacerItem* stretchSpacer = nullptr;
    QList<unsigned> rowAccess;
    // Counts the loads: a row handler that let the event loop run checks it is still on the
    // table it started on.
    unsigned generation = 0;
    int rowOperations = 0;
    bool getAllRunning = false;
    bool loading = false;
    std::unique_ptr<QProgressDialog> loadProgress;
    OperationGate gate;
    std::function<QString()> fileChooser;
};
