#include "tools/csvregister.h"

#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "tools/hexentry.h"
#include "tools/i2caddresstable.h"
#include "tools/csvtablefile.h"
#include "update/quorvexdevicemanager.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Texts from the file are shown as they are, never as markup.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void criticalBox(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

// Marks a row operation for its whole run, including the event loop its device reads may run.
class CSVRegister::RowOperation {
public:
    explicit RowOperation(CSVRegister& table)
        : table_(table)
    {
        ++table_.rowOperations;
    }
    ~RowOperation() { --table_.rowOperations; }
    RowOperation(const RowOperation&) = delete;
    RowOperation& operator=(const RowOperation&) = delete;

private:
    CSVRegister& table_;
};

CSVRegister::CSVRegister(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("csvRegisterTab"));
    mainLayout = new QVBoxLayout(this);

    auto* buttons = new QHBoxLayout();
    auto* openButton = new QPushButton(tr("Open Csv File"), this);
    auto* getAllButton = new QPushButton(tr("Get All Registers Values"), this);
    auto* clearAllButton = new QPushButton(tr("Clear All Registers Values"), this);
    openButton->setObjectName(QStringLiteral("btnOpenCsvFile"));
    getAllButton->setObjectName(QStringLiteral("btnGetAllRegisters"));
    clearAllButton->setObjectName(QStringLiteral("btnClearAllRegisters"));
    buttons->addWidget(openButton);
    buttons->addWidget(getAllButton);
    buttons->addWidget(clearAllButton);
    // Keeps the buttons at the left without making the page wider than the window's first size.
    buttons->addStretch();
    mainLayout->addLayout(buttons);

    createHorizontalGroupBox();
    mainLayout->addWidget(headerGroupBox);
    stretchSpacer = new QSpacerItem(500, 500, QSizePolicy::Expanding, QSizePolicy::Expanding);
    mainLayout->addItem(stretchSpacer);

    connect(openButton, &QPushButton::clicked, this, [this] { openCsvFile(); });
    connect(getAllButton, &QPushButton::clicked, this, &CSVRegister::getRegisterValue);
    connect(clearAllButton, &QPushButton::clicked, this, &CSVRegister::clearRegisterValue);
}

CSVRegister::~CSVRegister()
{
    // Still in the layout only before the first load.
    if (stretchSpacer) {
        mainLayout->removeItem(stretchSpacer);
        delete stretchSpacer;
    }
}

void CSVRegister::setOperationGate(OperationGate newGate) { gate = std::move(newGate); }

void CSVRegister::setFileChooser(std::function<QString()> chooser) { fileChooser = std::move(chooser); }

void CSVRegister::createHorizontalGroupBox()
{
    headerGroupBox = new QGroupBox(tr("Registers"), this);
    auto* grid = new QGridLayout(headerGroupBox);
    const QString captions[8] = {tr("Device Protocol"), tr("Device Name"), tr("Register Name"), tr("Adress(HEX)"),
                                 tr("Value(HEX)"),      tr("Value(BIN)"),  tr("GET"),           tr("SET")};
    const int stretch[8] = {35, 35, 35, 11, 10, 35, 5, 5};
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    for (int column = 0; column < 8; ++column) {
        headerLabels[column] = new QLabel(captions[column], headerGroupBox);
        headerLabels[column]->setFont(bold);
        grid->addWidget(headerLabels[column], 1, column);
        grid->setColumnStretch(column, stretch[column]);
    }
}

bool CSVRegister::openCsvFile()
{
    // The rows' handlers may be waiting on the device with the event loop running; their rows
    // must outlive them.
    if (operationRunning() || (gate.running && gate.running())) {
        refuseLoad();
        return false;
    }
    widgetRows.clear();
    dataRows.clear();
    rowAccess.clear();
    ++generation;
    // The grid goes with its box, the box and the rows' widgets with the scroll area.
    delete scrollArea;
    scrollArea = nullptr;
    tableGroupBox = nullptr;
    tableGrid = nullptr;

    tableGrid = new QGridLayout();
    tableGroupBox = new QGroupBox();
    scrollArea = new QScrollArea();

    fileDir();

    tableGroupBox->setLayout(tableGrid);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setBackgroundRole(QPalette::Light);
    scrollArea->setWidget(tableGroupBox);
    mainLayout->addWidget(scrollArea);
    if (stretchSpacer) {
        mainLayout->removeItem(stretchSpacer);
        delete stretchSpacer;
        stretchSpacer = nullptr;
    }
    mainLayout->update();
    return true;
}

