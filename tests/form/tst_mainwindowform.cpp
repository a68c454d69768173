/*
 * Builds the generated form Ui::MainWindow on plain QMainWindow objects and compares it with long
 * tables of expected names, classes, positions, properties, fonts and pictures. A function ending
 * in _data fills a table, and the test of the same name runs once per row and reads the row back
 * with QFETCH. Tests that only read share m_window and m_ui, which initTestCase() builds before
 * the first table is filled and cleanupTestCase() deletes at the end. Tests that click, translate,
 * name or show the form build a window of their own, so the shared one stays as setupUi() left it.
 * The helpers in the unnamed namespace walk the widget tree to collect texts, and two small
 * translators show which texts pass through Qt's translation.
 */
#include "tst_mainwindowform.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QRadioButton>
#include <QSaveFile>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>

#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "glyphcheck.h"
#include "keepgldrivers.h"
#include "testdeadline.h"
#include "ui_mainwindow.h"

namespace {

using Names = QList<QString>;

// Records every text that a form asks to translate, and translates nothing.
class RecordingTranslator : public QTranslator {
public:
    // One call of translate(). The texts are kept as QString copies, so a request stays readable
    // after the call that made it has returned.
    struct Request {
        QString context;
        QString source;
        // True when a disambiguation pointer was passed at all; an empty but non-null string
        // counts as well.
        bool disambiguation;
        // The plural count of the call, -1 when the caller gave none.
        int n;
    };
    // Mutable because translate() is const in QTranslator and still has to append here. The order
    // is the order of the calls, and a text asked for twice is recorded twice.
    mutable QList<Request> requests;

    // A translator with no loaded messages normally reports that it is empty, and
    // installTranslator() then returns false. Answering false here lets the QVERIFY around the
    // installation succeed.
    bool isEmpty() const override { return false; }
    // Runs for every lookup while the translator is installed, including lookups by Qt's own
    // widgets. The reader of requests therefore has to filter by context.
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        // Only the presence of a disambiguation is stored, not its text, because the test wants to
        // see none.
        requests.append({QString::fromUtf8(context), QString::fromUtf8(source), disambiguation != nullptr, n});
        // A null string tells Qt that this translator knows no answer. Qt then falls back to the
        // source text, so the form built under this translator still shows its original wording.
        return {};
    }
};

// Translates every text of the context "MainWindow" into a marked form.
class MarkingTranslator : public QTranslator {
public:
    // As in RecordingTranslator, a false answer is what makes installTranslator() report success.
    bool isEmpty() const override { return false; }
    // The disambiguation and the plural count have no influence on the result, hence the unnamed
    // parameters.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // Texts of other contexts and empty sources get a null string and so keep their source
        // form. Without the check for an empty source, a widget without text would show a lone
        // marker.
        if (qstrcmp(context, "MainWindow") != 0 || !source || !*source)
            return {};
        // The marker goes in front of the unchanged source: "EDID mode" becomes "[x]EDID mode". A
        // test can tell a translated text by its first three characters, without a list of
        // translations.
        return QStringLiteral("[x]") + QString::fromUtf8(source);
    }
};

// Gives the three kinds of layout item a name that can be compared. A grid cell may hold a widget
// or a nested layout, and gridPositions() looks for both by object name.
QString itemName(QLayoutItem* item)
{
    // For a widget in a cell the item is a wrapper around it, so the name has to come from the
    // widget and not from the item.
    if (item->widget())
        return item->widget()->objectName();
    // A nested layout is itself the layout item, and its widget() is null, which is why it gets
    // past the first check.
    if (item->layout())
        return item->layout()->objectName();
    return QStringLiteral("~");  // a spacer
}

// Reduces a label's text to the characters that are drawn. "<b>CRC:</b>" becomes "CRC:", so the
// glyph check does not spend itself on tag names and attribute values.
QString plain(const QString& text)
{
    // Text without markup is returned untouched. Passing it through an HTML parser could change
    // it, for example by folding runs of spaces.
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument doc;
    // The document needs no window or layout here; it serves as an HTML parser whose plain text is
    // read back.
    doc.setHtml(text);
    return doc.toPlainText();
}

// Every user-visible text of a form and the font it is drawn in.
QList<QPair<QString, QFont>> textsOf(QMainWindow* window)
{
    // A list and not a set: the same text may be drawn in two fonts, and each pair has to be
    // checked for itself.
    QList<QPair<QString, QFont>> texts;
    // Empty texts are dropped. They have no character to draw, and they would inflate the count
    // that everyCharacterHasAGlyph() compares with its lower limit.
    const auto add = [&](const QString& text, const QFont& font) {
        if (!text.isEmpty())
            texts.append({text, font});
    };
    add(window->windowTitle(), window->font());
    // The search is recursive, so widgets inside group boxes and tab pages are reached too. The
    // casts below are separate questions and not an else chain, because a widget adds its tooltip
    // whatever its class is.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* l = qobject_cast<QLabel*>(w))
            add(plain(l->text()), l->font());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(b->text(), b->font());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(g->title(), g->font());
        if (auto* e = qobject_cast<QLineEdit*>(w))
            add(e->text(), e->font());
        if (auto* m = qobject_cast<QMenu*>(w))
            add(m->title(), m->font());
        // Tab titles are painted by the tab bar inside the tab widget, so the bar's font is the
        // one that has to provide the glyphs.
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(t->tabText(i), t->tabBar()->font());
        add(w->toolTip(), w->font());
    }
    // Form actions are direct children of the window. Limiting the search to them leaves out
    // actions that Qt's widgets create for themselves further down the tree.
    for (QAction* a : window->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        add(a->text(), a->font());
    return texts;
}

