#include "tools/csvregister.h"

#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/quorvexdevice.h"
#include "device/regularfile.h"
#include "tools/devicewatch.h"
#include "tools/hexentry.h"
#include "tools/i2caddresstable.h"
#include "tools/registertools.h"
#include "tools/workerjob.h"
#include "tools/csvtablefile.h"
#include "update/quorvexdevicemanager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>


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

// The strip above the rows that shows the captions' box: as wide as the rows and shifted as far
// as they are scrolled sideways, at the height its captions need.
class CSVRegister::HeaderStrip : public QWidget {
public:
    HeaderStrip(QWidget* header, QWidget* parent)
        : QWidget(parent)
        , header_(header)
    {
        setObjectName(QStringLiteral("csvHeaderStrip"));
        header_->setParent(this);
        header_->show();
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void follow(int offset, int rowsWidth)
    {
        const int before = boxHeight();
        offset_ = offset;
        rowsWidth_ = rowsWidth;
        place();
        if (boxHeight() != before)
            updateGeometry();
    }

    QSize sizeHint() const override { return {0, boxHeight()}; }
    QSize minimumSizeHint() const override { return {0, boxHeight()}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    int boxWidth() const { return std::max(width(), rowsWidth_); }
    int boxHeight() const
    {
        return header_->hasHeightForWidth() ? header_->heightForWidth(boxWidth()) : header_->sizeHint().height();
    }
    void place() { header_->setGeometry(-offset_, 0, boxWidth(), boxHeight()); }

    QWidget* header_;
    int offset_ = 0;
    int rowsWidth_ = 0;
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
        headerLabels[column]->setWordWrap(true);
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

    // The rows' widgets are made children of the box from the start: the grid taking over
    // thousands of widgets made elsewhere would re-parent each one, for minutes.
    tableGroupBox = new QGroupBox();
    tableGrid = new QGridLayout(tableGroupBox);
    scrollArea = new QScrollArea();

    fileDir();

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
    // No row column is narrower than its caption's longest word (a caption wraps where its
    // column is narrow), and the captions follow the rows' columns (the header box's own width
    // then no longer decides how wide the page must be).
    for (int column = 0; column < 8; ++column)
        tableGrid->setColumnMinimumWidth(column, headerLabels[column]->minimumSizeHint().width());
    if (!headerStrip) {
        // Rows wider than the page scroll sideways; their captions go with them.
        const int at = mainLayout->indexOf(headerGroupBox);
        mainLayout->removeWidget(headerGroupBox);
        headerStrip = new HeaderStrip(headerGroupBox, this);
        mainLayout->insertWidget(at, headerStrip);
    }
    connect(scrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { alignHeaderWithRows(); });
    tableGroupBox->installEventFilter(this);
    return true;
}

bool CSVRegister::eventFilter(QObject* watched, QEvent* event)
{
    // The box's layout has placed the rows by the time its filters see these.
    if (watched == tableGroupBox && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        alignHeaderWithRows();
    return QWidget::eventFilter(watched, event);
}

void CSVRegister::alignHeaderWithRows()
{
    auto* header = qobject_cast<QGridLayout*>(headerGroupBox->layout());
    if (!header || !tableGrid || widgetRows.isEmpty())
        return;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    const int at = tableGrid->indexOf(widgetRows.first().protocolLabel);
    if (at < 0)
        return;
    tableGrid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    // As wide as the rows and as far scrolled, first: the columns are measured from there.
    if (headerStrip && scrollArea)
        headerStrip->follow(scrollArea->horizontalScrollBar()->value(), tableGroupBox->width());
    const int origin = headerGroupBox->mapTo(this, QPoint(0, 0)).x();
    int lefts[8];
    int widths[8];
    for (int c = 0; c < 8; ++c) {
        const QRect cell = tableGrid->cellRect(row, c);
        if (!cell.isValid())
            return;
        lefts[c] = tableGroupBox->mapTo(this, cell.topLeft()).x() - origin;
        widths[c] = cell.width();
    }
    // The layout's margins count from inside the box's frame.
    QMargins margins = header->contentsMargins();
    margins.setLeft(std::max(0, lefts[0] - headerGroupBox->contentsRect().left()));
    header->setContentsMargins(margins);
    const int spacing = std::max(0, header->horizontalSpacing());
    for (int c = 0; c < 8; ++c) {
        // Up to where the next column begins, so the gaps come out as the rows' gaps.
        const int width = c < 7 ? lefts[c + 1] - lefts[c] - spacing : widths[c];
        header->setColumnStretch(c, 0);
        header->setColumnMinimumWidth(c, std::max(0, width));
    }
    // What the rows leave of the box's width.
    header->setColumnStretch(8, 1);
}

void CSVRegister::fileDir()
{
    ++rowCounter;
    fileName = fileChooser ? fileChooser()
                           : QFileDialog::getOpenFileName(this, tr("open csv file"), tr("C:"), tr("csv file(*.csv)"));
    loading = true;
    struct Done {
        CSVRegister& table;
        ~Done()
        {
            table.loading = false;
            table.loadProgress.reset();
        }
    } done{*this};
    readCsvRegister();
    if (!fileLoaded || !tableGrid)
        return;
    rowAccess.fill(0u, widgetRows.size());
    for (int index = 0; index < widgetRows.size(); ++index) {
        ++rowCounter;
        addLineRegister(widgetRows[index]);
        connectRow(index);
        showLoadProgress(int(widgetRows.size()) + index + 1);
    }
}

void CSVRegister::showLoadProgress(int done)
{
    // Each row is made and then placed: two steps per row.
    constexpr int kStepsPerUpdate = 64;
    if (!loadProgress || (done % kStepsPerUpdate != 0 && done != loadProgress->maximum()))
        return;
    loadProgress->setValue(done);
}

void CSVRegister::readCsvRegister()
{
    fileLoaded = false;
    if (fileName.isEmpty()) {
        qDebug("No file name specified");
        return;
    }
    // Only a plain file: opening a pipe or a device could wait for ever or never end. A link is
    // the user's own way to keep a table elsewhere: what it names is what is checked and read.
    const quorvex::FileContents contents =
        quorvex::readWholeRegularFile(fileName, kMaxFileBytes, quorvex::FileOwner::Anyone, quorvex::Links::Follow);
    if (contents.absent) {
        qDebug("%s: no such file", qPrintable(fileName));
        return;
    }
    if (!contents.refusal.isEmpty()) {
        quorvex::printLine(QStringLiteral("Register table \"%1\" refused: %2").arg(fileName, contents.refusal));
        return;
    }
    if (contents.tooLarge) {
        refuseFile(tr("The register table \"%1\" is larger than %2 bytes and was not loaded.").arg(fileName).arg(kMaxFileBytes));
        return;
    }
    if (!contents.bytes)
        return;
    const QByteArray& bytes = *contents.bytes;

    const QList<QByteArray> lines = CsvTableFile::rowLines(bytes);
    if (lines.size() > kMaxRows) {
        refuseFile(tr("The register table \"%1\" has more than %2 rows and was not loaded.").arg(fileName).arg(kMaxRows));
        return;
    }
    // A large table takes a while to build: the progress shows when it would take longer than
    // a second, and keeps the user out of the window meanwhile.
    if (!lines.isEmpty()) {
        loadProgress = std::make_unique<QProgressDialog>(tr("Loading the register table..."), QString(), 0, int(lines.size()) * 2, this);
        loadProgress->setWindowModality(Qt::WindowModal);
        loadProgress->setMinimumDuration(1000);
        loadProgress->setAutoClose(false);
        loadProgress->setValue(0);
    }
    widgetRows.reserve(lines.size());
    dataRows.reserve(lines.size());
    for (const QByteArray& line : lines) {
        setRegisterLineValue(QString::fromUtf8(line).split(QLatin1Char(';'), Qt::KeepEmptyParts));
        widgetRows.append(currentRow);
        showLoadProgress(int(widgetRows.size()));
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

    QWidget* const box = tableGroupBox ? static_cast<QWidget*>(tableGroupBox) : this;
    currentRow = DevWidgetRegisters();
    currentRow.protocolLabel = plainLabel(data.protocol, box);
    currentRow.deviceNameLabel = plainLabel(data.deviceName, box);
    currentRow.registerNameLabel = plainLabel(data.registerName, box);
    currentRow.addressEdit = new QLineEdit(data.address, box);
    currentRow.addressEdit->setFixedSize(100, 18);
    currentRow.valueHexEdit = new QLineEdit(box);
    currentRow.valueHexEdit->setFixedSize(100, 18);
    currentRow.valueBinLabel = plainLabel(QString(), box);
    currentRow.getButton = new QPushButton(tr("Get"), box);
    currentRow.getButton->setFixedSize(40, 20);
    currentRow.setButton = new QPushButton(tr("Set"), box);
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
    // "Get All Registers Values" reads on its own worker: a row's button waits for it like
    // for any other device operation of the window.
    if (getAllRunning || (gate.running && gate.running()))
        return nullptr;
    // A device a job holds: the user is told which job, and the row stays as it was.
    std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (device && device->refusesCaller())
        return nullptr;
    return device;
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
    showRowText(index, bits);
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

void CSVRegister::readFailed(int index)
{
    markRowFailed(index, tr("Error getting register."));
    criticalBox(this, tr("Error"), tr("Error getting register."));
}

void CSVRegister::markRowFailed(int index, const QString& why)
{
    // The row keeps its value; what it says instead of its bits tells that this read failed.
    QLabel* label = widgetRows[index].valueBinLabel;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    label->setPalette(palette);
    label->setText(why);
}

void CSVRegister::showRowText(int index, const QString& bits)
{
    QLabel* label = widgetRows[index].valueBinLabel;
    if (label->testAttribute(Qt::WA_SetPalette))
        label->setPalette(QPalette());
    label->setText(bits);
}

void CSVRegister::GetUsbCtrlRegValue(int index)
{
    withRowAddress(index, [&](QUORVEXDevice& device, uint8_t address) {
        const unsigned loaded = generation;
        // A failed read shows as its -1, without a message.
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
        const bool read = device.getVidProcRegister(address, &value, 1, control);
        if (!rowStillThere(index, loaded))
            return;
        if (read)
            showValue(index, value);
        else
            readFailed(index);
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
        const bool read = device.I2cRead(chip, address, 1, &value);
        if (!rowStillThere(index, loaded))
            return;
        if (!read) {
            readFailed(index);
            return;
        }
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

namespace {

// One read of a "Get All" row, as the worker did it.
struct GetAllStep {
    unsigned access = 0;
    bool badEntry = false; // the address (or a typed chip) is not hex: nothing was read
    DeviceWatch::Read read = DeviceWatch::Read::Answered;
    int value = 0;
};

struct GetAllRow {
    int index = 0;
    std::vector<GetAllStep> steps;
    bool gone = false;
};

// What the worker reads for a row, taken from the row's texts when the run starts.
struct GetAllPlan {
    unsigned access = 0;
    std::optional<uint32_t> address;
    std::optional<uint32_t> chip;
};

} // namespace

// The rows of a "Get All" that did not read, by what went wrong. A job over thousands of rows
// says them once, when it has ended: a message per row would stand in the way of the job (and,
// opened while its progress shows, beneath it).
struct CSVRegister::GetAllFailures {
    std::vector<int> notRead;   // the device refused the read
    std::vector<int> waitedOut; // no answer in time: failed, unless the device went for good
    std::vector<int> notHex;    // an address or a typed chip that is not hex: nothing was sent
};

QString CSVRegister::namedRows(const std::vector<int>& indexes) const
{
    QStringList names;
    for (size_t i = 0; i < indexes.size() && i < kNamedFailures; ++i) {
        const int index = indexes[i];
        const QString name = dataRows.value(index).registerName.trimmed();
        names << (name.isEmpty() ? tr("row %1").arg(index + 1) : tr("row %1 (%2)").arg(index + 1).arg(name));
    }
    return firstFewAndMore(names, indexes.size());
}

void CSVRegister::reportGetAll(bool deviceGone, GetAllFailures failures)
{
    std::vector<int> notRead = std::move(failures.notRead);
    // Reads that waited out their time before the device went are told by its going.
    if (!deviceGone) {
        notRead.insert(notRead.end(), failures.waitedOut.begin(), failures.waitedOut.end());
        std::sort(notRead.begin(), notRead.end());
    }
    const int rowCount = int(widgetRows.size());
    const auto counted = [&](size_t n) {
        return n == 1 ? tr("1 of %1 rows").arg(rowCount) : tr("%1 of %2 rows").arg(n).arg(rowCount);
    };
    QStringList parts;
    if (deviceGone)
        parts << DeviceWatch::goneText();
    if (!notRead.empty())
        parts << tr("Error getting register.") + QLatin1Char('\n')
                     + tr("%1 could not be read: %2.").arg(counted(notRead.size()), namedRows(notRead));
    if (!failures.notHex.empty())
        parts << tr("Enter valid hex value from 00 to FF.") + QLatin1Char('\n')
                     + tr("%1 have an address or chip that is not one and were not read: %2.")
                           .arg(counted(failures.notHex.size()), namedRows(failures.notHex));
    if (parts.isEmpty())
        return;
    const bool onlyEntries = !deviceGone && notRead.empty();
    criticalBox(this, onlyEntries ? tr("Bad hex value") : tr("Error"), parts.join(QStringLiteral("\n\n")));
}

void CSVRegister::getRegisterValue()
{
    if (operationRunning() || (gate.running && gate.running()))
        return;
    getAllRunning = true;
    struct Done {
        CSVRegister& table;
        ~Done() { table.getAllRunning = false; }
    } done{*this};
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    // The window's device operation disables this page, and with it every enabled row: the rows
    // go first, a slice at a time, so that neither taking nor giving back the operation keeps
    // the window from its events for long.
    std::shared_ptr<void> hold;
    struct RowsBack {
        CSVRegister& table;
        std::shared_ptr<void>& hold;
        bool disabled = false;
        ~RowsBack()
        {
            hold.reset();
            if (disabled)
                table.setRowsEnabled(true);
        }
    } rowsBack{*this, hold};
    if (device && gate.acquire) {
        rowsBack.disabled = true;
        setRowsEnabled(false);
        hold = gate.acquire(tr("Get All Registers Values"));
        if (!hold)
            return;
    }

    // Each row gets its stored texts back just before its reads show, as if its "Get" were
    // clicked then; the worker reads what the rows say now. A custom chip's address is the
    // stored value, which the Value(HEX) box shows by then.
    const unsigned loaded = generation;
    const int rowCount = int(widgetRows.size());
    const auto restoreTexts = [this](int index) {
        widgetRows[index].valueHexEdit->setText(dataRows[index].valueHex);
        showRowText(index, dataRows[index].valueBin);
    };
    if (!device) {
        for (int index = 0; index < rowCount; ++index)
            restoreTexts(index);
        return;
    }
    std::vector<GetAllPlan> plan(static_cast<size_t>(rowCount));
    for (int index = 0; index < rowCount; ++index) {
        GetAllPlan& row = plan[size_t(index)];
        row.access = rowAccess.value(index);
        row.address = parseHexEntry(widgetRows[index].addressEdit->text(), kHexEntry8);
        if (row.access & I2c) {
            const I2cChip chip = i2cChipOfRow(widgetRows[index].deviceNameLabel->text());
            row.chip = chip == I2cChip::Custom ? parseHexEntry(dataRows[index].valueHex, kHexEntry8)
                                               : std::optional<uint32_t>(i2cRowMapAddress(chip, device->productId,
                                                                                          widgetRows[index].registerNameLabel->text()));
        }
    }

    std::mutex readyMutex;
    std::deque<GetAllRow> ready;
    bool deviceGone = false;
    GetAllFailures failures;

    // Worker: the reads, row after row, through one watch that tells a device that has gone.
    // Nothing of the table is touched here.
    const auto work = [&](WorkerJob& job) {
        DeviceWatch watch(*device);
        for (int index = 0; index < rowCount && !job.cancelled(); ++index) {
            const GetAllPlan& row = plan[size_t(index)];
            GetAllRow result;
            result.index = index;
            for (const unsigned access : {unsigned(UsbController), unsigned(FpgaStatus), unsigned(FpgaConfig), unsigned(I2c)}) {
                if (!(row.access & access) || watch.busy() || (access != UsbController && watch.gone()))
                    continue;
                GetAllStep step;
                step.access = access;
                if (!row.address || (access == I2c && !row.chip)) {
                    step.badEntry = true;
                    result.steps.push_back(step);
                    continue;
                }
                const auto address = uint8_t(*row.address);
                step.read = watch.read([&]() -> bool {
                    uint8_t byte = 0;
                    switch (access) {
                    case UsbController:
                        // A failed read shows as its -1, without a message.
                        step.value = device->getUsbCtrlRegister(address);
                        return step.value >= 0;
                    case FpgaStatus:
                    case FpgaConfig: {
                        const bool ok = device->getVidProcRegister(address, &byte, 1, access == FpgaConfig);
                        step.value = byte;
                        return ok;
                    }
                    default: {
                        const bool ok = device->I2cRead(uint8_t(*row.chip), address, 1, &byte);
                        step.value = byte;
                        return ok;
                    }
                    }
                });
                result.steps.push_back(step);
            }
            result.gone = watch.gone();
            {
                std::lock_guard lock(readyMutex);
                ready.push_back(std::move(result));
            }
            job.setPercent(int(qint64(index + 1) * 100 / rowCount));
            job.notify();
            if (watch.gone() || watch.busy())
                break;
        }
    };

    // GUI thread: the rows filled as their answers arrive, in order. Nothing is asked or said
    // here: what failed shows on its row and is gathered for the one message at the end.
    const auto fill = [&] {
        // Only what has arrived so far: rows that come meanwhile wait for the next turn of the
        // event loop, so a worker faster than the window never keeps it from other events.
        std::deque<GetAllRow> batch;
        {
            std::lock_guard lock(readyMutex);
            batch.swap(ready);
        }
        for (const GetAllRow& row : batch) {
            if (!rowStillThere(row.index, loaded))
                continue;
            restoreTexts(row.index);
            std::vector<int>* failedAs = nullptr;
            for (const GetAllStep& step : row.steps) {
                if (step.badEntry) {
                    markRowFailed(row.index, tr("Bad hex value"));
                    failedAs = &failures.notHex;
                } else if (step.access == UsbController) {
                    if (step.read != DeviceWatch::Read::Gone && step.read != DeviceWatch::Read::Busy)
                        showValue(row.index, step.value);
                } else if (step.read == DeviceWatch::Read::Answered) {
                    showValue(row.index, step.value);
                } else if (step.read != DeviceWatch::Read::Gone && step.read != DeviceWatch::Read::Busy) {
                    markRowFailed(row.index, tr("Error getting register."));
                    if (failedAs != &failures.notHex)
                        failedAs = step.read == DeviceWatch::Read::TimedOut ? &failures.waitedOut : &failures.notRead;
                }
            }
            if (failedAs)
                failedAs->push_back(row.index);
            if (row.gone)
                deviceGone = true;
        }
    };

    WorkerJob::run(this, tr("Reading the registers..."), work, fill);
    hold.reset();
    if (rowsBack.disabled) {
        rowsBack.disabled = false;
        setRowsEnabled(true);
    }
    reportGetAll(deviceGone, std::move(failures));
}

void CSVRegister::setRowsEnabled(bool enabled)
{
    constexpr int kRowsPerSlice = 256;
    for (int first = 0; first < widgetRows.size(); first += kRowsPerSlice) {
        if (first > 0)
            QCoreApplication::processEvents();
        const int end = std::min(first + kRowsPerSlice, int(widgetRows.size()));
        for (int index = first; index < end; ++index) {
            const DevWidgetRegisters& row = widgetRows[index];
            for (QWidget* cell : {static_cast<QWidget*>(row.protocolLabel), static_cast<QWidget*>(row.deviceNameLabel),
                                  static_cast<QWidget*>(row.registerNameLabel), static_cast<QWidget*>(row.addressEdit),
                                  static_cast<QWidget*>(row.valueHexEdit), static_cast<QWidget*>(row.valueBinLabel),
                                  static_cast<QWidget*>(row.getButton), static_cast<QWidget*>(row.setButton)})
                cell->setEnabled(enabled);
        }
    }
}

void CSVRegister::clearRegisterValue()
{
    for (int index = 0; index < widgetRows.size(); ++index) {
        showRowText(index, QString());
        widgetRows[index].valueHexEdit->clear();
    }
}

void CSVRegister::refuseLoad()
{
    GlobalConfig::getInstance().setStatus(tr("Another device operation is running; the register table was not loaded."),
                                          QString::fromLatin1(kStatusIconError));
}

void CSVRegister::refuseFile(const QString& text) { criticalBox(this, tr("Error"), text); }

#include "moc_csvregister.cpp"