void CSVRegister::fileDir()
{
    ++rowCounter;
    fileName = fileChooser ? fileChooser()
                           : QFileDialog::getOpenFileName(this, tr("open csv file"), tr("C:"), tr("csv file(*.csv)"));
    readCsvRegister();
    if (!fileLoaded || !tableGrid)
        return;
    rowAccess.fill(0u, widgetRows.size());
    for (int index = 0; index < widgetRows.size(); ++index) {
        ++rowCounter;
        addLineRegister(widgetRows[index]);
        connectRow(index);
    }
}

void CSVRegister::readCsvRegister()
{
    fileLoaded = false;
    QFile file(fileName);
    if (fileName.isEmpty()) {
        qDebug("No file name specified");
        return;
    }
    if (!QFileInfo::exists(fileName)) {
        (void)file.open(QIODevice::ReadOnly);
        qDebug("%s", qPrintable(file.errorString()));
        return;
    }
    // Only a plain file: opening a pipe or a device could wait for ever or never end.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return;
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        refuseFile(tr("The register table \"%1\" is larger than %2 bytes and was not loaded.").arg(fileName).arg(kMaxFileBytes));
        return;
    }

    const QList<QByteArray> lines = CsvTableFile::rowLines(bytes);
    if (lines.size() > kMaxRows) {
        refuseFile(tr("The register table \"%1\" has more than %2 rows and was not loaded.").arg(fileName).arg(kMaxRows));
        return;
    }
    for (const QByteArray& line : lines) {
        setRegisterLineValue(QString::fromUtf8(line).split(QLatin1Char(';'), Qt::KeepEmptyParts));
        widgetRows.append(currentRow);
    }
    fileLoaded = true;
}

void CSVRegister::setRegisterLineValue(QList<QString> fields)
{
    auto field = [&fields](int i) { return i < fields.size() ? fields[i] : QString(); };
    DevDataRegisters data;
    data.protocol = field(0).mid(1);
    data.deviceName = field(1);
    data.registerName = field(2);
    data.address = field(3);
    dataRows.append(data);

    currentRow = DevWidgetRegisters();
    currentRow.protocolLabel = plainLabel(data.protocol, this);
    currentRow.deviceNameLabel = plainLabel(data.deviceName, this);
    currentRow.registerNameLabel = plainLabel(data.registerName, this);
    currentRow.addressEdit = new QLineEdit(data.address, this);
    currentRow.addressEdit->setFixedSize(100, 18);
    currentRow.valueHexEdit = new QLineEdit(this);
    currentRow.valueHexEdit->setFixedSize(100, 18);
    currentRow.valueBinLabel = plainLabel(QString(), this);
    currentRow.getButton = new QPushButton(tr("Get"), this);
    currentRow.getButton->setFixedSize(40, 20);
    currentRow.setButton = new QPushButton(tr("Set"), this);
    currentRow.setButton->setFixedSize(40, 20);
}

void CSVRegister::addLineRegister(DevWidgetRegisters row)
{
    ++rowCounter;
    QWidget* const cells[8] = {row.protocolLabel, row.deviceNameLabel, row.registerNameLabel, row.addressEdit,
                               row.valueHexEdit,  row.valueBinLabel,   row.getButton,         row.setButton};
    for (int column = 0; column < 8; ++column)
        tableGrid->addWidget(cells[column], rowCounter, column);
}