// Every text the form sets (texts, titles, tab titles, menu titles, action texts), without the
// tooltips: the strings that must pass through the translation context.
QSet<QString> translatableTextsOf(QMainWindow* window)
{
    // A set, since captions such as "Apply" or "Dump registers" occur on several widgets and one
    // lookup of the text is enough to show that it can be translated.
    QSet<QString> texts;
    const auto add = [&](const QString& t) {
        if (!t.isEmpty())
            texts.insert(t);
    };
    add(window->windowTitle());
    // Much like the walk in textsOf(), but texts are taken raw. The translator is asked for the
    // string with its markup, so stripping tags here would make "<b>CRC:</b>" impossible to find
    // among the requests.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Names beginning with "qt_" belong to parts that Qt builds inside its widgets. The line
        // edit inside a date editor is one: it shows a date, which no form text accounts for.
        if (w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (auto* l = qobject_cast<QLabel*>(w))
            add(l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(g->title());
        // (a combo box's own line edit shows an item, not a text of the form)
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !qobject_cast<QComboBox*>(w->parentWidget()))
            add(e->text());
        if (auto* m = qobject_cast<QMenu*>(w))
            add(m->title());
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(t->tabText(i));
        // The display format is a translatable string of the form as well, although it is a
        // pattern and not a caption.
        if (auto* d = qobject_cast<QDateTimeEdit*>(w))
            add(d->displayFormat());
    }
    for (QAction* a : window->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        add(a->text());
    return texts;
}

// QImage's comparison also looks at the pixel format, so both sides are brought to the same one
// first. Otherwise two pictures with equal pixels could count as different.
QImage imageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace

// Qt Test calls this once, before any table or test. The order matters:
// widgetsTheWindowNames_data() reads pointers out of m_ui while it fills its table.
void MainWindowFormTest::initTestCase()
{
    // The window gets no object name here, so setupUi() gives it its own. The opposite case is
    // covered by windowNameIsKept().
    m_window = new QMainWindow;
    m_ui = new Ui::MainWindow;
    // Creates the widgets as descendants of m_window and stores plain pointers to them in m_ui.
    m_ui->setupUi(m_window);
}

// Runs once after the last test, when no table row holding a widget pointer is used any more.
void MainWindowFormTest::cleanupTestCase()
{
    // m_ui holds pointers but owns none of the widgets. They go with m_window, whose destructor
    // deletes its children.
    delete m_ui;
    delete m_window;
}

// One row for each form member that other code addresses. The macro N uses a single token for the
// row's tag, the expected object name and the member access. A member missing from the form
// therefore stops the build, and a member whose object name differs fails its row.
void MainWindowFormTest::widgetsTheWindowNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    // The common base class lets widgets, layouts and actions share one column. QFETCH needs
    // exactly the declared column type, which is why the macro casts each member to QObject*.
    QTest::addColumn<QObject*>("member");

    // Every object that the window, its pages and the tools address, with its class.
#define N(member, cls) QTest::newRow(#member) << QStringLiteral(#member) << QByteArray(cls) << static_cast<QObject*>(m_ui->member)
    // form and tabs
    N(tabWidget, "QTabWidget"); N(tabPreview, "QWidget"); N(tabConfig, "QWidget"); N(tabAudio, "QWidget");
    N(tabTerminal, "QWidget"); N(tabAdmin, "QWidget"); N(tabTestbench, "QWidget");
    // device bar, status line and information panels
    N(cbxDevice, "QComboBox"); N(label_cbx_device, "QLabel"); N(btnPreferedDevice, "QPushButton");
    N(lblPreferedDevice, "QLabel"); N(btnConn, "QPushButton"); N(btnRefreshDevice, "QPushButton");
    N(btnReset, "QPushButton"); N(imageLabel, "QLabel"); N(lblStatus, "QLabel"); N(imgLblProgStat, "QLabel");
    N(progressBar, "QProgressBar"); N(lblBootloader, "QLabel"); N(btnProgRam, "QPushButton");
    N(btnProgSpi, "QPushButton"); N(groupBox_firmwareInformations, "QGroupBox"); N(lblFpga, "QLabel");
    N(lblVideoVersion, "QLabel"); N(lblUsbCtrl, "QLabel"); N(lblUsbVersion, "QLabel"); N(lblUsb, "QLabel");
    N(lblUsbSpeed, "QLabel"); N(lblUsbRes, "QLabel"); N(lblUsbResValue, "QLabel"); N(lblUniqueIdentifier, "QLabel");
    N(lblUniqueIdentifierValue, "QLabel"); N(lblProductId, "QLabel"); N(lblProductIdValue, "QLabel");
    N(lblEdid, "QLabel"); N(lblEdidVersion, "QLabel"); N(lblHwVer, "QLabel"); N(lblHwVerValue, "QLabel");
    N(lblSerialNum, "QLabel"); N(lblSerialNumValue, "QLabel"); N(lblApp, "QLabel"); N(lblAppVersion, "QLabel");
    N(lblMac, "QLabel"); N(lblMacAddress, "QLabel"); N(lblIp, "QLabel"); N(lblIpAddress, "QLabel");
    N(lblBrdTemp, "QLabel"); N(lblBrdTempValue, "QLabel"); N(lblAudioSrc, "QLabel"); N(lblAudioSrcValue, "QLabel");
    N(lbl_fpgaEng, "QLabel"); N(lbl_fpgaEngVersion, "QLabel"); N(lblPhyErrors, "QLabel"); N(lblLinkErrors, "QLabel");
    N(lblLanCounter, "QLabel"); N(btnProgCustomEdid, "QPushButton"); N(btnLanReset, "QPushButton");
    N(btnFlashImx6, "QPushButton"); N(groupBox_videoInformations, "QGroupBox"); N(lblInput1, "QLabel");
    N(lblInput2, "QLabel"); N(lblInput3, "QLabel"); N(lblInput4, "QLabel"); N(lblInput1Res, "QLabel");
    N(lblInput2Res, "QLabel"); N(lblInput3Res, "QLabel"); N(lblInput4Res, "QLabel"); N(lblVideoOutput, "QLabel");
    N(lblVideoOutputRes, "QLabel"); N(lblHdmiLoop, "QLabel"); N(lblHdmiLoopDetected, "QLabel");
    N(lblSwConf, "QLabel"); N(lblSwConfValue, "QLabel"); N(label_usb1Current, "QLabel");
    N(label_usb1CurrentValue, "QLabel"); N(label_usb2Current, "QLabel"); N(label_usb2CurrentValue, "QLabel");
    N(label_usb3Current, "QLabel"); N(label_usb3CurrentValue, "QLabel"); N(lblH1Voltage, "QLabel");
    N(lblH1VoltageValue, "QLabel"); N(lblH2Voltage, "QLabel"); N(lblH2VoltageValue, "QLabel");
    N(lblHostSel, "QLabel"); N(lblHostSelValue, "QLabel"); N(btnAutoUpdate, "QToolButton");
    N(label_bulkUpdate, "QLabel");
    // menus and actions
    N(menuAdmin, "QMenu"); N(menuTests, "QMenu"); N(actionCheckFirmwareUpdate, "QAction");
    N(actionCheckForUpdates, "QAction"); N(actionEnable_bulk_update, "QAction");
    N(actionCheckSoftwareUpdate, "QAction"); N(actionReset, "QAction"); N(actionAbout, "QAction");
    N(actionEnable_disable_FPGA_download, "QAction"); N(actionEnable_Disable_timer, "QAction");
    N(actionEraseFlash, "QAction"); N(actionProgram_FX3_over_SPI, "QAction"); N(actionFullSize, "QAction");
    N(actionFit, "QAction"); N(actionStretch, "QAction"); N(actionFullScreen, "QAction"); N(actionDetach, "QAction");
    // Expected class names are given as strings, so a row can name a class such as YUVGLRenderer
    // without this test including its header itself.
    N(actionToggle_capture, "QAction"); N(actionPlay_frame, "QAction"); N(videoRenderer, "YUVGLRenderer");
    N(action9600, "QAction"); N(action19200, "QAction"); N(action38400, "QAction");
    // configuration tab
    N(gbxLan, "QGroupBox"); N(label_configIpAddress, "QLabel"); N(lblIpAddressEdit, "QLineEdit");
    N(label_Netmask, "QLabel"); N(lineEdit_Netmask, "QLineEdit"); N(gbxIdent, "QGroupBox"); N(label_26, "QLabel");
    N(lblFriendlyName, "QLineEdit"); N(checkBox_allow_standby, "QCheckBox"); N(cbxEnableHdmiSelfPwrHub, "QCheckBox");
    N(cbxDisableUsbAudioInput, "QCheckBox"); N(btnApplyConfig, "QPushButton"); N(btnGetConfig, "QPushButton");
    N(btnRestoreConfig, "QPushButton"); N(groupBox_videoFormats, "QGroupBox"); N(checkBox_1280x720, "QCheckBox");
    N(checkBox_1920x1080, "QCheckBox"); N(checkBox_1920x1200, "QCheckBox"); N(checkBox_720x480, "QCheckBox");
    N(checkBox_720x576, "QCheckBox"); N(checkBox_640x480, "QCheckBox"); N(checkBox_800x600, "QCheckBox");
    N(checkBox_1024x768, "QCheckBox"); N(checkBox_1280x1024, "QCheckBox"); N(checkBox_1280x960, "QCheckBox");
    N(checkBox_1280x800, "QCheckBox"); N(checkBox_1280x768, "QCheckBox"); N(checkBox_1360x768, "QCheckBox");
    N(checkBox_1680x1050, "QCheckBox"); N(checkBox_3840x2160, "QCheckBox"); N(checkBox_4096x2160, "QCheckBox");
    N(checkBox_2560x1440, "QCheckBox"); N(pushButton_videoFormats, "QPushButton"); N(gbxEdid, "QGroupBox");
    N(cbxEdidMode, "QComboBox"); N(cbxForceQuoEdid, "QComboBox"); N(lblEdidMode, "QLabel");
    N(lblForceQuoEdid, "QLabel"); N(gbxAudioSelection, "QGroupBox"); N(cbxAudioSource, "QComboBox");
    N(lblLine, "QLabel"); N(cbxAnaInType, "QComboBox"); N(gbxStarBtn, "QGroupBox"); N(cbxStarBtnFunc, "QComboBox");
    // The sliders must be FancySlider and not QSlider. If the form fell back to the base class,
    // the other properties tested here could still look right, and this column would show the
    // difference.
    N(gbxColorControls, "QGroupBox"); N(sliderBrightness, "FancySlider"); N(sliderContrast, "FancySlider");
    N(sliderSaturation, "FancySlider"); N(sliderHue, "FancySlider"); N(lblBrightVal, "QLabel");
    N(lblContrastVal, "QLabel"); N(lblSaturationVal, "QLabel"); N(lblHueVal, "QLabel"); N(gbxImageCtrl, "QGroupBox");
    N(cbxInvertInput1, "QCheckBox"); N(cbxInvertInput2, "QCheckBox"); N(cbxInvertInput3, "QCheckBox");
    N(cbxInvertInput4, "QCheckBox"); N(lblVer, "QLabel"); N(lblVerImg, "QLabel"); N(cbxInvertInput1Hor, "QCheckBox");
    N(cbxInvertInput2Hor, "QCheckBox"); N(cbxInvertInput3Hor, "QCheckBox"); N(cbxInvertInput4Hor, "QCheckBox");
    N(lblHor, "QLabel"); N(lblHorImg, "QLabel"); N(gbxOsd, "QGroupBox"); N(cbxDisableOsd, "QCheckBox");
    N(gbxRTC, "QGroupBox"); N(btnSetCurrTime, "QPushButton"); N(cbxDateTime, "QDateTimeEdit");
    N(btnSetCustomTime, "QPushButton");
    // switching controls
    N(gridLayout_38, "QGridLayout"); N(btnSingle1, "QPushButton"); N(btnSingle2, "QPushButton");
    N(btnPipBR, "QPushButton"); N(btnSideBySide, "QPushButton"); N(btnInput1, "QPushButton");
    N(btnInput2, "QPushButton"); N(btnInput3, "QPushButton"); N(btnInput4, "QPushButton");
    N(btnBigAndSmall, "QPushButton"); N(btnSwap, "QPushButton"); N(btnSave, "QPushButton");
    N(btnStar, "QPushButton"); N(btnSetFENDRAL, "QPushButton"); N(gbxUsbHostMode, "QGroupBox");
    N(radioButton_solvekUsbHostAuto, "QRadioButton"); N(radioButton_solvekUsbHostManual, "QRadioButton");
    N(radioButton_solvekUsbHostManual_withFallback, "QRadioButton"); N(gbx_lockMode_solvek, "QGroupBox");
    N(radioButton_unlockSolvek, "QRadioButton"); N(radioButton_lockSolvek, "QRadioButton");
    N(gbxGpinMode, "QGroupBox"); N(radioButton_gpinToggle, "QRadioButton"); N(radioButton_gpinLevel, "QRadioButton");
    N(btnSolvekRestore, "QPushButton");
    // audio tab
    N(gbxAudioInput, "QGroupBox"); N(label_audioInputName, "QLabel"); N(label_audioInMute, "QLabel");
    N(label_audioInGain, "QLabel"); N(lblAudioIn1, "QLabel"); N(lblAudioIn2, "QLabel"); N(lblAudioIn3, "QLabel");
    N(lblAudioIn4, "QLabel"); N(sliderInput1, "FancySlider"); N(sliderInput2, "FancySlider");
    N(sliderInput3, "FancySlider"); N(sliderInput4, "FancySlider"); N(txtInput1Lvl, "QLabel");
    N(txtInput2Lvl, "QLabel"); N(txtInput3Lvl, "QLabel"); N(txtInput4Lvl, "QLabel"); N(btnMuteIn1, "QPushButton");
    N(btnMuteIn2, "QPushButton"); N(btnMuteIn3, "QPushButton"); N(btnMuteIn4, "QPushButton");
    N(gbxAudioOutput, "QGroupBox"); N(label_AudioOutName, "QLabel"); N(labelAudioOutSource, "QLabel");
    N(labelAudioOutMute, "QLabel"); N(labelAudioOutGain, "QLabel"); N(lblLineOut, "QLabel");
    N(sliderOutput1, "FancySlider"); N(txtOutput1Lvl, "QLabel"); N(btnMuteOut, "QPushButton");
    N(lblAudioOutUsb1, "QLabel"); N(sliderOutputUsb1, "FancySlider"); N(txtOutputUsb1Lvl, "QLabel");
    N(btnMuteOutUsb1, "QPushButton"); N(lblAudioOutUsb2, "QLabel"); N(sliderOutputUsb2, "FancySlider");
    N(txtOutputUsb2Lvl, "QLabel"); N(btnMuteOutUsb2, "QPushButton"); N(lblAudioOutHdmi, "QLabel");
    N(sliderOutput4Hdmi, "FancySlider"); N(txtOutputHdmiLvl, "QLabel"); N(btnMuteOutHdmi, "QPushButton");
    N(comboBox_usb1OutSrc, "QComboBox"); N(comboBox_usb2OutSrc, "QComboBox"); N(comboBox_hdmiOutSrc, "QComboBox");
    N(comboBox_lineOutSrc, "QComboBox"); N(groupBox_audioLayout, "QGroupBox"); N(cbxAutoAudio, "QCheckBox");
    N(cbxFollowInput, "QCheckBox"); N(cbxAudioMixer, "QCheckBox"); N(groupBox_usbAudioControls, "QGroupBox");
    N(checkBox_enable_usb_audio_out, "QCheckBox"); N(checkBox_enable_usb_audio_in, "QCheckBox");
    N(btnApplyAudio, "QPushButton"); N(btnRestoreAudio, "QPushButton"); N(groupBox_SelectedAudioInput, "QGroupBox");
    N(cbxSelAudioInput, "QComboBox"); N(label_audioInputLevel, "QLabel");
    // The four level meters have to be ColoredProgressBar. A plain QProgressBar has the same value
    // and range properties, so initialState() would not notice an exchange.
    N(pbAudioInLeftPreview, "ColoredProgressBar"); N(pbAudioInRightPreview, "ColoredProgressBar");
    N(pbAudioInLeft, "ColoredProgressBar"); N(pbAudioInRight, "ColoredProgressBar");
    // preview tab
    N(videoDeviceSel, "QComboBox"); N(videoResolutionSel, "QComboBox"); N(videoFormatSel, "QComboBox");
    N(videoFramerateSel, "QComboBox"); N(playVideoButton, "QPushButton"); N(btnRefresh, "QPushButton");
    N(audioDeviceSel, "QComboBox"); N(audioOutDeviceSel, "QComboBox"); N(playAudioButton, "QPushButton");
    // A layout such as horizontalLayout_99 has a row too. QLayout derives from QObject, so it has
    // an object name and can be found like a widget.
    N(stackedWidget, "QStackedWidget"); N(page, "QWidget"); N(horizontalLayout_99, "QHBoxLayout");
    N(scrollArea, "QScrollArea"); N(videoRendererTestbench, "YUVGLRenderer"); N(btnFullscreen, "QPushButton");
    N(btnDetach, "QPushButton"); N(pushButton_pan_minus, "QPushButton"); N(pushButton_pan_plus, "QPushButton");
    N(pushButton_tilt_minus, "QPushButton"); N(pushButton_tilt_plus, "QPushButton");
    N(pushButton_zoom_minus, "QPushButton"); N(pushButton_zoom_plus, "QPushButton"); N(lblCaptFrameRate, "QLabel");
    N(lblRenderFrameRate, "QLabel"); N(lblCrcChangesFrameRate, "QLabel"); N(label_preview_crc, "QLabel");
    N(checkBox_preview_log_crc, "QCheckBox"); N(lblCrcTestbench, "QLabel");
    // terminal tab
    N(gridLayout_32, "QGridLayout"); N(txtLogDump, "QTextEdit"); N(txtCmd, "QLineEdit");
    N(btnConnect, "QPushButton"); N(checkBox_terminalSSH, "QCheckBox"); N(btnETX, "QPushButton");
    N(btnCtrlZ, "QPushButton"); N(btnStartApp, "QPushButton"); N(btnStopApp, "QPushButton");
    // admin and test-bench tabs
    N(gbxFENDRAL_7, "QGroupBox"); N(lblUsbRegAddr, "QLineEdit"); N(lblUsbRegValue, "QLineEdit");
    N(btnUsbGet, "QPushButton"); N(btnUsbSet, "QPushButton"); N(checkBox_UsbGetDebug, "QCheckBox");
    N(gbxFENDRAL_8, "QGroupBox"); N(lblVidProcRegAddr, "QLineEdit"); N(lblVidProcRegValue, "QLineEdit");
    N(rbStatus, "QRadioButton"); N(rbConfig, "QRadioButton"); N(btnVidProcGet, "QPushButton");
    N(btnVidProcSet, "QPushButton"); N(btnDumpFPGARegs, "QPushButton"); N(gbxFENDRAL_9, "QGroupBox");
    N(cbxI2cDevice, "QComboBox"); N(cbxI2CAddr, "QComboBox"); N(lblI2cRegAddr, "QLineEdit");
    N(lblI2cRegValue, "QLineEdit"); N(btnI2CGet, "QPushButton"); N(btnI2CSet, "QPushButton");
    N(btnDumpHdmiRegs, "QPushButton"); N(groupBox_5, "QGroupBox"); N(lblSdiRxRegAddr, "QLineEdit");
    N(lblSdiRxRegValue, "QLineEdit"); N(btnSdiRxGet, "QPushButton"); N(btnSdiRxSet, "QPushButton");
    N(btnDumpSdiRegs, "QPushButton"); N(gxGpioCtrl, "QGroupBox"); N(lblGpio, "QLineEdit");
    N(lblGpioValue, "QLineEdit"); N(btnGpioGet, "QPushButton"); N(btnGpioSet, "QPushButton");
    N(gbxFENDRAL_3, "QGroupBox"); N(lblMacAddr, "QLineEdit"); N(btnSetMacAddr, "QPushButton");
    N(gbxFENDRAL_4, "QGroupBox"); N(btnProgramUsbCtrl, "QPushButton"); N(btnVerifyUsbCtrl, "QPushButton");
    N(btnEraseUsbCtrl, "QPushButton"); N(gbxFENDRAL_5, "QGroupBox"); N(label_28, "QLabel");
    N(btnProgramVidProc, "QPushButton"); N(btnVerifyVidProc, "QPushButton"); N(btnEraseVidProc, "QPushButton");
    N(label_29, "QLabel"); N(btnProgramVidProcMjpeg, "QPushButton"); N(btnVerifyVidProcMjpeg, "QPushButton");
    N(btnEraseVidProcMjpeg, "QPushButton"); N(btnProgSerial, "QPushButton"); N(gbxFENDRAL_6, "QGroupBox");
    N(btnProgramEDID, "QPushButton"); N(btnVerifyEDID, "QPushButton"); N(btnEraseEDID, "QPushButton");
    N(groupBox_3, "QGroupBox"); N(btnSaveFlash, "QPushButton"); N(groupBox_8, "QGroupBox");
    N(btnProgBL, "QPushButton"); N(btnProgApp, "QPushButton"); N(btnEraseEeprom, "QPushButton");
    N(btnEnableLoop, "QPushButton"); N(btnDisableLoop, "QPushButton"); N(gbxFENDRAL_2, "QGroupBox");
    N(btnProgramApp, "QPushButton"); N(gbxCASTRUN, "QGroupBox"); N(btnTestSerialPort, "QPushButton");
    N(btnTestCodec, "QPushButton"); N(adminDebugLogger, "QTextEdit"); N(txtLog, "QTextEdit");
    N(btnTest, "QPushButton");
#undef N
}