void CSVRegister::connectRow(int index)
{
    const QString name = widgetRows[index].deviceNameLabel->text();
    unsigned access = 0;
    if (name.contains(QLatin1String("FX3")))
        access |= UsbController;
    if (name.contains(QLatin1String("FPGA_STATUS")))
        access |= FpgaStatus;
    if (name.contains(QLatin1String("FPGA_CONFIG")))
        access |= FpgaConfig;
    for (const char* chip : {"ADV7619", "ADV7842", "CS42L52", "CUSTOM"})
        if (name.contains(QLatin1String(chip)))
            access |= I2c;
    rowAccess[index] = access;
    if (!access)
        return;
    connect(widgetRows[index].getButton, &QPushButton::clicked, this, [this, index] { runGet(index); });
    connect(widgetRows[index].setButton, &QPushButton::clicked, this, [this, index] { runSet(index); });
}

// The handlers of a row, in the order of the device-name keywords: a name with two keywords
// runs both, the second overwriting what the first showed.
void CSVRegister::runGet(int index)
{
    const unsigned access = rowAccess.value(index);
    const unsigned loaded = generation;
    if (access & UsbController)
        GetUsbCtrlRegValue(index);
    if ((access & FpgaStatus) && rowStillThere(index, loaded))
        GetFpgaRegValue(index, false);
    if ((access & FpgaConfig) && rowStillThere(index, loaded))
        GetFpgaRegValue(index, true);
    if ((access & I2c) && rowStillThere(index, loaded))
        GetI2CRegValue(index);
}

void CSVRegister::runSet(int index)
{
    const unsigned access = rowAccess.value(index);
    const unsigned loaded = generation;
    if (access & UsbController)
        SetUsbCtrlRegValue(index);
    if ((access & FpgaStatus) && rowStillThere(index, loaded))
        SetFpgaRegValue(index, false);
    if ((access & FpgaConfig) && rowStillThere(index, loaded))
        SetFpgaRegValue(index, false);
    if ((access & I2c) && rowStillThere(index, loaded))
        SetI2CRegValue(index);
}