// Checks one member from two directions: the pointer leads to an object of the right name and
// class, and a search for the name leads back to the same pointer.
void MainWindowFormTest::widgetsTheWindowNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QObject*, member);

    // Must come first, because the next lines dereference the pointer. QVERIFY leaves the function
    // when it fails.
    QVERIFY(member);
    QCOMPARE(member->objectName(), name);
    // className() names the object's most derived class that has its own meta-object, so a
    // subclass of the expected class does not pass. The QByteArray wrapper makes the comparison
    // look at the characters.
    QCOMPARE(QByteArray(member->metaObject()->className()), className);
    // A lookup by name finds the same single object.
    const auto found = m_window->findChildren<QObject*>(name);
    // More than one hit would make findChild() by that name ambiguous, and most tests here find
    // their objects that way.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first(), member);
}

// Checks the frame of the form: the order of the tabs, the stacked pages of the preview, and the
// window with its bars and sizes. Page order matters to code that selects a page by index.
void MainWindowFormTest::tabsAndPages()
{
    QTabWidget* tabs = m_ui->tabWidget;
    // Also protects the loop below: pages and titles have six entries, and a failed comparison
    // returns before an index could run past them.
    QCOMPARE(tabs->count(), 6);
    const Names pages{"tabPreview", "tabConfig", "tabAudio", "tabTerminal", "tabAdmin", "tabTestbench"};
    const Names titles{"Preview", "Configuration", "Audio", "Terminal", "Admin", "Testbench"};
    for (int i = 0; i < tabs->count(); ++i) {
        // The page and its title are compared at the same index, so swapping two pages without
        // their titles is noticed, and so is the reverse.
        QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
        QCOMPARE(tabs->tabText(i), titles[i]);
        QVERIFY(tabs->isTabVisible(i));
        QVERIFY(tabs->isTabEnabled(i));
    }
    // The form may have been saved with another page in front; it has to start on the preview.
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabPosition(), QTabWidget::North);
    QCOMPARE(tabs->tabShape(), QTabWidget::Rounded);
    QCOMPARE(tabs->tabsClosable(), false);
    QCOMPARE(tabs->elideMode(), Qt::ElideLeft);
    QCOMPARE(tabs->layoutDirection(), Qt::LeftToRight);
    QVERIFY(tabs->autoFillBackground());

    // The preview's stacked widget shows the renderer's page first.
    QCOMPARE(m_ui->stackedWidget->count(), 2);
    // Page 0 holds the scroll area with the renderer. A form saved while page_2 was showing would
    // fail here.
    QCOMPARE(m_ui->stackedWidget->currentIndex(), 0);
    QCOMPARE(m_ui->stackedWidget->widget(0), m_ui->page);
    QCOMPARE(m_ui->stackedWidget->widget(1), m_ui->page_2);
    QCOMPARE(m_ui->horizontalLayout_99->itemAt(0)->widget(), m_ui->scrollArea);
    // The scroll area is asked for its content widget. The parent would not do, because
    // QScrollArea puts its content inside an inner viewport.
    QCOMPARE(m_ui->scrollArea->widget(), m_ui->videoRenderer);
    QVERIFY(m_ui->scrollArea->widgetResizable());
    QCOMPARE(m_ui->scrollArea->alignment(), Qt::AlignCenter);
    QCOMPARE(m_ui->videoRenderer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(m_ui->videoRenderer->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // baseSize is a stored property and not the current size, so it can be compared although
    // nothing has been laid out on screen.
    QCOMPARE(m_ui->videoRenderer->baseSize(), QSize(1920, 1080));
    // The second renderer must sit in the test bench's group box and not in the preview's scroll
    // area.
    QCOMPARE(m_ui->videoRendererTestbench->parentWidget(), m_ui->groupBox_9);

    // The window itself.
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("MainWindow"));
    // The window has not been shown, so this is still the size that setupUi() asked for, not one
    // adjusted by a window system.
    QCOMPARE(m_window->size(), QSize(1482, 900));
    QCOMPARE(m_window->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(m_window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(!m_window->windowIcon().isNull());
    QCOMPARE(m_window->centralWidget(), m_ui->centralWidget);
    // QMainWindow::menuBar() creates a bar when none is set, so a test for null would prove
    // nothing. Comparing with the form's member shows that the right bar was installed;
    // statusBar() works the same way.
    QCOMPARE(m_window->menuBar(), m_ui->menuBar);
    QCOMPARE(m_window->statusBar(), m_ui->statusBar);
    // Slightly unusual numbers, yet below Qt's own limit of 16777215 for a widget's size, so they
    // are stored as given and can be read back.
    QCOMPARE(m_ui->centralWidget->maximumSize(), QSize(10000000, 10000000));
    QCOMPARE(m_ui->centralWidget->layout(), m_ui->gridLayout_6);
    // This is the alignment of the layout item in its cell. The next check concerns something
    // else: how the label in that cell places its picture inside itself.
    QCOMPARE(m_ui->gridLayout_36->itemAtPosition(0, 1)->alignment(), Qt::AlignVCenter);
    QCOMPARE(m_ui->imgLblProgStat->alignment(), Qt::AlignCenter);
}

// Checks what the menus contain and in what order, and then the full list of actions with their
// starting state. Here the displayed order counts; the order in which the menus were made is
// checked in creationOrder().
void MainWindowFormTest::menusAndActions()
{
    // Turns a menu or menu bar into a list of names: "-" for a separator, the menu's name for an
    // entry that opens a menu, the action's name otherwise. The menu case is needed because the
    // action standing for a menu is made by Qt, so the form's name is on the menu.
    const auto entries = [](QWidget* owner) {
        Names names;
        for (QAction* a : owner->actions())
            names << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->objectName() : a->objectName());
        return names;
    };
    // The parentheses around Names{...} keep the commas inside the braces from being read as
    // separators of the macro's arguments.
    QCOMPARE(entries(m_ui->menuBar), (Names{"menuUpdate", "menuVideo", "menuTests", "menuAdmin", "menuHelp"}));
    // The list ends with a separator, so comparing the complete list also notices a lost separator
    // that has no entry behind it.
    QCOMPARE(entries(m_ui->menuUpdate), (Names{"actionCheckFirmwareUpdate", "actionCheckForUpdates",
                                               "actionEnable_bulk_update", "actionReset", "-"}));
    QCOMPARE(entries(m_ui->menuVideo), (Names{"actionFullSize", "actionFit", "actionStretch", "-", "actionFullScreen",
                                              "actionDetach", "actionToggle_capture", "actionPlay_frame"}));
    QCOMPARE(entries(m_ui->menuTests), (Names{"actionTest_audio", "actionEraseFlash"}));
    QCOMPARE(entries(m_ui->menuAdmin),
             (Names{"actionEnable_disable_FPGA_download", "actionEnable_Disable_timer", "actionProgram_FX3_over_SPI"}));
    QCOMPARE(entries(m_ui->menuHelp), (Names{"actionCheckSoftwareUpdate", "actionAbout"}));
    const QList<QPair<QMenu*, QString>> titles{{m_ui->menuUpdate, "Update"}, {m_ui->menuVideo, "Video"},
                                               {m_ui->menuTests, "Tests"},   {m_ui->menuAdmin, "Admin"},
                                               {m_ui->menuHelp, "Help"}};
    for (const auto& [menu, title] : titles) {
        QCOMPARE(menu->title(), title);
        // The parent decides who deletes the menu; here it is the menu bar, and so in the end the
        // window.
        QCOMPARE(menu->parentWidget(), m_ui->menuBar);
    }
    // The width equals the window's 1482 from tabsAndPages(). A change of the form's width has to
    // be carried over to both places.
    QCOMPARE(m_ui->menuBar->geometry(), QRect(0, 0, 1482, 22));

    // The 22 actions in the order they are made, all enabled, none with shortcut, icon or tip.
    const QList<QPair<QString, QString>> actions{
        {"actionAbout", "About"},
        {"actionReset", "Reset device"},
        {"action9600", "9600"},
        {"action19200", "19200"},
        {"action38400", "38400"},
        {"actionCheckForUpdates", "Select update package"},
        {"actionCheckFirmwareUpdate", "Auto-Update"},
        {"actionFullSize", "Full size"},
        {"actionFit", "Fit"},
        {"actionStretch", "Stretch"},
        {"actionFullScreen", "Full screen"},
        {"actionDetach", "Detach"},
        {"actionCheckSoftwareUpdate", "Check for software update"},
        {"actionTest_audio", "Test audio"},
        {"actionProgram_Quendrill_firmware", "Program Quendrill firmware"},
        {"actionEnable_disable_FPGA_download", "Enable / disable FPGA download"},
        {"actionEnable_Disable_timer", "Enable / Disable timer"},
        {"actionEnable_bulk_update", "Enable bulk update"},
        {"actionProgram_FX3_over_SPI", "Program FX3 over SPI"},
        {"actionPlay_frame", "Play frame"},
        {"actionToggle_capture", "Toggle capture"},
        {"actionEraseFlash", "Erase flash"},
    };
    // Qt keeps children in the order in which they were added, so the position in this list is the
    // order of creation and can be compared index by index.
    const auto made = m_window->findChildren<QAction*>(Qt::FindDirectChildrenOnly);
    // Has to come before the loop, which uses one index for both lists.
    QCOMPARE(made.size(), actions.size());
    // The three actions named after speeds can be checked; for the other nineteen, isCheckable()
    // has to be false.
    const QSet<QString> checkable{"action9600", "action19200", "action38400"};
    for (qsizetype i = 0; i < made.size(); ++i) {
        QAction* a = made[i];
        QCOMPARE(a->objectName(), actions[i].first);
        QCOMPARE(a->text(), actions[i].second);
        QVERIFY(a->isEnabled());
        QCOMPARE(a->isCheckable(), checkable.contains(a->objectName()));
        // Covers the checkable actions as well: none of the three speeds is preselected by the
        // form.
        QVERIFY(!a->isChecked());
        QVERIFY(a->shortcut().isEmpty());
        QVERIFY(a->icon().isNull());
        // This is the default role. It lets Qt decide from the action's text whether to move the
        // action into the application menu on macOS.
        QCOMPARE(a->menuRole(), QAction::TextHeuristicRole);
    }
    // Four actions belong to no menu: they exist as members only.
    for (QAction* a : {m_ui->action9600, m_ui->action19200, m_ui->action38400, m_ui->actionProgram_Quendrill_firmware}) {
        // associatedObjects() lists whatever the action was added to. The objects are allowed to
        // exist, but none of them may be a menu.
        for (QObject* o : a->associatedObjects())
            QVERIFY2(!qobject_cast<QMenu*>(o), qPrintable(a->objectName()));
    }
    QVERIFY(m_ui->statusBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() <= 1);  // only its size grip
}

// Fills the table of cell positions. A row names a grid, an item in it and the expected cell,
// given as row, column, row span and column span.
void MainWindowFormTest::gridPositions_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QList<int>>("cell");  // row, column, row span, column span

    // Spans default to 1, so most rows give just two numbers. The tag puts the item first, for
    // example "lblStatus in gridLayout_36", and keeps the tags distinct when one grid has many
    // rows.
    const auto row = [](const char* layout, const char* item, int r, int c, int rs = 1, int cs = 1) {
        QTest::addRow("%s in %s", item, layout) << QString::fromLatin1(layout) << QString::fromLatin1(item)
                                                 << QList<int>{r, c, rs, cs};
    };
    // frame and device panel
    row("gridLayout_6", "gridLayout_2", 0, 0);
    row("gridLayout_6", "gridLayout_36", 2, 0);
    row("gridLayout_36", "imgLblProgStat", 0, 1);
    row("gridLayout_36", "lblStatus", 0, 2);
    row("gridLayout_36", "progressBar", 2, 2);
    row("gridLayout_2", "lblBootloader", 0, 0);
    // A span of two columns: the line runs above both the tab widget in column 0 and the panels in
    // column 1.
    row("gridLayout_2", "line_2", 1, 0, 1, 2);
    row("gridLayout_2", "horizontalLayout_5", 2, 0, 1, 2);
    row("gridLayout_2", "line", 3, 0, 1, 2);
    // Row 4 with a span of 6 covers rows 4 to 9. The six entries that follow stand in column 1 of
    // exactly those rows, so the tab widget is as tall as the whole stack of panels beside it. A
    // further panel would need a larger span here.
    row("gridLayout_2", "tabWidget", 4, 0, 6, 1);
    row("gridLayout_2", "groupBox_firmwareInformations", 4, 1);
    row("gridLayout_2", "groupBox_videoInformations", 5, 1);
    row("gridLayout_2", "gbxUsbHostMode", 6, 1);
    row("gridLayout_2", "gbx_lockMode_solvek", 7, 1);
    row("gridLayout_2", "gbxGpinMode", 8, 1);
    row("gridLayout_2", "btnSolvekRestore", 9, 1);
    // The update button spans both columns, while the captions below it stand in column 0 and
    // their values in column 1.
    row("gridLayout_13", "btnAutoUpdate", 0, 0, 1, 2);
    row("gridLayout_13", "lblUsbCtrl", 2, 0);
    row("gridLayout_13", "lblUsbVersion", 2, 1);
    row("gridLayout_13", "lblApp", 7, 0);
    row("gridLayout_13", "lblSerialNumValue", 16, 1);
    row("gridLayout_13", "lblLanCounter", 18, 0, 1, 2);
    row("gridLayout_13", "btnProgCustomEdid", 20, 0, 1, 2);
    row("gridLayout_12", "lblInput3", 2, 0);
    row("gridLayout_12", "lblAudioSrc", 8, 0);
    row("gridLayout_12", "label_usb3CurrentValue", 14, 1);
    // Here the item is a nested layout and not a widget; itemName() finds its name through the
    // second of its branches.
    row("gridLayout_12", "gridLayout_38", 21, 0, 1, 2);
    // The keypad has three rows of four buttons. The table checks the first and the last button of
    // each row, which fixes the outline of the pad.
    row("gridLayout_38", "btnSingle1", 0, 0);
    row("gridLayout_38", "btnSideBySide", 0, 3);
    row("gridLayout_38", "btnInput1", 1, 0);
    row("gridLayout_38", "btnInput4", 1, 3);
    row("gridLayout_38", "btnBigAndSmall", 2, 0);
    row("gridLayout_38", "btnStar", 2, 3);
    // preview
    row("gridLayout_10", "verticalLayout", 0, 0);
    row("gridLayout_10", "lblCaptFrameRate", 2, 0);
    row("gridLayout_10", "lblRenderFrameRate", 4, 0);
    row("gridLayout_10", "lblCrcChangesFrameRate", 5, 0);
    // Rows 1 to 5 in column 0, so the refresh button stands beside the selectors of video and
    // audio alike.
    row("gridLayout", "btnRefresh", 1, 0, 5, 1);
    row("gridLayout", "videoFramerateSel", 1, 5);
    // The caption covers columns 4 and 5 in row 2. The two meters below use the same columns in
    // rows 3 and 4, so the three stay aligned.
    row("gridLayout", "label_audioInputLevel", 2, 4, 1, 2);
    row("gridLayout", "playAudioButton", 3, 1, 3, 1);
    row("gridLayout", "audioDeviceSel", 3, 2, 3, 1);
    row("gridLayout", "audioOutDeviceSel", 3, 3, 3, 1);
    row("gridLayout", "pbAudioInLeftPreview", 3, 4, 1, 2);
    row("gridLayout", "pbAudioInRightPreview", 4, 4, 1, 2);
    row("gridLayout_54", "btnDetach", 0, 1);
    row("gridLayout_54", "btnFullscreen", 0, 3);
    // The entries form a cross: tilt up in row 4 and tilt down in row 6, both in column 1, with
    // pan left and right in row 5 at columns 0 and 3. The zoom buttons take the free corners of
    // row 4.
    row("gridLayout_54", "pushButton_zoom_plus", 4, 0);
    row("gridLayout_54", "pushButton_tilt_plus", 4, 1);
    row("gridLayout_54", "pushButton_zoom_minus", 4, 3);
    row("gridLayout_54", "pushButton_pan_minus", 5, 0);
    row("gridLayout_54", "pushButton_pan_plus", 5, 3);
    row("gridLayout_54", "pushButton_tilt_minus", 6, 1);
    // configuration
    row("gridLayout_8", "gbxIdent", 0, 0, 1, 3);
    row("gridLayout_8", "groupBox_videoFormats", 3, 0, 1, 3);
    row("gridLayout_8", "gbxStarBtn", 10, 0, 1, 3);
    row("gridLayout_8", "cbxDisableUsbAudioInput", 13, 0);
    row("gridLayout_8", "btnGetConfig", 16, 0);
    row("gridLayout_8", "btnRestoreConfig", 16, 1);
    row("gridLayout_8", "btnApplyConfig", 16, 2);
    row("gridLayout_40", "label_26", 0, 0, 1, 2);
    row("gridLayout_40", "lblFriendlyName", 0, 2);
    row("gridLayout_45", "cbxInvertInput4", 0, 5);
    row("gridLayout_45", "lblHorImg", 1, 0);
    row("gridLayout_44", "checkBox_1360x768", 0, 4);
    row("gridLayout_44", "checkBox_800x600", 2, 3);
    row("gridLayout_44", "checkBox_4096x2160", 3, 2);
    row("gridLayout_44", "pushButton_videoFormats", 3, 4);
    // Each picture spans two rows: label_38 rows 0 and 1, label_39 rows 2 and 3. sliderHue in row
    // 3 is therefore next to label_39.
    row("gridLayout_31", "label_38", 0, 0, 2, 1);
    row("gridLayout_31", "label_39", 2, 0, 2, 1);
    row("gridLayout_31", "sliderHue", 3, 2);
    row("gridLayout_31", "lblHueVal", 3, 3);
    // audio
    row("gridLayout_35", "gridLayout_18", 0, 0, 3, 3);
    // The nested grid above it spans rows 0 to 2, so row 3 is the first free one.
    row("gridLayout_35", "horizontalLayout_12", 3, 0);
    row("gridLayout_35", "btnRestoreAudio", 5, 1);
    row("gridLayout_35", "btnApplyAudio", 5, 2);
    row("gridLayout_18", "verticalLayout_2", 0, 0, 4, 3);
    row("gridLayout_19", "gridLayout_3", 1, 0);
    row("gridLayout_3", "label_audioInGain", 0, 3);
    row("gridLayout_3", "btnMuteIn2", 2, 1);
    row("gridLayout_3", "sliderInput4", 4, 2);
    row("gridLayout_3", "cbxAnaInType", 5, 2, 1, 3);
    row("gridLayout_21", "cbxSelAudioInput", 0, 0, 1, 2);
    row("gridLayout_21", "gridLayout_7", 1, 0, 1, 2);
    // The span of three rows covers both meters: pbAudioInLeft takes rows 0 and 1, pbAudioInRight
    // row 2.
    row("gridLayout_7", "lblAudioInVol1_3", 0, 0, 3, 1);
    row("gridLayout_7", "label_23", 0, 1, 2, 1);
    row("gridLayout_7", "pbAudioInLeft", 0, 2, 2, 1);
    row("gridLayout_7", "pbAudioInRight", 2, 2);
    row("gridLayout_20", "gridLayout_4", 0, 0);
    row("gridLayout_4", "labelAudioOutGain", 0, 5);
    row("gridLayout_4", "comboBox_hdmiOutSrc", 4, 2);
    row("gridLayout_4", "btnMuteOutUsb2", 3, 3);
    row("gridLayout_4", "sliderOutputUsb1", 2, 4);
    // terminal
    row("gridLayout_32", "txtLogDump", 0, 0, 1, 7);
    // The log above spans seven columns, the same number as the controls in this row, which fill
    // columns 0 to 6. Adding a control here means widening the log's span too.
    row("gridLayout_32", "txtCmd", 2, 0);
    row("gridLayout_32", "btnConnect", 2, 1);
    row("gridLayout_32", "checkBox_terminalSSH", 2, 2);
    row("gridLayout_32", "btnETX", 2, 3);
    row("gridLayout_32", "btnCtrlZ", 2, 4);
    row("gridLayout_32", "btnStartApp", 2, 5);
    row("gridLayout_32", "btnStopApp", 2, 6);
    // admin
    row("gridLayout_23", "gridLayout_26", 0, 0);
    row("gridLayout_23", "adminDebugLogger", 1, 0);
    row("gridLayout_26", "gbxFENDRAL_3", 1, 1);
    row("gridLayout_26", "gbxFENDRAL_2", 1, 2);
    row("gridLayout_26", "gbxFENDRAL_4", 3, 0);
    row("gridLayout_26", "gbxFENDRAL_5", 3, 1);
    row("gridLayout_26", "gbxFENDRAL_6", 3, 2);
    row("gridLayout_26", "gbxFENDRAL_7", 4, 0);
    row("gridLayout_26", "gbxFENDRAL_8", 4, 1);
    row("gridLayout_26", "gbxFENDRAL_9", 4, 2);
    row("gridLayout_26", "gbxCASTRUN", 5, 0);
    row("gridLayout_26", "groupBox_3", 5, 1);
    row("gridLayout_26", "groupBox_7", 5, 2);
    row("gridLayout_26", "groupBox_8", 6, 0);
    row("gridLayout_26", "groupBox_5", 6, 1);
    row("gridLayout_26", "gxGpioCtrl", 6, 2);
    row("gridLayout_15", "btnProgSerial", 3, 3);
    // The dump button spans the three columns of its register fields, in row 2 below them; the I2C
    // box is arranged alike, and the SDI box spans two.
    row("gridLayout_28", "btnDumpFPGARegs", 2, 0, 1, 3);
    row("gridLayout_27", "btnDumpHdmiRegs", 2, 0, 1, 3);
    row("gridLayout_42", "btnDumpSdiRegs", 2, 0, 1, 2);
    row("gridLayout_29", "lblUsbRegAddr", 0, 1);
    row("gridLayout_29", "checkBox_UsbGetDebug", 1, 3);
    row("gridLayout_47", "btnProgBL", 0, 1);
    row("gridLayout_47", "btnEraseEeprom", 2, 1);
    // test bench
    row("gridLayout_48", "groupBox_9", 0, 0, 1, 2);
    row("gridLayout_48", "btnProgTestBench", 1, 0);
    row("gridLayout_48", "btnTest", 1, 1);
    row("gridLayout_48", "btnTestRepeat", 2, 0);
    row("gridLayout_48", "txtLog", 3, 0, 1, 2);
    row("gridLayout_14", "gridLayout_49", 0, 0);
    // Starts in row 1 because the grid of controls takes row 0, and spans rows 1 to 3.
    row("gridLayout_14", "gridLayout_39", 1, 0, 3, 1);
    row("gridLayout_39", "videoRendererTestbench", 0, 0, 1, 5);
    row("gridLayout_49", "btnPlayTb", 0, 0);
    row("gridLayout_49", "label_videoFramerateTb", 0, 4);
    row("gridLayout_49", "lblCrcTestbench", 1, 0, 1, 2);
    row("gridLayout_49", "lblFramerateTestbench", 2, 0, 1, 2);
}

// Searches one grid for one named item and compares the whole cell at once, so a failure shows all
// four numbers.
void MainWindowFormTest::gridPositions()
{
    QFETCH(QString, layout);
    QFETCH(QString, item);
    QFETCH(QList<int>, cell);

    // Looked up by name across the whole window, since the grids lie at different depths, some of
    // them inside other layouts.
    auto* grid = m_window->findChild<QGridLayout*>(layout);
    QVERIFY(grid);
    // A grid has no search by name, so its items are tried one by one.
    for (int i = 0; i < grid->count(); ++i) {
        if (itemName(grid->itemAt(i)) != item)
            continue;
        int r = 0, c = 0, rs = 0, cs = 0;
        // getItemPosition() hands back all four values through pointers. They are compared as one
        // list against the same order used in the table: row, column, row span, column span.
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        QCOMPARE((QList<int>{r, c, rs, cs}), cell);
        // Ends the row's test at the first match, so the line after the loop is reached only when
        // no item has the name.
        return;
    }
    // Without this, an item that moved to another grid would leave the loop unnoticed and the test
    // would pass.
    QFAIL("not in this grid");
}

// Lists direct child widgets by order of creation. That order is visible to users: unless a form
// sets its own, Qt's tab order follows it, and later siblings lie above earlier ones.
void MainWindowFormTest::creationOrder_data()
{
    QTest::addColumn<QString>("parent");
    // The rows give complete lists, so a widget that is added, removed or given another parent
    // makes the comparison fail, not just one that changed places.
    QTest::addColumn<Names>("children");  // the parent's child widgets, in the order they were made

    // Widgets in nested layouts still count as children of centralWidget. A layout is no parent
    // for widgets; it hands them to the widget it is installed on.
    QTest::newRow("window's panel and status area")
        << "centralWidget"
        << Names{"imageLabel", "label_cbx_device", "cbxDevice", "btnPreferedDevice", "lblPreferedDevice",
                 "label_bulkUpdate", "btnProgRam", "btnProgSpi", "btnConn", "btnRefreshDevice", "btnReset",
                 "lblBootloader", "line_2", "line", "groupBox_firmwareInformations", "groupBox_videoInformations",
                 "gbxUsbHostMode", "gbx_lockMode_solvek", "gbxGpinMode", "tabWidget", "btnSolvekRestore",
                 "lblStatus", "imgLblProgStat", "progressBar"};
    // menuHelp is made second, yet menusAndActions() expects it last in the bar. Creation and
    // display are separate orders, and both are fixed by the form.
    QTest::newRow("menus") << "menuBar" << Names{"menuUpdate", "menuHelp", "menuVideo", "menuTests", "menuAdmin"};
    QTest::newRow("audio page")
        << "tabAudio"
        << Names{"groupBox_audioLayout", "groupBox_usbAudioControls", "btnApplyAudio", "gbxAudioInput",
                 "groupBox_SelectedAudioInput", "gbxAudioOutput", "btnRestoreAudio"};
    // Group boxes appear here without their contents, because the widgets inside have the box as
    // their parent. Two of the boxes follow as rows of their own.
    QTest::newRow("input gains")
        << "gbxAudioInput"
        << Names{"txtInput3Lvl", "lblAudioIn3", "lblAudioIn1", "txtInput4Lvl", "cbxAnaInType", "lblAudioIn2",
                 "txtInput2Lvl", "sliderInput3", "label_audioInputName", "sliderInput2", "lblAudioIn4",
                 "sliderInput4", "lblLine", "txtInput1Lvl", "label_audioInGain", "sliderInput1", "btnMuteIn1",
                 "label_audioInMute", "btnMuteIn2", "btnMuteIn3", "btnMuteIn4"};
    QTest::newRow("audio input level")
        << "groupBox_SelectedAudioInput"
        << Names{"pbAudioInLeft", "pbAudioInRight", "lblAudioInVol1_3", "label_23", "label_24", "cbxSelAudioInput"};
    QTest::newRow("output gains")
        << "gbxAudioOutput"
        << Names{"labelAudioOutGain", "comboBox_usb2OutSrc", "labelAudioOutSource", "sliderOutputUsb1",
                 "lblAudioOutHdmi", "txtOutputHdmiLvl", "lblAudioOutUsb2", "txtOutput1Lvl", "comboBox_usb1OutSrc",
                 "lblAudioOutUsb1", "sliderOutput4Hdmi", "label_AudioOutName", "txtOutputUsb2Lvl",
                 "comboBox_lineOutSrc", "sliderOutput1", "lblLineOut", "sliderOutputUsb2", "txtOutputUsb1Lvl",
                 "comboBox_hdmiOutSrc", "labelAudioOutMute", "btnMuteOut", "btnMuteOutUsb1", "btnMuteOutUsb2",
                 "btnMuteOutHdmi"};
    QTest::newRow("terminal page")
        << "tabTerminal"
        << Names{"btnCtrlZ", "btnStopApp", "btnStartApp", "txtLogDump", "txtCmd", "btnConnect", "btnETX",
                 "checkBox_terminalSSH"};
    QTest::newRow("admin page")
        << "tabAdmin"
        << Names{"gbxFENDRAL_5", "groupBox_7", "groupBox_3", "gxGpioCtrl", "gbxFENDRAL_4", "gbxFENDRAL_3",
                 "gbxFENDRAL_6", "gbxCASTRUN", "groupBox_8", "gbxFENDRAL_9", "groupBox_5", "gbxFENDRAL_2",
                 "gbxFENDRAL_8", "gbxFENDRAL_7", "adminDebugLogger"};
    QTest::newRow("video processor tools")
        << "gbxFENDRAL_5"
        << Names{"btnVerifyVidProc", "btnProgramVidProcMjpeg", "label_29", "btnEraseVidProc", "btnVerifyVidProcMjpeg",
                 "label_28", "btnEraseVidProcMjpeg", "btnProgramVidProc", "btnProgSerial"};
    QTest::newRow("I2C tools")
        << "gbxFENDRAL_9"
        << Names{"cbxI2cDevice", "cbxI2CAddr", "lblI2cRegValue", "btnI2CGet", "lblI2cRegAddr", "btnDumpHdmiRegs",
                 "btnI2CSet"};
    // rbStatus and rbConfig are siblings here. Radio buttons with the same parent exclude each
    // other by default, which radioButtonsOfAGroupExcludeEachOther() relies on.
    QTest::newRow("video processor registers")
        << "gbxFENDRAL_8"
        << Names{"btnVidProcGet", "btnVidProcSet", "lblVidProcRegValue", "rbStatus", "rbConfig", "lblVidProcRegAddr",
                 "btnDumpFPGARegs"};
    QTest::newRow("test bench page")
        << "tabTestbench" << Names{"btnTest", "btnTestRepeat", "groupBox_9", "btnProgTestBench", "txtLog"};
    // The renderer is made first, so it lies beneath its siblings in the stacking order.
    QTest::newRow("test bench video")
        << "groupBox_9"
        << Names{"videoRendererTestbench", "lblFramerateTestbench", "label_videoResolutionTb", "lblCrcTestbench",
                 "btnPlayTb", "label_videoDeviceTb", "label_videoFormatTb", "label_videoFramerateTb"};
}