std::shared_ptr<QUORVEXDevice> CSVRegister::rowDevice(int index) const
{
    if (index < 0 || index >= widgetRows.size())
        return nullptr;
    // "Get All Registers Values" holds the window's device operation itself.
    if (!getAllRunning && gate.running && gate.running())
        return nullptr;
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

bool CSVRegister::rowStillThere(int index, unsigned loadedGeneration) const
{
    return loadedGeneration == generation && index >= 0 && index < widgetRows.size();
}

void CSVRegister::showValue(int index, int value)
{
    DevDataRegisters& data = dataRows[index];
    const DevWidgetRegisters& row = widgetRows[index];
    // A failed USB-controller read (-1) shows as "0x-1", which reads back as 0.
    data.valueHex = QStringLiteral("0x") + QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    row.valueHexEdit->setText(data.valueHex);
    const uint32_t shown = parseHexEntry(row.valueHexEdit->text(), kHexEntry8).value_or(0);
    QString bits;
    for (int bit = 7; bit >= 0; --bit) {
        bits += (shown >> bit) & 1u ? QLatin1Char('1') : QLatin1Char('0');
        bits += bit == 4 ? QLatin1Char('_') : QLatin1Char(' ');
    }
    data.valueBin = bits;
    row.valueBinLabel->setText(bits);
}

void CSVRegister::withRowAddress(int index, const std::function<void(QUORVEXDevice&, uint8_t)>& access)
{
    const std::shared_ptr<QUORVEXDevice> device = rowDevice(index);
    if (!device)
        return;
    RowOperation operation(*this);
    const std::optional<uint32_t> address = readHexEntry(this, widgetRows[index].addressEdit->text(), kHexEntry8);
    if (!address)
        return;
    access(*device, uint8_t(*address));
}

void CSVRegister::GetUsbCtrlRegValue(int index)
{
    withRowAddress(index, [&](QUORVEXDevice& device, uint8_t address) {
        const unsigned loaded = generation;
        const int value = device.getUsbCtrlRegister(address);
        if (rowStillThere(index, loaded))
            showValue(index, value);
    });
}

void CSVRegister::GetFpgaRegValue(int index, bool control)
{
    withRowAddress(index, [&](QUORVEXDevice& device, uint8_t address) {
        const unsigned loaded = generation;
        uint8_t value = 0;
        if (!device.getVidProcRegister(address, &value, 1, control)) {
            criticalBox(this, tr("Error"), tr("Error getting register."));
            return;
        }
        if (rowStillThere(index, loaded))
            showValue(index, value);
    });
}

void CSVRegister::GetI2CRegValue(int index) { readI2cRow(index, false); }

void CSVRegister::SetUsbCtrlRegValue(int index)
{
    withRowAddress(index, [&](QUORVEXDevice& device, uint8_t address) {
        const std::optional<uint32_t> value = readHexEntry(this, widgetRows[index].valueHexEdit->text(), kHexEntry8);
        if (value && !device.setUsbCtrlRegister(address, uint8_t(*value)))
            criticalBox(this, tr("Error"), tr("Error writing register."));
    });
}

void CSVRegister::SetFpgaRegValue(int index, bool)
{
    // Writes carry no register space: both video-processor row kinds write alike.
    withRowAddress(index, [&](QUORVEXDevice& device, uint8_t address) {
        const std::optional<uint32_t> value = readHexEntry(this, widgetRows[index].valueHexEdit->text(), kHexEntry8);
        if (value && !device.setVidProcRegister(address, uint8_t(*value)))
            criticalBox(this, tr("Error"), tr("Error writing register."));
    });
}

// The I2C rows' "Set" writes nothing: it checks that the chip answers at that register and
// shows the chip address it used.
void CSVRegister::SetI2CRegValue(int index) { readI2cRow(index, true); }

void CSVRegister::readI2cRow(int index, bool showChip)
{
    withRowAddress(index, [&](QUORVEXDevice& device, uint8_t address) {
        bool ok = true;
        const uint8_t chip = FindI2cAddress2(index, &ok);
        if (!ok)
            return;
        const unsigned loaded = generation;
        uint8_t value = 0;
        if (!device.I2cRead(chip, address, 1, &value)) {
            criticalBox(this, tr("Error"), tr("Error getting register."));
            return;
        }
        if (!rowStillThere(index, loaded))
            return;
        if (showChip)
            widgetRows[index].valueHexEdit->setText(QStringLiteral("0x") + QStringLiteral("%1").arg(chip, 2, 16, QLatin1Char('0')).toUpper());
        else
            showValue(index, value);
    });
}

uint8_t CSVRegister::FindI2cAddress2(int index, bool* ok)
{
    if (ok)
        *ok = true;
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (!device || index < 0 || index >= widgetRows.size())
        return 0;
    const DevWidgetRegisters& row = widgetRows[index];
    const I2cChip chip = i2cChipOfRow(row.deviceNameLabel->text());
    if (chip == I2cChip::Custom) {
        const std::optional<uint32_t> typed = readHexEntry(this, row.valueHexEdit->text(), kHexEntry8);
        if (!typed) {
            if (ok)
                *ok = false;
            return 0;
        }
        return uint8_t(*typed);
    }
    return i2cRowMapAddress(chip, device->productId, row.registerNameLabel->text());
}

void CSVRegister::getRegisterValue()
{
    if (operationRunning())
        return;
    std::shared_ptr<void> hold;
    if (gate.acquire) {
        hold = gate.acquire(tr("Get All Registers Values"));
        if (!hold)
            return;
    } else if (gate.running && gate.running()) {
        return;
    }
    getAllRunning = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{getAllRunning};

    const unsigned loaded = generation;
    // The rows are looked up again after every read: the table is the one this run started on
    // and still holds the row, or the run ends.
    for (int index = 0; rowStillThere(index, loaded); ++index) {
        widgetRows[index].valueHexEdit->setText(dataRows[index].valueHex);
        widgetRows[index].valueBinLabel->setText(dataRows[index].valueBin);
        runGet(index);
    }
}

void CSVRegister::clearRegisterValue()
{
    for (const DevWidgetRegisters& row : widgetRows) {
        row.valueBinLabel->clear();
        row.valueHexEdit->clear();
    }
}

void CSVRegister::refuseLoad()
{
    GlobalConfig::getInstance().setStatus(tr("Another device operation is running; the register table was not loaded."),
                                          QString::fromLatin1(kStatusIconError));
}

void CSVRegister::refuseFile(const QString& text) { criticalBox(this, tr("Error"), text); }

#include "moc_csvregister.cpp"