// Reads the children directly from the owner and not through findChildren(), since only the first
// level belongs to the list.
void MainWindowFormTest::creationOrder()
{
    QFETCH(QString, parent);
    QFETCH(Names, children);

    auto* owner = m_window->findChild<QWidget*>(parent);
    QVERIFY(owner);
    Names made;
    for (QObject* child : owner->children()) {
        // children() also returns layouts and other objects that are not widgets; these are passed
        // over, as are the helper widgets Qt names "qt_". A widget of the form without a name
        // would stay in the list as an empty entry and fail the comparison.
        if (child->isWidgetType() && !child->objectName().startsWith(QLatin1String("qt_")))
            made << child->objectName();
    }
    QCOMPARE(made, children);
}

// The large table of starting values. A row names an object, one of its Qt properties and the
// expected value, so a new check needs just one more line and no code in initialState().
void MainWindowFormTest::initialState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    // QVariant lets texts, numbers, sizes and enum values share one column.
    QTest::addColumn<QVariant>("expected");

    // Builds the tag from both names, for example "progressBar.value", so a failing row says which
    // property of which widget is wrong.
    const auto s = [](const char* name, const char* property, const QVariant& expected) {
        QTest::addRow("%s.%s", name, property) << QString::fromLatin1(name) << QByteArray(property) << expected;
    };
    // Shorthands for the two commonest properties. Labels, buttons and line edits call theirs
    // "text", group boxes "title"; a wrong choice fails in initialState() as an unknown property.
    const auto text = [&](const char* name, const QString& t) { s(name, "text", t); };
    const auto title = [&](const char* name, const QString& t) { s(name, "title", t); };

    // texts the window and the tools rely on
    text("label_cbx_device", "Device:");
    text("btnPreferedDevice", "PushButton");
    text("lblPreferedDevice", "TextLabel");
    text("btnConn", "Disconnected");
    text("btnRefreshDevice", "Refresh device");
    text("btnReset", "Reboot device");
    text("lblBootloader", "ATTENTION! Bootloader mode detected.");
    text("btnProgRam", "Program RAM");
    text("btnProgSpi", "Program SPI flash");
    text("label_bulkUpdate", "Bulk update 0/0");
    text("btnAutoUpdate", "New update available! Click to install.");
    title("groupBox_firmwareInformations", "Firmware Information");
    text("lblFpga", "Video processor:");
    text("lblUsbRes", "USB resolution:");
    text("lblIp", "IP Address:");
    text("lbl_fpgaEng", "FPGA eng version:");
    text("btnProgCustomEdid", "Program custom EDID");
    text("btnLanReset", "Reset LAN");
    text("btnFlashImx6", "Flash iMX6");
    title("groupBox_videoInformations", "Video Information");
    text("lblInput1", "Camera input:");
    text("lblInput2", "Content input:");
    text("lblInput3", "Content input:");
    text("lblInput4", "Content input:");
    text("btnSetFENDRAL", "BRIMOLT <=> FENDRAL");
    // The leading space belongs to the text, and the comparison is exact.
    text("btnSolvekRestore", " Restore factory defaults");
    title("gbxUsbHostMode", "USB Host Mode");
    text("radioButton_solvekUsbHostManual_withFallback", "USB Host manual switching with fallback");
    title("gbx_lockMode_solvek", "Lock Mode");
    title("gbxGpinMode", "GPIN Mode");
    text("radioButton_gpinToggle", "Pulse Mode");
    title("gbxLan", "LAN Configuration");
    text("label_configIpAddress", "IP Address");
    text("label_Netmask", "Netmask");
    title("gbxIdent", "Identification");
    text("label_26", "Friendly name");
    text("checkBox_allow_standby", "Allow standby mode");
    text("cbxEnableHdmiSelfPwrHub", "Enable HDMI output using self-powered hub");
    text("cbxDisableUsbAudioInput", "Disable USB audio input");
    text("btnApplyConfig", "Apply");
    text("btnGetConfig", "Get Configuration");
    text("btnRestoreConfig", "Restore defaults");
    title("groupBox_videoFormats", "USB video resolutions");
    text("checkBox_4096x2160", "4096x2160");
    text("pushButton_videoFormats", "Enable/Disable all");
    title("gbxEdid", "EDID management");
    text("lblEdidMode", "EDID mode");
    text("lblForceQuoEdid", "Force device EDID");
    title("gbxAudioSelection", "Audio");
    text("label_5", "Audio source");
    title("gbxStarBtn", "Star Button");
    title("gbxColorControls", "Color controls");
    title("gbxImageCtrl", "Image controls");
    text("lblVer", "Vertical flip");
    text("lblHor", "Horizontal flip");
    // The four rows alternate between the vertical and the horizontal set, so each input's caption
    // is checked once and each set twice.
    text("cbxInvertInput1", "USB1");
    text("cbxInvertInput2Hor", "USB2");
    text("cbxInvertInput3", "HDMI1");
    text("cbxInvertInput4Hor", "HDMI2");
    title("gbxOsd", "On-Screen display (OSD)");
    text("cbxDisableOsd", "Disable OSD");
    title("gbxRTC", "Real Time Clock Configuration");
    text("btnSetCurrTime", "Set Current Time");
    text("btnSetCustomTime", "Set Custom Time");
    // A single M, d and h mean no leading zero, and AP asks for the twelve-hour clock with an
    // upper-case suffix. The pattern is also among the texts that must be translatable.
    s("cbxDateTime", "displayFormat", "M/d/yyyy h:mm:ss AP");
    title("gbxAudioInput", "Input Gain");
    text("lblAudioIn1", "HDMI");
    text("lblAudioIn2", "DVI");
    text("lblAudioIn3", "HDMI");
    text("lblAudioIn4", "Line-In");
    text("lblLine", "Analog input");
    title("gbxAudioOutput", "Output Gain");
    text("lblLineOut", "Line-Out");
    text("lblAudioOutUsb1", "USB1");
    title("groupBox_audioLayout", "Audio Input Selection");
    text("cbxAutoAudio", "Automatic audio selection");
    text("cbxFollowInput", "Follow input");
    text("cbxAudioMixer", "Mix audio");
    title("groupBox_usbAudioControls", "Host USB Audio");
    text("checkBox_enable_usb_audio_out", "Enable USB audio output");
    text("checkBox_enable_usb_audio_in", "Enable USB audio input");
    text("btnApplyAudio", "Apply");
    text("btnRestoreAudio", "Restore defaults");
    title("groupBox_SelectedAudioInput", "Audio Input");
    text("label_audioInputLevel", "Audio Input Level");
    text("label_preview_crc", "CRC:");
    text("checkBox_preview_log_crc", "Log CRC");
    // Given as code points, so the result does not depend on the encoding of the source file. The
    // first two are triangles pointing left and right, the next two point down and up.
    // everyCharacterHasAGlyph() checks that the form's font can draw them.
    text("pushButton_pan_minus", QString(QChar(0x2BC7)));
    text("pushButton_pan_plus", QString(QChar(0x2BC8)));
    text("pushButton_tilt_minus", QString(QChar(0x25BC)));
    text("pushButton_tilt_plus", QString(QChar(0x25B2)));
    text("pushButton_zoom_minus", QString(QChar(0x2212)));  // the minus sign, not a hyphen
    text("pushButton_zoom_plus", "+");
    // An empty text is intended here: these two buttons show a picture only, which
    // picturesOfTheForm() compares.
    text("btnFullscreen", "");
    text("btnDetach", "");
    text("checkBox_terminalSSH", "SSH");
    text("btnETX", "ETX (Ctrl+C)");
    text("btnCtrlZ", "Ctrl+Z");
    text("btnStartApp", "Start application");
    text("btnStopApp", "Stop application");
    title("gbxFENDRAL_7", "USB Controller Registers");
    text("btnUsbGet", "Get");
    text("btnUsbSet", "Set");
    text("checkBox_UsbGetDebug", "Debug get");
    title("gbxFENDRAL_8", "Video Processor Registers");
    text("rbStatus", "Status");
    text("rbConfig", "Config");
    text("btnDumpFPGARegs", "Dump registers");
    title("gbxFENDRAL_9", "I2C Access");
    text("btnDumpHdmiRegs", "Dump registers");
    title("groupBox_5", "SDI Receiver");
    text("btnDumpSdiRegs", "Dump registers");
    title("gxGpioCtrl", "GPIO");
    title("gbxFENDRAL_3", "LUMBRA/NIVRAK configuration");
    text("btnSetMacAddr", "Set MAC Address");
    title("gbxFENDRAL_4", "USB Controller");
    text("btnProgramUsbCtrl", "Program");
    text("btnVerifyUsbCtrl", "Verify");
    text("btnEraseUsbCtrl", "Erase");
    title("gbxFENDRAL_5", "Video Processor");
    text("label_28", "Uncompressed");
    text("label_29", "MJPEG");
    text("btnProgSerial", "Serial #");
    title("gbxFENDRAL_6", "EDID");
    title("groupBox_3", "SPI flash");
    text("btnSaveFlash", "Save flash to file");
    title("groupBox_8", "Solvek programming");
    text("btnProgBL", "Program bootloader");
    text("btnProgApp", "Program application");
    text("btnEraseEeprom", "Erase EEPROM");
    text("btnEnableLoop", "Enable LOOP");
    text("btnDisableLoop", "Disable LOOP");
    title("gbxFENDRAL_2", "MORGALT/CAM module configuration");
    text("btnProgramApp", "Program Application");
    title("gbxCASTRUN", "CASTRUN testing");
    text("btnTestSerialPort", "Test Serial Port");
    text("btnTestCodec", "Test Codec");
    text("btnTest", "TEST");
    text("btnProgTestBench", "PROGRAM SOLVEK");
    text("btnTestRepeat", "Repeat tests until failure");
    title("groupBox_9", "Video");
    // The markup is part of the expected value, because the property returns the string as it was
    // set, not as it is drawn.
    text("lblFramerateTestbench", "<b>Frame rate:</b>");
    text("lblCrcTestbench", "<b>CRC:</b>");
    text("label_31", "<html><head/><body><p><span style=\" font-weight:600;\">Customized Star Button (*) "
                     "functionality on keypad</span></p></body></html>");
    text("lblAudioOutUsb2", "<html><head/><body><p><span style=\" font-weight:600;\">USB2</span></p></body></html>");

    // the status line and the value read-outs start empty or at zero
    text("lblStatus", "");
    // A new QProgressBar reports -1 until it is given a value. The 0 therefore shows that the form
    // really sets one.
    s("progressBar", "value", 0);
    text("lblUsbVersion", "");
    text("lblInput1Res", "");
    text("lblLanCounter", "");
    text("lblCaptFrameRate", "");
    text("label_videoDeviceTb", "");
    text("lblPhyErrors", "0");
    text("lblLinkErrors", "0");
    // These four belong to the colour sliders, which also start at 0, so number and slider agree
    // before any device has reported a value.
    for (const char* v : {"lblBrightVal", "lblContrastVal", "lblSaturationVal", "lblHueVal"})
        text(v, "0");
    for (const char* v : {"txtInput1Lvl", "txtInput2Lvl", "txtInput3Lvl", "txtInput4Lvl", "txtOutput1Lvl",
                          "txtOutputUsb1Lvl", "txtOutputUsb2Lvl", "txtOutputHdmiLvl"})
        text(v, "0 dB");
    // The enum has no direct conversion to QVariant, so it is wrapped with fromValue(). That keeps
    // its own type, the same type the property returns.
    s("txtInput1Lvl", "textFormat", QVariant::fromValue(Qt::PlainText));

    // checkable buttons, check boxes and radio buttons
    for (const char* b : {"playVideoButton", "playAudioButton", "btnPlayTb"}) {
        // Caption and state belong together: the button offers to play, and it is not pressed.
        text(b, "PLAY");
        s(b, "checkable", true);
        s(b, "checked", false);
    }
    // Like the play buttons it can be checked, but it carries just a picture.
    text("btnConnect", "");
    s("btnConnect", "checkable", true);
    s("btnConnect", "checked", false);
    // The caption "Disconnected" above fits this state: the button can be checked and starts
    // unchecked.
    s("btnConn", "checkable", true);
    s("btnConn", "checked", false);
    for (const char* b : {"btnMuteIn1", "btnMuteIn2", "btnMuteIn3", "btnMuteIn4", "btnMuteOut", "btnMuteOutUsb1",
                          "btnMuteOutUsb2", "btnMuteOutHdmi"}) {
        // The mute buttons have no caption. Unchecked goes with the picture sound-on.png in
        // picturesOfTheForm_data(), so no channel starts muted.
        text(b, "");
        s(b, "checkable", true);
        s(b, "checked", false);
    }
    // The two check boxes and rbConfig are the buttons that start checked.
    // nothingHiddenOneDisabledThreeChecked() expects exactly these three, so a change has to be
    // made in both places.
    s("checkBox_enable_usb_audio_out", "checked", true);
    s("checkBox_enable_usb_audio_in", "checked", true);
    s("rbConfig", "checked", true);
    s("rbStatus", "checked", false);
    s("checkBox_terminalSSH", "checked", false);
    s("btnTestRepeat", "checked", false);
    s("btnRefresh", "checkable", false);

    // text views and entry fields
    s("txtLog", "readOnly", true);
    // Of the three text views only txtLog refuses typing; the other two accept input as far as the
    // form is concerned.
    s("adminDebugLogger", "readOnly", false);
    s("txtLogDump", "readOnly", false);
    s("txtLog", "plainText", "");
    s("txtLogDump", "plainText", "");
    for (const char* e : {"lblUsbRegAddr", "lblVidProcRegAddr", "lblI2cRegAddr"}) {
        // The preset fills the limit of two characters completely, so further typing needs
        // something to be deleted or selected first.
        text(e, "00");
        s(e, "maxLength", 2);
    }
    for (const char* e : {"lblUsbRegValue", "lblVidProcRegValue", "lblI2cRegValue"}) {
        // The value fields have the same limit as the addresses but start empty.
        text(e, "");
        s(e, "maxLength", 2);
    }
    text("lblSdiRxRegAddr", "0000");
    // 32767 is the default of QLineEdit. A limit of two, as on the fields above, would cut the
    // four characters "0000" short.
    s("lblSdiRxRegAddr", "maxLength", 32767);  // no limit of its own
    s("lblSdiRxRegValue", "maxLength", 32767);
    text("lblGpio", "00");
    text("lblGpioValue", "");
    text("lblMacAddr", "");
    s("lblMacAddr", "maxLength", 4);
    // AlignLeading and AlignLeft are the same bit, so naming both changes nothing. Combining the
    // flags gives a Qt::Alignment, which is the type of the property.
    s("lblMacAddr", "alignment", QVariant::fromValue(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter));
    // AlignCenter alone is a single enum value. It is turned into Qt::Alignment first, so that it
    // has the type of the property.
    s("lblUsbRegAddr", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    text("txtCmd", "");
    text("lblFriendlyName", "");
    text("lblIpAddressEdit", "");
    text("lineEdit_Netmask", "");

    // combo boxes: empty; one disabled and editable; the I2C ones editable
    for (const char* c : {"cbxDevice", "videoDeviceSel", "videoResolutionSel", "videoFormatSel", "videoFramerateSel",
                          "audioDeviceSel", "audioOutDeviceSel", "cbxAudioSource", "cbxForceQuoEdid", "cbxEdidMode",
                          "cbxStarBtnFunc", "cbxAnaInType", "cbxSelAudioInput", "comboBox_lineOutSrc",
                          "comboBox_usb1OutSrc", "comboBox_usb2OutSrc", "comboBox_hdmiOutSrc", "cbxI2cDevice",
                          "cbxI2CAddr"})
        s(c, "count", 0);
    // The one widget the form disables itself; nothingHiddenOneDisabledThreeChecked() checks that
    // no other joins it.
    s("videoFramerateSel", "enabled", false);
    s("videoFramerateSel", "editable", true);
    // The two size rules work against each other: a hundred characters ask for a wide box, and the
    // maximum of 100 pixels in the next row caps it.
    s("videoFramerateSel", "minimumContentsLength", 100);
    // 16777215 is Qt's largest widget size and means that the height has no limit.
    s("videoFramerateSel", "maximumSize", QSize(100, 16777215));
    s("videoDeviceSel", "enabled", true);
    s("videoDeviceSel", "maximumSize", QSize(500, 16777215));
    // The box grows with its longest entry, but not past the 500 pixels of the row above.
    s("videoDeviceSel", "sizeAdjustPolicy", QVariant::fromValue(QComboBox::AdjustToContents));
    s("cbxI2cDevice", "editable", true);
    s("cbxI2CAddr", "editable", true);
    s("cbxDevice", "maxVisibleItems", 10);

    // sliders
    for (const char* g : {"sliderInput1", "sliderInput2", "sliderInput3", "sliderInput4", "sliderOutput1",
                          "sliderOutputUsb1", "sliderOutputUsb2", "sliderOutput4Hdmi"}) {
        // The gain range lies mostly below zero. The starting value 0 is inside it and agrees with
        // the read-outs, which start at "0 dB".
        s(g, "minimum", -90);
        s(g, "maximum", 6);
        s(g, "value", 0);
        s(g, "singleStep", 1);
        s(g, "tracking", true);
        s(g, "invertedAppearance", false);
        // The interval counts slider values, not pixels: 10 on a range of 96 values between the
        // ends.
        s(g, "tickInterval", 10);
        s(g, "tickPosition", QVariant::fromValue(QSlider::TicksAbove));
        s(g, "orientation", QVariant::fromValue(Qt::Horizontal));
        s(g, "minimumSize", QSize(0, 25));
    }
    // Checked on one gain slider as a sample, like the focus policy in the next row.
    s("sliderInput1", "pageStep", 10);
    s("sliderInput1", "focusPolicy", QVariant::fromValue(Qt::StrongFocus));
    for (const char* c : {"sliderBrightness", "sliderContrast", "sliderSaturation", "sliderHue"}) {
        s(c, "minimum", 0);
        // With 0 as the minimum this gives 256 positions. The starting value 0 is therefore the
        // left end, unlike the gain sliders, where 0 lies near the right end.
        s(c, "maximum", 255);
        s(c, "value", 0);
        s(c, "singleStep", 1);
        s(c, "pageStep", 10);
        s(c, "tracking", true);
        s(c, "tickInterval", 20);
        s(c, "tickPosition", QVariant::fromValue(QSlider::TicksAbove));
        s(c, "orientation", QVariant::fromValue(Qt::Horizontal));
        // A width of 0 means no minimum, so the layout may narrow the slider, but its height stays
        // at 25 pixels or more.
        s(c, "minimumSize", QSize(0, 25));
    }

    // level meters
    for (const char* m : {"pbAudioInLeftPreview", "pbAudioInRightPreview", "pbAudioInLeft", "pbAudioInRight"}) {
        s(m, "value", 0);
        // The percentage that a progress bar normally writes is switched off; the bar alone shows
        // the level.
        s(m, "textVisible", false);
        s(m, "minimum", 0);
        s(m, "maximum", 100);
    }
    // These two share the preview's selector grid. A minimum height of 10 keeps them visible when
    // the rows are squeezed.
    s("pbAudioInLeftPreview", "minimumSize", QSize(0, 10));
    s("pbAudioInRightPreview", "minimumSize", QSize(0, 10));

    // fixed-size buttons of the switching keypad
    for (const char* k : {"btnSingle1", "btnSingle2", "btnPipBR", "btnSideBySide", "btnInput1", "btnInput2",
                          "btnInput3", "btnInput4", "btnBigAndSmall", "btnSwap", "btnSave", "btnStar"}) {
        // Equal minimum and maximum fix the size whatever the layout offers. A button 40 wide with
        // an icon of 32 leaves 4 pixels on each side.
        s(k, "minimumSize", QSize(40, 40));
        s(k, "maximumSize", QSize(40, 40));
        s(k, "iconSize", QSize(32, 32));
        // The keypad buttons only send clicks; they do not stay pressed to show a choice.
        s(k, "checkable", false);
        text(k, "");
    }
    for (const char* p : {"btnDetach", "btnFullscreen", "pushButton_zoom_plus", "pushButton_pan_plus"}) {
        s(p, "minimumSize", QSize(40, 40));
        s(p, "maximumSize", QSize(40, 40));
    }
    // Smaller than the keypad icons: 24 in a button of 40 leaves 8 pixels on each side.
    s("btnDetach", "iconSize", QSize(24, 24));
    s("btnConn", "iconSize", QSize(30, 30));
    // Only the width has a minimum, so the button does not shrink with a short caption.
    s("btnConn", "minimumSize", QSize(150, 0));
    s("imageLabel", "maximumSize", QSize(400, 400));
    s("imgLblProgStat", "maximumSize", QSize(25, 25));
    // The picture is stretched or shrunk to the label's area, which the maximum size above holds
    // to 25 by 25.
    s("imgLblProgStat", "scaledContents", true);
    s("groupBox_firmwareInformations", "minimumSize", QSize(300, 0));
    s("groupBox_firmwareInformations", "autoFillBackground", true);
    s("lblVerImg", "maximumSize", QSize(20, 20));
    s("label_38", "maximumSize", QSize(40, 40));
    s("lblBrightVal", "minimumSize", QSize(40, 0));
    s("txtInput4Lvl", "minimumSize", QSize(60, 0));
    s("lblAudioIn4", "minimumSize", QSize(50, 0));
    // With InstantPopup a click opens the button's menu at once, without the button's own action
    // being triggered.
    s("btnAutoUpdate", "popupMode", QVariant::fromValue(QToolButton::InstantPopup));
    s("btnAutoUpdate", "toolButtonStyle", QVariant::fromValue(Qt::ToolButtonTextBesideIcon));
    s("btnAutoUpdate", "autoRaise", false);
    s("btnAutoUpdate", "focusPolicy", QVariant::fromValue(Qt::StrongFocus));
}

// Works for any object with Qt properties, because it goes through the meta-object system and
// needs no cast to the widget's class.
void MainWindowFormTest::initialState()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    // QObject as the type makes the search independent of the class; widgetsTheWindowNames() takes
    // care of the class.
    QObject* object = m_window->findChild<QObject*>(name);
    QVERIFY(object);
    const QVariant actual = object->property(property.constData());
    // property() returns an invalid QVariant for a name the object does not have. Stopping here
    // gives a misspelt property a clear message in place of a confusing mismatch.
    QVERIFY2(actual.isValid(), "no such property");
    // The table may write a value in a type that is merely convertible to the property's type. It
    // is then brought to the property's type, because variants of different types may not compare
    // as intended.
    if (actual.metaType() != expected.metaType() && expected.canConvert(actual.metaType())) {
        QVariant converted = expected;
        // canConvert() judges by the types alone; convert() can still fail on the actual value.
        // Its result is checked so that a failed conversion is not compared as if it had worked.
        QVERIFY(converted.convert(actual.metaType()));
        QCOMPARE(actual, converted);
    } else {
        // Reached when the types already agree, and also when no conversion exists; in the second
        // case the comparison fails and shows both values.
        QCOMPARE(actual, expected);
    }
}

// Looks at the whole central widget for states that the form could have set by accident.
// initialState() checks chosen widgets, while this test also notices an unexpected one that nobody
// listed.
void MainWindowFormTest::nothingHiddenOneDisabledThreeChecked()
{
    Names disabled;
    Names checked;
    // The menus lie outside the central widget and are checked separately at the end.
    for (QWidget* w : m_ui->centralWidget->findChildren<QWidget*>()) {
        // Qt's own parts (unnamed or "qt_") and the pages a stack does not show are none of the form's doing.
        const bool own = w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
                         qobject_cast<QTabBar*>(w->parentWidget());
        // Leaves out unnamed widgets, names beginning with "qt_" and the children of a tab bar,
        // such as its scroll buttons.
        if (own)
            continue;
        // isHidden() is true for a child that was hidden itself, not for one whose window has not
        // been shown. isVisible() would be false for all widgets of this window. Children of a
        // QStackedWidget are exempt; that includes the tab pages, because QTabWidget keeps its
        // pages in a stack.
        if (!qobject_cast<QStackedWidget*>(w->parentWidget()))
            QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
        // WA_ForceDisabled marks a widget that was disabled itself. isEnabled() would also be
        // false for the children of a disabled widget and make the list longer than what the form
        // sets.
        if (w->testAttribute(Qt::WA_ForceDisabled))
            disabled << w->objectName();
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isChecked())
            checked << b->objectName();
    }
    QCOMPARE(disabled, Names{"videoFramerateSel"});
    // findChildren() follows the widget tree, so the names are sorted to make the comparison
    // independent of where the buttons stand.
    std::sort(checked.begin(), checked.end());
    QCOMPARE(checked, (Names{"checkBox_enable_usb_audio_in", "checkBox_enable_usb_audio_out", "rbConfig"}));
    // The pages the window will show later are not hidden by the form either.
    for (int i = 0; i < m_ui->tabWidget->count(); ++i)
        QVERIFY(m_ui->tabWidget->isTabVisible(i));
    // An action's visibility is a setting of its own, so it can be read without opening the menu
    // that contains it.
    for (QAction* a : m_window->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        QVERIFY(a->isVisible());
    // A QMenu is a popup and stays hidden until it is opened. Whether its title appears in the
    // menu bar depends on its menuAction().
    for (QMenu* m : {m_ui->menuUpdate, m_ui->menuVideo, m_ui->menuTests, m_ui->menuAdmin, m_ui->menuHelp})
        QVERIFY(m->menuAction()->isVisible());
}

// The first rows have sizes set by the form; from "caption" on, size is the application's default
// and only the weight is of interest.
void MainWindowFormTest::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pointSize");  // -1: the default size
    QTest::addColumn<int>("weight");

    // Copied into int because the column is declared as int, and QFETCH needs the value in exactly
    // the declared type.
    const int bold = QFont::Bold;
    const int regular = QFont::Normal;
    // Read at run time, because the default font differs between platforms and styles. A fixed
    // number would tie the test to one machine.
    const int size = QApplication::font().pointSize();
    QTest::newRow("status text") << "lblStatus" << 10 << bold;
    QTest::newRow("bulk update") << "label_bulkUpdate" << 12 << bold;
    QTest::newRow("TEST") << "btnTest" << 10 << bold;
    QTest::newRow("PROGRAM SOLVEK") << "btnProgTestBench" << 10 << bold;
    // The zoom signs are bold, while the triangles for pan and tilt are regular, with tilt two
    // points smaller than pan.
    QTest::newRow("zoom +") << "pushButton_zoom_plus" << 16 << bold;
    QTest::newRow("zoom -") << "pushButton_zoom_minus" << 16 << bold;
    QTest::newRow("pan") << "pushButton_pan_minus" << 16 << regular;
    QTest::newRow("tilt") << "pushButton_tilt_plus" << 14 << regular;
    QTest::newRow("caption") << "label_cbx_device" << size << bold;
    QTest::newRow("bootloader warning") << "lblBootloader" << size << bold;
    QTest::newRow("firmware caption") << "lblUsbCtrl" << size << bold;
    // Together with the row above it shows the rule of the panels: captions are bold, the values
    // beside them regular.
    QTest::newRow("firmware value") << "lblUsbVersion" << size << regular;
    QTest::newRow("video caption") << "lblInput1" << size << bold;
    QTest::newRow("preview heading") << "label_videoDevice" << size << bold;
    QTest::newRow("friendly name") << "label_26" << size << bold;
    QTest::newRow("flip USB1") << "cbxInvertInput1" << size << regular;
    QTest::newRow("colour name") << "label_17" << size << bold;
    QTest::newRow("colour value") << "lblHueVal" << size << regular;
    QTest::newRow("input name") << "lblAudioIn2" << size << bold;
    QTest::newRow("level text") << "txtOutputHdmiLvl" << size << bold;
    QTest::newRow("input header") << "label_audioInGain" << size << regular;
}

void MainWindowFormTest::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, pointSize);
    QFETCH(int, weight);

    auto* w = m_window->findChild<QWidget*>(name);
    QVERIFY(w);
    // font() is the font after inheritance from parent widgets and the application, so a widget
    // without a size of its own reports the default size here.
    QCOMPARE(w->font().pointSize(), pointSize);
    QCOMPARE(w->font().weight(), weight);
}

// Lists the tooltips that the form sets as fixed strings, outside its translation. A text used by
// a combo box and by its label is kept in one variable, so both rows stay equal.
void MainWindowFormTest::untranslatedToolTips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("toolTip");

    const QString ident = QStringLiteral(
        "This setting allows you to change the name of the device seen on your computer. For Windows platforms, you "
        "must delete \"USB composite device\" associated with the QUORVEX device in the Device Manager in order to "
        "see the new name.");
    const QString force = QStringLiteral("This setting allows you to enable or disable 4K functionality of the device.");
    // The line break inside the text is part of the expected value.
    const QString mode = QStringLiteral(
        "This setting allows you to find the best timing match between the QUORVEX device and the connected monitor.\n"
        "You can also copy your monitor EDID and report it to the video source. In this case, this setting will "
        "override the \"Force device EDID\" setting.");
    QTest::newRow("gbxIdent") << "gbxIdent" << ident;
    QTest::newRow("groupBox_videoFormats")
        << "groupBox_videoFormats" << "Please choose which USB resolutions you would like the device to support.";
    QTest::newRow("gbxAudioSelection")
        << "gbxAudioSelection" << "This setting allows you to choose audio from the HDMI or I2S streams.";
    QTest::newRow("cbxForceQuoEdid") << "cbxForceQuoEdid" << force;
    QTest::newRow("lblForceQuoEdid") << "lblForceQuoEdid" << force;
    QTest::newRow("cbxEdidMode") << "cbxEdidMode" << mode;
    QTest::newRow("lblEdidMode") << "lblEdidMode" << mode;
}

// First checks the tooltip on the shared window, then builds a second form under a translator that
// marks every text, and looks at which texts changed.
void MainWindowFormTest::untranslatedToolTips()
{
    QFETCH(QString, name);
    QFETCH(QString, toolTip);

    QCOMPARE(m_window->findChild<QWidget*>(name)->toolTip(), toolTip);

    // Under a translation of the whole context, the tooltip stays while the widget's text changes.
    MarkingTranslator translator;
    // Has to be installed before setupUi(), because the form looks its texts up while it is being
    // built.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    // Removed as soon as the form is built, so that later tests do not see marked texts. The texts
    // already set on the widgets remain as they are.
    QCoreApplication::removeTranslator(&translator);
    QWidget* w = window.findChild<QWidget*>(name);
    // Had the tooltip gone through the "MainWindow" context, it would now begin with "[x]".
    QCOMPARE(w->toolTip(), toolTip);
    // Picks the text that the widget shows, by class. For a combo box the constant marker stands
    // in, so the check below passes for it without saying anything.
    const QString shown = qobject_cast<QGroupBox*>(w) ? qobject_cast<QGroupBox*>(w)->title()
                          : qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                     : QStringLiteral("[x]");  // a combo box shows no text of its own
    // Shows that the translator was really in effect; an unchanged tooltip would prove nothing if
    // no text had been translated.
    QVERIFY2(shown.startsWith(QLatin1String("[x]")), qPrintable(shown));

    // Only the seven tooltips of the configuration page exist in the form.
    Names withTips;
    // The table can only vouch for its own rows. Collecting the tooltips of the entire form also
    // notices an eighth one.
    for (QWidget* other : window.findChildren<QWidget*>())
        if (!other->toolTip().isEmpty())
            withTips << other->objectName();
    // Sorted because the tree order of the widgets has no meaning here.
    std::sort(withTips.begin(), withTips.end());
    QCOMPARE(withTips, (Names{"cbxEdidMode", "cbxForceQuoEdid", "gbxAudioSelection", "gbxIdent", "groupBox_videoFormats",
                              "lblEdidMode", "lblForceQuoEdid"}));
}

// Compares what the form asked the translator for with what its widgets show afterwards. A text
// set directly, without a lookup, appears on a widget but not among the requests.
void MainWindowFormTest::everyTextGoesThroughTheMainWindowContext()
{
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    // Ends the recording, so requests holds what was asked up to here and does not grow while it
    // is being read.
    QCoreApplication::removeTranslator(&translator);

    QSet<QString> asked;
    for (const auto& r : translator.requests) {
        if (r.context != QLatin1String("MainWindow"))
            continue;  // Qt's own widgets translate their own texts
        // A translation file finds a text by context, source and disambiguation together. The form
        // is expected to pass no disambiguation, so its texts are found by context and source
        // alone.
        QVERIFY2(!r.disambiguation, qPrintable(r.source));
        // -1 means that no plural form was asked for.
        QCOMPARE(r.n, -1);
        asked.insert(r.source);
    }
    // The recording translator returned null strings, so the widgets show the source texts, and
    // these can be looked up directly among the recorded sources.
    const QSet<QString> texts = translatableTextsOf(&window);
    // A guard for the loop below, which would pass without checking anything if the collection
    // came back empty or nearly so.
    QVERIFY(texts.size() > 150);
    for (const QString& t : texts)
        QVERIFY2(asked.contains(t), qPrintable(QStringLiteral("not translatable: ") + t));
    // The opposite direction for tooltips: not one of them may have been asked for in this
    // context.
    for (QWidget* w : window.findChildren<QWidget*>())
        if (!w->toolTip().isEmpty())
            QVERIFY2(!asked.contains(w->toolTip()), qPrintable(w->objectName()));
}

// Pairs a widget with the file its picture must come from. A name is used as the row's tag, so a
// widget has one row.
void MainWindowFormTest::picturesOfTheForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture");

    // Adds the resource folder to the bare file name. The leading ":" makes Qt read from the
    // resources built into the program and not from the disk.
    const auto p = [](const char* name, const char* file) {
        QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral(":/resources/images/") + QLatin1String(file);
    };
    // icons of buttons
    p("btnConn", "disconnect.png");
    p("btnRefreshDevice", "refresh.png");
    p("btnReset", "reset.png");
    p("btnRefresh", "refresh.png");
    p("btnSolvekRestore", "check-error.png");
    p("btnSingle1", "screen1.png");
    p("btnSingle2", "screen2.png");
    p("btnPipBR", "pipbr.png");
    p("btnSideBySide", "sidebyside.png");
    // The same file as btnSingle1; several buttons share a picture, so the table goes by widget
    // and not by file.
    p("btnInput1", "screen1.png");
    p("btnInput2", "screen2.png");
    p("btnInput3", "screen3.png");
    p("btnInput4", "screen4.png");
    p("btnBigAndSmall", "bigsmall.png");
    p("btnSwap", "swap.png");
    p("btnSave", "save.png");
    p("btnStar", "star.png");
    p("playVideoButton", "play.png");
    p("playAudioButton", "play.png");
    p("btnConnect", "play.png");
    p("btnPlayTb", "play.png");
    p("btnDetach", "detach.png");
    p("btnFullscreen", "fullscreen.png");
    p("btnRestoreConfig", "check-error.png");
    p("btnApplyConfig", "check-ok.png");
    p("btnApplyAudio", "check-ok.png");
    p("btnRestoreAudio", "check-error.png");
    for (const char* m : {"btnMuteIn1", "btnMuteIn2", "btnMuteIn3", "btnMuteIn4", "btnMuteOut", "btnMuteOutUsb1",
                          "btnMuteOutUsb2", "btnMuteOutHdmi"})
        p(m, "sound-on.png");
    // pictures of labels
    p("imgLblProgStat", "check-ok.png");
    // These labels show a picture in place of text, and the test takes its label branch for them.
    p("lblVerImg", "flip-vertical.png");
    p("lblHorImg", "flip-horizontal.png");
    p("label_38", "brightness.png");
    p("label_39", "hue.png");
}

// Compares pixels, not file names, because neither a pixmap nor an icon can be relied on to tell
// which file it was loaded from.
void MainWindowFormTest::picturesOfTheForm()
{
    QFETCH(QString, name);
    QFETCH(QString, picture);

    const QImage expected(picture);
    // A missing resource would give an empty image on the expected side. If the widget's picture
    // were missing as well, two empty images would compare as equal.
    QVERIFY2(!expected.isNull(), qPrintable(picture));
    QWidget* w = m_window->findChild<QWidget*>(name);
    QVERIFY(w);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Both sides pass through QPixmap, so a change of depth or format during that conversion
        // affects them alike.
        QCOMPARE(imageOf(label->pixmap()), imageOf(QPixmap(picture)));
        // With scaled contents the picture follows the label's size, which the form limits on
        // these labels.
        QVERIFY(label->hasScaledContents());
        QCOMPARE(label->text(), QString());
    } else {
        const QIcon icon = qobject_cast<QAbstractButton*>(w)->icon();
        QVERIFY(!icon.isNull());
        // Both icons are asked for the picture's own size, so no scaling comes between them. The
        // expected side goes through QIcon as well, which keeps the way of rendering the same.
        QCOMPARE(imageOf(icon.pixmap(expected.size())), imageOf(QIcon(picture).pixmap(expected.size())));
    }
}

// Covers pictures that the form does not use itself but that other code names by path. A misspelt
// path would otherwise show up only when that picture is needed.
void MainWindowFormTest::picturesNamedElsewhere()
{
    // Product pictures of every row of the three product tables.
    QSet<QString> paths;
    // A row offers two picture paths. The set drops repeats, so a picture shared by several
    // products is decoded once.
    for (const auto& row : QUORVEXProductListFX3)
        paths << row.imagePath << row.imagePath2;
    for (const auto& row : QUORVEXProductListNonFx3)
        paths << row.imagePath << row.imagePath2;
    for (const auto& row : QUORVEXProductListNonFx3Bricked)
        paths << row.imagePath << row.imagePath2;
    // A row may have no second picture, which adds an empty path. It must go, because the loop
    // below could not read it.
    paths.remove(QString());
    // Guards against empty tables, with which the loop would check little more than the pictures
    // added below.
    QVERIFY(paths.size() >= 20);
    // Status pictures and the icons the window swaps in at run time.
    paths << kStatusIconOk << kStatusIconError;
    // The counterparts of the starting pictures: connect for disconnect, stop for play, sound-mute
    // for sound-on.
    for (const char* f : {"connect.png", "stop.png", "sound-mute.png"})
        paths << QStringLiteral(":/resources/images/") + QLatin1String(f);
    for (const QString& path : paths) {
        QImageReader reader(path);
        QVERIFY2(reader.canRead(), qPrintable(path));
        // canRead() mostly looks at the start of the data. Only decoding the whole picture shows
        // that the file is complete.
        QVERIFY2(!reader.read().isNull(), qPrintable(path));
    }
    // The loading animation moves.
    QMovie movie(QString::fromLatin1(kStatusIconLoading));
    QVERIFY(movie.isValid());
    // frameCount() gives 0 when the number is unknown and 1 for a still picture, so both fail
    // here.
    QVERIFY(movie.frameCount() > 1);
    // The window icon carries several sizes.
    const QIcon icon(QStringLiteral(":/resources/quorvex.ico"));
    QVERIFY(!icon.isNull());
    // With several sizes Qt can choose a fitting one for a title bar or a task switcher and need
    // not scale a single picture.
    QVERIFY(icon.availableSizes().size() >= 2);
    QVERIFY(!QImage(QStringLiteral(":/resources/quorvex.ico")).isNull());
}

// A font without a glyph shows a box or nothing, and a comparison of strings cannot notice that.
// The test therefore asks about each text in the font of the widget that shows it.
void MainWindowFormTest::everyCharacterHasAGlyph()
{
    // The check itself tells a drawable character from one no installed font has.
    QCOMPARE(undrawableCharacters(QString(QChar(0xE000)), m_window->font()), QString(QChar(0xE000)));
    // The sample contains a space, which leaves no ink but must not be reported as missing.
    QCOMPARE(undrawableCharacters(QStringLiteral("Ab 1"), m_window->font()), QString());

    const auto texts = textsOf(m_window);
    // The same guard as in the translation test: too few texts would mean that the walk over the
    // widgets had gone wrong.
    QVERIFY(texts.size() > 150);
    // Findings are collected and reported together, so one run names every affected text and not
    // just the first.
    QStringList problems;
    for (const auto& [text, font] : texts) {
        const QString missing = undrawableCharacters(text, font);
        // The message gives the text and the characters it lacks, since a symbol that cannot be
        // drawn may be unreadable in the text itself.
        if (!missing.isEmpty())
            problems << QStringLiteral("\"%1\" lacks %2").arg(text, missing);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

// Uses its own window because the clicks change states that other tests expect untouched.
void MainWindowFormTest::radioButtonsOfAGroupExcludeEachOther()
{
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);

    // rbConfig starts checked, so this click has to take the mark away from it.
    ui.rbStatus->click();
    QVERIFY(ui.rbStatus->isChecked());
    QVERIFY(!ui.rbConfig->isChecked());

    // Neither of the two starts checked. The manual button is clicked first, so that the second
    // click has a mark to take away; otherwise the check that it is unchecked would prove nothing.
    ui.radioButton_solvekUsbHostManual->click();
    ui.radioButton_solvekUsbHostAuto->click();
    QVERIFY(ui.radioButton_solvekUsbHostAuto->isChecked());
    QVERIFY(!ui.radioButton_solvekUsbHostManual->isChecked());
    // Groups are independent of each other.
    ui.radioButton_lockSolvek->click();
    // Two more groups are given a choice before the checks, which then look at all four groups
    // together. If any of the groups were joined, a later click would have cleared an earlier
    // choice.
    ui.radioButton_gpinLevel->click();
    QVERIFY(ui.radioButton_lockSolvek->isChecked());
    QVERIFY(ui.radioButton_gpinLevel->isChecked());
    QVERIFY(ui.radioButton_solvekUsbHostAuto->isChecked());
    QVERIFY(ui.rbStatus->isChecked());
}

// setupUi() names the window only when it has no name yet. This matters to code that sets a name
// first, for instance to find the window later or to save settings under it.
void MainWindowFormTest::windowNameIsKept()
{
    QMainWindow named;
    named.setObjectName(QStringLiteral("ControlWindow"));
    Ui::MainWindow ui;
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("ControlWindow"));
    // The title, unlike the name, comes from the form in either case.
    QCOMPARE(named.windowTitle(), QStringLiteral("MainWindow"));
}

// Renders the form once for each tab and leaves a picture of it on disk for people to look at. The
// automatic checks are modest: the size is right, the page is not blank, and the file can be
// decoded.
void MainWindowFormTest::screenshotPerTab()
{
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    // The form shows every row of every product at once; the window later hides what a product
    // lacks. At 1482 x 900 the full set is squeezed flat, so the pictures take the form's natural
    // height to stay readable.
    // (The central widget ignores its own size hint, so the hint is taken from its layout.)
    const QSize natural = ui.gridLayout_6->sizeHint() +
                          QSize(0, ui.menuBar->sizeHint().height() + ui.statusBar->sizeHint().height());
    // expandedTo() takes the larger value for width and height separately: a natural size of 1300
    // x 1100 would give 1482 x 1100. The window is thus at least as large as the form was
    // designed.
    window.resize(natural.expandedTo(QSize(1482, 900)));
    window.show();
    // Grabbing waits until the window system has exposed the window. The waiting time is what
    // remains until the test's deadline.
    QVERIFY(QTest::qWaitForWindowExposed(&window, quorvex::test::msUntilTestDeadline()));
    quorvex::test::keepGlDriversLoaded();

    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath() also succeeds when the folder is already there, so the test can be repeated.
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < ui.tabWidget->count(); ++i) {
        ui.tabWidget->setCurrentIndex(i);
        // Switching the tab only queues work. Handling the events here lets the new page be laid
        // out and painted before it is grabbed.
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        // The image counts device pixels, the window logical ones. At a ratio of 2, a window 1482
        // wide gives an image 2964 wide.
        QCOMPARE(shot.size(), window.size() * shot.devicePixelRatio());
        // The index comes before the title, so the files sort in tab order, for example
        // form-tab-0-Preview.png.
        const QString file = QStringLiteral("%1/form-tab-%2-%3.png").arg(folder).arg(i).arg(ui.tabWidget->tabText(i));
        // The page was really drawn: the tab's area is not one flat colour.
        QWidget* current = ui.tabWidget->currentWidget();
        // The page's own coordinates start at 0, 0, so its corner is first mapped into the window
        // that was grabbed. This keeps the tab bar and the side panels out of the sample.
        const QRect page(current->mapTo(&window, QPoint(0, 0)), current->size());
        QSet<QRgb> colours;
        // Steps of 3 in both directions look at about one pixel in nine, which is plenty for
        // counting colours and much quicker.
        for (int y = page.top(); y < page.bottom(); y += 3)
            for (int x = page.left(); x < page.right(); x += 3)
                colours.insert(shot.pixel(x, y));
        // A blank page has a single colour; captions, frames and smoothed letters quickly give
        // more than eight. The file name in the message tells which tab failed.
        QVERIFY2(colours.size() > 8, qPrintable(file));
        // Encoded and read back before the file takes its name, so a reader never sees half a picture.
        QByteArray png;
        QBuffer buffer(&png);
        // The buffer writes straight into png, so after save() the array holds the complete
        // encoded file. Both steps must succeed before the result is read back.
        QVERIFY(buffer.open(QIODevice::WriteOnly) && shot.save(&buffer, "PNG"));
        QCOMPARE(QImage::fromData(png, "PNG").size(), shot.size());
        // QSaveFile writes to a temporary file beside the target. If a check below fails and
        // leaves the function, the temporary file is discarded and an earlier picture stays as it
        // was.
        QSaveFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Fewer bytes than given would mean that the disk took only part of the picture.
        QCOMPARE(out.write(png), png.size());
        // Only commit() gives the file its final name, replacing a picture from an earlier run.
        QVERIFY(out.commit());
    }
    window.close();
}
