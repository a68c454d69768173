#!/usr/bin/python3
"""Writes app/form/mainwindow.ui. Each container lists its items in creation order, because uic
creates widgets and layouts in the order they appear in the XML."""
import os
import sys
from xml.sax.saxutils import escape

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "form", "mainwindow.ui")


# ---------------------------------------------------------------- property values
def s(text, notr=False):
    attr = ' notr="true"' if notr else ""
    if text == "":
        return f"<string{attr}/>"
    return f"<string{attr}>{escape(text)}</string>"


def num(n): return f"<number>{n}</number>"
def b(v): return f"<bool>{'true' if v else 'false'}</bool>"
def enum(e): return f"<enum>{e}</enum>"
def set_(e): return f"<set>{e}</set>"
def size(w, h): return f"<size><width>{w}</width><height>{h}</height></size>"
def rect(x, y, w, h): return f"<rect><x>{x}</x><y>{y}</y><width>{w}</width><height>{h}</height></rect>"


def policy(h, v):
    return (f'<sizepolicy hsizetype="{h}" vsizetype="{v}"><horstretch>0</horstretch>'
            f'<verstretch>0</verstretch></sizepolicy>')


def font(points=None, bold=None):
    parts = []
    if points is not None:
        parts.append(f"<pointsize>{points}</pointsize>")
    if bold is not None:
        parts.append(f"<bold>{'true' if bold else 'false'}</bold>")
    return "<font>" + "".join(parts) + "</font>"


RES = "../../resources/resources.qrc"


def icon(path):
    return f'<iconset resource="{RES}"><normaloff>{path}</normaloff>{path}</iconset>'


def pixmap(path): return f'<pixmap resource="{RES}">{path}</pixmap>'
def img(name): return ":/resources/images/" + name


def color(r, g, bl):
    return (f'<brush brushstyle="SolidPattern"><color alpha="255"><red>{r}</red><green>{g}</green>'
            f'<blue>{bl}</blue></color></brush>')


def palette_info():
    def group(tag, alt):
        roles = [("Midlight", (247, 247, 247)), ("Dark", (120, 120, 120)), ("Shadow", (0, 0, 0)),
                 ("AlternateBase", alt)]
        return f"<{tag}>" + "".join(f'<colorrole role="{r}">{color(*c)}</colorrole>' for r, c in roles) + f"</{tag}>"
    return ("<palette>" + group("active", (247, 247, 247)) + group("inactive", (247, 247, 247)) +
            group("disabled", (240, 240, 240)) + "</palette>")


BOLD = ("font", font(bold=True))
REGULAR = ("font", font(bold=False))
EMPTY = ("text", s(""))
CENTRED = ("alignment", set_("Qt::AlignCenter"))
LEFT = ("alignment", set_("Qt::AlignLeading|Qt::AlignLeft|Qt::AlignVCenter"))


def text(t): return ("text", s(t))
def title(t): return ("title", s(t))
def minw(w): return ("minimumSize", size(w, 0))
def minh(h): return ("minimumSize", size(0, h))


# ---------------------------------------------------------------- tree nodes
class Widget:
    def __init__(self, cls, name, props=(), layout=None, children=(), attrs=()):
        self.cls, self.name, self.props = cls, name, list(props)
        self.layout, self.children, self.attrs = layout, list(children), list(attrs)


class Layout:
    def __init__(self, cls, name, items, props=()):
        self.cls, self.name, self.items, self.props = cls, name, list(items), list(props)


class Spacer:
    def __init__(self, orientation, w, h):
        self.orientation, self.w, self.h = orientation, w, h


def vspace(h=40): return Spacer("Qt::Vertical", 20, h)
def hspace(): return Spacer("Qt::Horizontal", 40, 20)


class At:
    """A layout item: grid cell (row, column, spans) or a box position (no cell)."""

    def __init__(self, node, row=None, col=None, rowspan=1, colspan=1, align=None):
        self.node, self.row, self.col, self.rowspan, self.colspan, self.align = node, row, col, rowspan, colspan, align


def G(name, items, props=()): return Layout("QGridLayout", name, items, props)
def H(name, items, props=()): return Layout("QHBoxLayout", name, [i if isinstance(i, At) else At(i) for i in items], props)
def V(name, items, props=()): return Layout("QVBoxLayout", name, [i if isinstance(i, At) else At(i) for i in items], props)


def label(name, t=None, *props):
    p = [] if t is None else [text(t)]
    return Widget("QLabel", name, p + list(props))


def button(name, t=None, *props):
    p = [] if t is None else [text(t)]
    return Widget("QPushButton", name, p + list(props))


def check(name, t, *props): return Widget("QCheckBox", name, [text(t)] + list(props))
def radio(name, t, *props): return Widget("QRadioButton", name, [text(t)] + list(props))
def combo(name, *props): return Widget("QComboBox", name, list(props))
def edit(name, *props): return Widget("QLineEdit", name, list(props))


def group(name, t, layout, *props): return Widget("QGroupBox", name, [title(t)] + list(props), layout=layout)


# ---------------------------------------------------------------- writer
out = []


def w(line, depth): out.append(" " * depth + line)


def write_props(props, depth):
    for name, value in props:
        extra = ' stdset="0"' if name == "sizeHint" else ""
        w(f'<property name="{name}"{extra}>{value}</property>', depth)


def write_widget(node, depth):
    w(f'<widget class="{node.cls}" name="{node.name}">', depth)
    write_props(node.props, depth + 1)
    for name, value in node.attrs:
        w(f'<attribute name="{name}">{value}</attribute>', depth + 1)
    if node.layout is not None:
        write_layout(node.layout, depth + 1, top=True)
    for child in node.children:
        write_node(child, depth + 1)
    w("</widget>", depth)


def write_layout(node, depth, top):
    w(f'<layout class="{node.cls}" name="{node.name}">', depth)
    props = list(node.props)
    names = {n for n, _ in props}
    if "spacing" not in names:
        props.insert(0, ("spacing", num(6)))
    if top:
        for side in ("leftMargin", "topMargin", "rightMargin", "bottomMargin"):
            if side not in names:
                props.append((side, num(11)))
    write_props(props, depth + 1)
    for item in node.items:
        attrs = ""
        if item.row is not None:
            attrs += f' row="{item.row}" column="{item.col}"'
            if item.rowspan != 1:
                attrs += f' rowspan="{item.rowspan}"'
            if item.colspan != 1:
                attrs += f' colspan="{item.colspan}"'
        if item.align:
            attrs += f' alignment="{item.align}"'
        w(f"<item{attrs}>", depth + 1)
        write_node(item.node, depth + 2, nested=True)
        w("</item>", depth + 1)
    w("</layout>", depth)


SPACERS = {"Qt::Vertical": 0, "Qt::Horizontal": 0}


def write_spacer(node, depth):
    # Numbered in creation order, as the form editor names them.
    SPACERS[node.orientation] += 1
    n = SPACERS[node.orientation]
    base = "verticalSpacer" if node.orientation == "Qt::Vertical" else "horizontalSpacer"
    w(f'<spacer name="{base if n == 1 else f"{base}_{n}"}">', depth)
    write_props([("orientation", enum(node.orientation)), ("sizeType", enum("QSizePolicy::Expanding")),
                 ("sizeHint", size(node.w, node.h))], depth + 1)
    w("</spacer>", depth)


def write_node(node, depth, nested=False):
    if isinstance(node, Widget):
        write_widget(node, depth)
    elif isinstance(node, Layout):
        write_layout(node, depth, top=not nested)
    elif isinstance(node, Spacer):
        write_spacer(node, depth)
    elif isinstance(node, str):
        w(node, depth)
    else:
        raise TypeError(node)


# ---------------------------------------------------------------- the form
ACTIONS = [
    ("actionAbout", "About", []),
    ("actionReset", "Reset device", []),
    ("action9600", "9600", [("checkable", b(True))]),
    ("action19200", "19200", [("checkable", b(True))]),
    ("action38400", "38400", [("checkable", b(True))]),
    ("actionCheckForUpdates", "Select update package", []),
    ("actionCheckFirmwareUpdate", "Auto-Update", [("menuRole", enum("QAction::TextHeuristicRole"))]),
    ("actionFullSize", "Full size", []),
    ("actionFit", "Fit", []),
    ("actionStretch", "Stretch", []),
    ("actionFullScreen", "Full screen", []),
    ("actionDetach", "Detach", []),
    ("actionCheckSoftwareUpdate", "Check for software update", []),
    ("actionTest_audio", "Test audio", []),
    ("actionProgram_Quendrill_firmware", "Program Quendrill firmware", []),
    ("actionEnable_disable_FPGA_download", "Enable / disable FPGA download", []),
    ("actionEnable_Disable_timer", "Enable / Disable timer", []),
    ("actionEnable_bulk_update", "Enable bulk update", []),
    ("actionProgram_FX3_over_SPI", "Program FX3 over SPI", []),
    ("actionPlay_frame", "Play frame", []),
    ("actionToggle_capture", "Toggle capture", []),
    ("actionEraseFlash", "Erase flash", []),
]

MENUS = [  # creation order; the bar shows them in BAR_ORDER
    ("menuUpdate", "Update", ["actionCheckFirmwareUpdate", "actionCheckForUpdates", "actionEnable_bulk_update",
                              "actionReset", "separator"]),
    ("menuHelp", "Help", ["actionCheckSoftwareUpdate", "actionAbout"]),
    ("menuVideo", "Video", ["actionFullSize", "actionFit", "actionStretch", "separator", "actionFullScreen",
                            "actionDetach", "actionToggle_capture", "actionPlay_frame"]),
    ("menuTests", "Tests", ["actionTest_audio", "actionEraseFlash"]),
    ("menuAdmin", "Admin", ["actionEnable_disable_FPGA_download", "actionEnable_Disable_timer",
                            "actionProgram_FX3_over_SPI"]),
]
BAR_ORDER = ["menuUpdate", "menuVideo", "menuTests", "menuAdmin", "menuHelp"]

ICON30 = ("iconSize", size(30, 30))


# ---- device panel
def device_row():
    return H("horizontalLayout_5", [
        label("imageLabel", "", ("sizePolicy", policy("Preferred", "Preferred")), ("minimumSize", size(0, 0)),
              ("maximumSize", size(400, 400))),
        label("label_cbx_device", "Device:", BOLD),
        combo("cbxDevice", ("sizePolicy", policy("Expanding", "Fixed")), ("minimumSize", size(0, 0)),
              ("maxVisibleItems", num(10))),
        button("btnPreferedDevice", "PushButton", minw(50)),
        label("lblPreferedDevice", "TextLabel", minw(150)),
        hspace(),
        label("label_bulkUpdate", "Bulk update 0/0", ("font", font(12, True))),
        button("btnProgRam", "Program RAM", ("sizePolicy", policy("Minimum", "Fixed")), minw(150)),
        button("btnProgSpi", "Program SPI flash", ("sizePolicy", policy("Minimum", "Fixed")), minw(150)),
        button("btnConn", "Disconnected", minw(150), ("icon", icon(img("disconnect.png"))), ICON30,
               ("checkable", b(True))),
        button("btnRefreshDevice", "Refresh device", minw(150), ("icon", icon(img("refresh.png"))), ICON30),
        button("btnReset", "Reboot device", minw(150), ("icon", icon(img("reset.png"))), ICON30),
    ], [("sizeConstraint", enum("QLayout::SetDefaultConstraint"))])


def info_rows(pairs):
    items = []
    for row, cap, capText, val in pairs:
        items.append(At(label(cap, capText, BOLD), row, 0))
        items.append(At(label(val, ""), row, 1))
    return items


def firmware_group():
    items = [At(Widget("QToolButton", "btnAutoUpdate", [
        ("sizePolicy", policy("Preferred", "Preferred")), ("focusPolicy", enum("Qt::StrongFocus")),
        text("New update available! Click to install."), ("iconSize", size(16, 16)),
        ("popupMode", enum("QToolButton::InstantPopup")), ("toolButtonStyle", enum("Qt::ToolButtonTextBesideIcon")),
        ("autoRaise", b(False)), ("arrowType", enum("Qt::NoArrow"))]), 0, 0, 1, 2)]
    items += info_rows([
        (2, "lblUsbCtrl", "USB controller:", "lblUsbVersion"),
        (3, "lblFpga", "Video processor:", "lblVideoVersion"),
        (4, "lbl_fpgaEng", "FPGA eng version:", "lbl_fpgaEngVersion"),
        (5, "lblEdid", "EDID:", "lblEdidVersion"),
        (7, "lblApp", "Application:", "lblAppVersion"),
        (8, "lblMac", "MAC Address:", "lblMacAddress"),
        (9, "lblIp", "IP Address:", "lblIpAddress"),
        (10, "lblBrdTemp", "Board Temperature:", "lblBrdTempValue"),
        (11, "lblUniqueIdentifier", "Unique identifier:", "lblUniqueIdentifierValue"),
        (12, "lblUsb", "USB speed:", "lblUsbSpeed"),
        (13, "lblUsbRes", "USB resolution:", "lblUsbResValue"),
        (14, "lblProductId", "PID:", "lblProductIdValue"),
        (15, "lblHwVer", "Generation version:", "lblHwVerValue"),
        (16, "lblSerialNum", "Serial number:", "lblSerialNumValue"),
    ])
    items += [
        At(vspace(), 17, 0),
        At(label("lblLanCounter", ""), 18, 0, 1, 2),
        At(button("btnLanReset", "Reset LAN"), 19, 0, 1, 2),
        At(button("btnProgCustomEdid", "Program custom EDID"), 20, 0, 1, 2),
    ]
    return group("groupBox_firmwareInformations", "Firmware Information", G("gridLayout_13", items),
                 ("minimumSize", size(300, 0)), ("autoFillBackground", b(True)))


def key(name, picture):
    return button(name, "", ("sizePolicy", policy("Fixed", "Fixed")), ("minimumSize", size(40, 40)),
                  ("maximumSize", size(40, 40)), ("icon", icon(img(picture))), ("iconSize", size(32, 32)),
                  ("checkable", b(False)))


def video_group():
    items = info_rows([
        (0, "lblInput1", "Camera input:", "lblInput1Res"),
        (1, "lblInput2", "Content input:", "lblInput2Res"),
        (2, "lblInput3", "Content input:", "lblInput3Res"),
        (3, "lblInput4", "Content input:", "lblInput4Res"),
        (4, "lblVideoOutput", "HDMI output:", "lblVideoOutputRes"),
        (5, "lblHdmiLoop", "HDMI loop:", "lblHdmiLoopDetected"),
        (6, "lblSwConf", "EDID configuration:", "lblSwConfValue"),
        (8, "lblAudioSrc", "Audio Source:", "lblAudioSrcValue"),
        (9, "lblHostSel", "Selected HOST:", "lblHostSelValue"),
        (10, "lblH1Voltage", "HOST1 voltage:", "lblH1VoltageValue"),
        (11, "lblH2Voltage", "HOST2 voltage:", "lblH2VoltageValue"),
        (12, "label_usb1Current", "USB1 current:", "label_usb1CurrentValue"),
        (13, "label_usb2Current", "USB2 current:", "label_usb2CurrentValue"),
        (14, "label_usb3Current", "USB3 current:", "label_usb3CurrentValue"),
    ])
    keys = [[("btnSingle1", "screen1.png"), ("btnSingle2", "screen2.png"), ("btnPipBR", "pipbr.png"),
             ("btnSideBySide", "sidebyside.png")],
            [("btnInput1", "screen1.png"), ("btnInput2", "screen2.png"), ("btnInput3", "screen3.png"),
             ("btnInput4", "screen4.png")],
            [("btnBigAndSmall", "bigsmall.png"), ("btnSwap", "swap.png"), ("btnSave", "save.png"),
             ("btnStar", "star.png")]]
    keypad = G("gridLayout_38", [At(key(n, p), r, c) for r, row in enumerate(keys) for c, (n, p) in enumerate(row)],
               [("topMargin", num(1))])
    items += [
        At(vspace(), 20, 0),
        At(keypad, 21, 0, 1, 2),
        At(vspace(), 22, 0),
        # Switches a BRIMOLT/FENDRAL device between its two identities; enabled with the keypad.
        At(button("btnSetFENDRAL", "BRIMOLT <=> FENDRAL"), 23, 0, 1, 2),
    ]
    return group("groupBox_videoInformations", "Video Information", G("gridLayout_12", items),
                 ("minimumSize", size(300, 0)), ("palette", palette_info()))


def switch_groups():
    return [
        group("gbxUsbHostMode", "USB Host Mode", V("verticalLayout_5", [
            radio("radioButton_solvekUsbHostAuto", "USB Host auto switching"),
            radio("radioButton_solvekUsbHostManual", "USB Host manual switching"),
            radio("radioButton_solvekUsbHostManual_withFallback", "USB Host manual switching with fallback")])),
        group("gbx_lockMode_solvek", "Lock Mode", V("verticalLayout_7", [
            radio("radioButton_unlockSolvek", "Unlocked"),
            radio("radioButton_lockSolvek", "Locked")])),
        group("gbxGpinMode", "GPIN Mode", V("verticalLayout_6", [
            radio("radioButton_gpinToggle", "Pulse Mode"),
            radio("radioButton_gpinLevel", "Level Mode")]), ("palette", palette_info())),
    ]


# ---- preview tab
def play_button(name, t="PLAY"):
    return button(name, t, ("icon", icon(img("play.png"))), ("checkable", b(True)), ("checked", b(False)))


def meter(name, extra=()):
    return Widget("ColoredProgressBar", name, list(extra) + [("value", num(0)), ("textVisible", b(False))])


def fixed40(name, *props):
    return button(name, None, ("sizePolicy", policy("Fixed", "Fixed")), ("minimumSize", size(40, 40)),
                  ("maximumSize", size(40, 40)), *props)


def preview_tab():
    wide = ("maximumSize", size(500, 16777215))
    adjust = ("sizeAdjustPolicy", enum("QComboBox::AdjustToContents"))
    controls = G("gridLayout", [
        At(label("label_preview_crc", "CRC:", BOLD), 0, 0),
        At(check("checkBox_preview_log_crc", "Log CRC", ("checked", b(False))), 0, 1),
        At(label("label_videoDevice", "Video Device", BOLD), 0, 2),
        At(label("label_resolution", "Resolution", BOLD), 0, 3),
        At(label("label_format", "Format", BOLD), 0, 4),
        At(label("label_framerate", "Frame Rate", BOLD), 0, 5),
        At(button("btnRefresh", "", ("sizePolicy", policy("Preferred", "Expanding")), minw(25),
                  ("icon", icon(img("refresh.png"))), ("checkable", b(False))), 1, 0, 5, 1),
        At(play_button("playVideoButton"), 1, 1),
        At(combo("videoDeviceSel", wide, adjust), 1, 2),
        At(combo("videoResolutionSel", wide, adjust), 1, 3),
        At(combo("videoFormatSel", wide, adjust), 1, 4),
        At(combo("videoFramerateSel", ("enabled", b(False)), ("maximumSize", size(100, 16777215)),
                 ("editable", b(True)), adjust, ("minimumContentsLength", num(100))), 1, 5),
        At(label("audioLabel", "Audio Input Device", BOLD), 2, 2),
        At(label("audioLabel_2", "Audio Output Device", BOLD), 2, 3),
        At(label("label_audioInputLevel", "Audio Input Level", BOLD), 2, 4, 1, 2),
        At(play_button("playAudioButton"), 3, 1, 3, 1),
        At(combo("audioDeviceSel"), 3, 2, 3, 1),
        At(combo("audioOutDeviceSel"), 3, 3, 3, 1),
        At(meter("pbAudioInLeftPreview", [minh(10)]), 3, 4, 1, 2),
        At(meter("pbAudioInRightPreview", [minh(10)]), 4, 4, 1, 2),
    ])
    renderer = Widget("YUVGLRenderer", "videoRenderer", [
        ("geometry", rect(478, 213, 16, 16)), ("sizePolicy", policy("Fixed", "Fixed")),
        ("baseSize", size(1920, 1080))])
    scroll = Widget("QScrollArea", "scrollArea", [
        ("sizePolicy", policy("Expanding", "Expanding")), ("frameShape", enum("QFrame::Box")),
        ("frameShadow", enum("QFrame::Sunken")), ("lineWidth", num(0)), ("widgetResizable", b(True)),
        ("alignment", set_("Qt::AlignCenter"))], children=[renderer])
    buttons = G("gridLayout_54", [
        At(fixed40("btnDetach", EMPTY, ("icon", icon(img("detach.png"))), ("iconSize", size(24, 24))), 0, 1),
        At(fixed40("btnFullscreen", EMPTY, ("icon", icon(img("fullscreen.png"))), ("iconSize", size(24, 24))), 0, 3),
        At(vspace(), 1, 0),
        At(fixed40("pushButton_zoom_plus", ("font", font(16, True)), text("+")), 4, 0),
        At(fixed40("pushButton_tilt_plus", ("font", font(14)), text("\u25B2")), 4, 1),
        At(fixed40("pushButton_zoom_minus", ("font", font(16, True)), text("\u2212")), 4, 3),
        At(fixed40("pushButton_pan_minus", ("font", font(16)), text("\u2BC7")), 5, 0),
        At(fixed40("pushButton_pan_plus", ("font", font(16)), text("\u2BC8")), 5, 3),
        At(fixed40("pushButton_tilt_minus", ("font", font(14)), text("\u25BC")), 6, 1),
        At(vspace(), 7, 1),
    ])
    page = Widget("QWidget", "page", layout=H("horizontalLayout_99", [scroll, buttons]))
    page2 = Widget("QWidget", "page_2", layout=V("verticalLayout_4", [vspace(554)]))
    stacked = Widget("QStackedWidget", "stackedWidget", [("currentIndex", num(0))], children=[page, page2])
    return Widget("QWidget", "tabPreview", attrs=[("title", s("Preview"))], layout=G("gridLayout_10", [
        At(V("verticalLayout", [controls, stacked]), 0, 0),
        At(label("lblCaptFrameRate", ""), 2, 0),
        At(label("lblRenderFrameRate", ""), 4, 0),
        At(label("lblCrcChangesFrameRate", ""), 5, 0),
    ]))


# ---- configuration tab
TIP_IDENT = ('This setting allows you to change the name of the device seen on your computer. For Windows platforms, '
             'you must delete "USB composite device" associated with the QUORVEX device in the Device Manager in '
             'order to see the new name.')
TIP_FORMATS = "Please choose which USB resolutions you would like the device to support."
TIP_AUDIO = "This setting allows you to choose audio from the HDMI or I2S streams."
TIP_FORCE = "This setting allows you to enable or disable 4K functionality of the device."
TIP_MODE = ("This setting allows you to find the best timing match between the QUORVEX device and the connected "
            "monitor.\nYou can also copy your monitor EDID and report it to the video source. In this case, this "
            'setting will override the "Force device EDID" setting.')


def tip(t): return ("toolTip", s(t, notr=True))


def colour_slider(name):
    return Widget("FancySlider", name, [
        ("sizePolicy", policy("Expanding", "Maximum")), minh(25), ("maximum", num(255)), ("singleStep", num(1)),
        ("pageStep", num(10)), ("value", num(0)), ("sliderPosition", num(0)), ("tracking", b(True)),
        ("orientation", enum("Qt::Horizontal")), ("invertedAppearance", b(False)),
        ("tickPosition", enum("QSlider::TicksAbove")), ("tickInterval", num(20))])


def value_label(name):
    return label(name, "0", minw(40), REGULAR, CENTRED)


def picture(name, path, maxsize, *props):
    return label(name, "", ("maximumSize", size(maxsize, maxsize)), ("pixmap", pixmap(img(path))),
                 ("scaledContents", b(True)), *props)


def config_tab():
    ident = group("gbxIdent", "Identification", G("gridLayout_40", [
        At(label("label_26", "Friendly name", BOLD), 0, 0, 1, 2),
        At(edit("lblFriendlyName"), 0, 2),
    ]), tip(TIP_IDENT))
    flips = G("gridLayout_45", [
        At(picture("lblVerImg", "flip-vertical.png", 20), 0, 0),
        At(label("lblVer", "Vertical flip"), 0, 1),
        At(check("cbxInvertInput1", "USB1", REGULAR), 0, 2),
        At(check("cbxInvertInput2", "USB2", REGULAR), 0, 3),
        At(check("cbxInvertInput3", "HDMI1"), 0, 4),
        At(check("cbxInvertInput4", "HDMI2"), 0, 5),
        At(picture("lblHorImg", "flip-horizontal.png", 20), 1, 0),
        At(label("lblHor", "Horizontal flip"), 1, 1),
        At(check("cbxInvertInput1Hor", "USB1"), 1, 2),
        At(check("cbxInvertInput2Hor", "USB2"), 1, 3),
        At(check("cbxInvertInput3Hor", "HDMI1"), 1, 4),
        At(check("cbxInvertInput4Hor", "HDMI2"), 1, 5),
    ])
    resolutions = [["1280x720", "1920x1080", "1920x1200", "1680x1050", "1360x768"],
                   ["1280x1024", "1280x960", "1280x800", "1280x768", "1024x768"],
                   ["720x480", "720x576", "640x480", "800x600"],
                   ["2560x1440", "3840x2160", "4096x2160"]]
    fmt_items = [At(check("checkBox_" + r, r), row, col) for row, line in enumerate(resolutions)
                 for col, r in enumerate(line)]
    fmt_items.append(At(button("pushButton_videoFormats", "Enable/Disable all",
                               ("sizePolicy", policy("Minimum", "Fixed"))), 3, 4))
    formats = group("groupBox_videoFormats", "USB video resolutions", G("gridLayout_44", fmt_items), tip(TIP_FORMATS))
    audio = group("gbxAudioSelection", "Audio", G("gridLayout_22", [
        At(label("label_5", "Audio source", BOLD), 0, 0),
        At(combo("cbxAudioSource"), 0, 1),
    ]), tip(TIP_AUDIO))
    edid = group("gbxEdid", "EDID management", G("gridLayout_33", [
        At(label("lblForceQuoEdid", "Force device EDID", tip(TIP_FORCE), BOLD), 0, 0),
        At(combo("cbxForceQuoEdid", tip(TIP_FORCE)), 0, 1),
        At(label("lblEdidMode", "EDID mode", tip(TIP_MODE), BOLD), 1, 0),
        At(combo("cbxEdidMode", tip(TIP_MODE)), 1, 1),
    ]))
    colours = group("gbxColorControls", "Color controls", G("gridLayout_31", [
        At(picture("label_38", "brightness.png", 40, ("sizePolicy", policy("Preferred", "Preferred")), CENTRED),
           0, 0, 2, 1),
        At(label("label_15", "Brightness", BOLD), 0, 1),
        At(colour_slider("sliderBrightness"), 0, 2),
        At(value_label("lblBrightVal"), 0, 3),
        At(label("label_18", "Contrast", BOLD), 1, 1),
        At(colour_slider("sliderContrast"), 1, 2),
        At(value_label("lblContrastVal"), 1, 3),
        At(picture("label_39", "hue.png", 40, CENTRED), 2, 0, 2, 1),
        At(label("label_16", "Saturation", BOLD), 2, 1),
        At(colour_slider("sliderSaturation"), 2, 2),
        At(value_label("lblSaturationVal"), 2, 3),
        At(label("label_17", "Hue", BOLD), 3, 1),
        At(colour_slider("sliderHue"), 3, 2),
        At(value_label("lblHueVal"), 3, 3),
    ]))
    lan = group("gbxLan", "LAN Configuration", G("gridLayout_11", [
        At(label("label_configIpAddress", "IP Address", BOLD), 0, 0),
        At(edit("lblIpAddressEdit", EMPTY), 0, 1),
        At(label("label_Netmask", "Netmask", BOLD), 1, 0),
        At(edit("lineEdit_Netmask"), 1, 1),
    ]), ("sizePolicy", policy("Preferred", "Preferred")))
    rtc = group("gbxRTC", "Real Time Clock Configuration", H("horizontalLayout", [
        button("btnSetCurrTime", "Set Current Time"),
        Widget("QDateTimeEdit", "cbxDateTime", [("displayFormat", s("M/d/yyyy h:mm:ss AP"))]),
        button("btnSetCustomTime", "Set Custom Time"),
    ]))
    osd = group("gbxOsd", "On-Screen display (OSD)", H("horizontalLayout_2", [check("cbxDisableOsd", "Disable OSD")]))
    star = group("gbxStarBtn", "Star Button", H("horizontalLayout_7", [
        label("label_31", '<html><head/><body><p><span style=" font-weight:600;">Customized Star Button (*) '
                          'functionality on keypad</span></p></body></html>'),
        combo("cbxStarBtnFunc", ("sizePolicy", policy("Expanding", "Fixed"))),
    ]))
    return Widget("QWidget", "tabConfig", attrs=[("title", s("Configuration"))], layout=G("gridLayout_8", [
        At(ident, 0, 0, 1, 3),
        At(group("gbxImageCtrl", "Image controls", flips), 1, 0, 1, 3),
        At(formats, 3, 0, 1, 3),
        At(audio, 4, 0, 1, 3),
        At(edid, 5, 0, 1, 3),
        At(colours, 6, 0, 1, 3),
        At(lan, 7, 0, 1, 3),
        At(rtc, 8, 0, 1, 3),
        At(osd, 9, 0, 1, 3),
        At(star, 10, 0, 1, 3),
        At(check("checkBox_allow_standby", "Allow standby mode"), 11, 0),
        At(check("cbxEnableHdmiSelfPwrHub", "Enable HDMI output using self-powered hub"), 12, 0),
        At(check("cbxDisableUsbAudioInput", "Disable USB audio input"), 13, 0),
        At(vspace(), 14, 0),
        At(button("btnGetConfig", "Get Configuration"), 16, 0),
        At(button("btnRestoreConfig", "Restore defaults", ("icon", icon(img("check-error.png")))), 16, 1),
        At(button("btnApplyConfig", "Apply", ("icon", icon(img("check-ok.png")))), 16, 2),
    ]))


# ---- audio tab
def gain_slider(name, *props):
    return Widget("FancySlider", name, list(props) + [
        minh(25), ("minimum", num(-90)), ("maximum", num(6)), ("orientation", enum("Qt::Horizontal")),
        ("tickPosition", enum("QSlider::TicksAbove")), ("tickInterval", num(10))])


STEP1 = [("singleStep", num(1)), ("value", num(0)), ("tracking", b(True)), ("invertedAppearance", b(False))]


def in_slider(name, first=False):
    extra = [("cursor", "<cursorShape>ArrowCursor</cursorShape>"), ("focusPolicy", enum("Qt::StrongFocus"))] \
        if first else []
    props = extra + STEP1[:1] + ([("pageStep", num(10))] if first else []) + STEP1[1:]
    return gain_slider(name, *props)


def level(name, width=60, *props):
    p = [BOLD] + ([minw(width)] if width else []) + [CENTRED] + list(props)
    return label(name, "0 dB", *p)


def mute(name):
    return button(name, "", ("icon", icon(img("sound-on.png"))), ("checkable", b(True)), ("checked", b(False)))


def name_label(name, t):
    return label(name, t, BOLD, minw(50), LEFT)


RICH = '<html><head/><body><p><span style=" font-weight:600;">{}</span></p></body></html>'


def audio_tab():
    layout_group = group("groupBox_audioLayout", "Audio Input Selection", H("horizontalLayout_8", [
        check("cbxAutoAudio", "Automatic audio selection"),
        check("cbxAudioMixer", "Mix audio"),
        check("cbxFollowInput", "Follow input"),
    ]), ("sizePolicy", policy("Preferred", "Preferred")))
    usb_group = group("groupBox_usbAudioControls", "Host USB Audio", H("horizontalLayout_9", [
        check("checkBox_enable_usb_audio_out", "Enable USB audio output", ("checkable", b(True)), ("checked", b(True))),
        check("checkBox_enable_usb_audio_in", "Enable USB audio input", ("checked", b(True))),
    ]))
    inputs = G("gridLayout_3", [
        At(level("txtInput3Lvl"), 3, 3),
        At(name_label("lblAudioIn3", "HDMI"), 3, 0),
        At(name_label("lblAudioIn1", "HDMI"), 1, 0),
        At(level("txtInput4Lvl"), 4, 3),
        At(combo("cbxAnaInType"), 5, 2, 1, 3),
        At(name_label("lblAudioIn2", "DVI"), 2, 0),
        At(level("txtInput2Lvl"), 2, 3),
        At(in_slider("sliderInput3"), 3, 2),
        At(label("label_audioInputName", "Input", LEFT), 0, 0),
        At(in_slider("sliderInput2"), 2, 2),
        At(name_label("lblAudioIn4", "Line-In"), 4, 0),
        At(in_slider("sliderInput4"), 4, 2),
        At(name_label("lblLine", "Analog input"), 5, 0),
        At(level("txtInput1Lvl", 60, ("textFormat", enum("Qt::PlainText"))), 1, 3),
        At(label("label_audioInGain", "Gain", CENTRED), 0, 3),
        At(in_slider("sliderInput1", first=True), 1, 2),
        At(mute("btnMuteIn1"), 1, 1),
        At(label("label_audioInMute", "Mute", CENTRED), 0, 1),
        At(mute("btnMuteIn2"), 2, 1),
        At(mute("btnMuteIn3"), 3, 1),
        At(mute("btnMuteIn4"), 4, 1),
    ])
    input_group = group("gbxAudioInput", "Input Gain", G("gridLayout_19", [At(inputs, 1, 0)]))
    selected = group("groupBox_SelectedAudioInput", "Audio Input", G("gridLayout_21", [
        At(G("gridLayout_7", [
            At(Widget("ColoredProgressBar", "pbAudioInLeft", [("value", num(0)), ("textVisible", b(False))]), 0, 2, 2, 1),
            At(Widget("ColoredProgressBar", "pbAudioInRight", [("value", num(0)), ("textVisible", b(False))]), 2, 2),
            At(name_label("lblAudioInVol1_3", "Level"), 0, 0, 3, 1),
            At(label("label_23", "L"), 0, 1, 2, 1),
            At(label("label_24", "R"), 2, 1),
        ]), 1, 0, 1, 2),
        At(combo("cbxSelAudioInput"), 0, 0, 1, 2),
    ]))
    outputs = G("gridLayout_4", [
        At(label("labelAudioOutGain", "Gain", CENTRED), 0, 5),
        At(combo("comboBox_usb2OutSrc"), 3, 2),
        At(label("labelAudioOutSource", "Source", LEFT), 0, 2),
        At(gain_slider("sliderOutputUsb1"), 2, 4),
        At(label("lblAudioOutHdmi", RICH.format("HDMI out")), 4, 0),
        At(level("txtOutputHdmiLvl", 0), 4, 5),
        At(label("lblAudioOutUsb2", RICH.format("USB2")), 3, 0),
        At(level("txtOutput1Lvl"), 1, 5),
        At(combo("comboBox_usb1OutSrc"), 2, 2),
        At(label("lblAudioOutUsb1", "USB1", BOLD), 2, 0),
        At(gain_slider("sliderOutput4Hdmi"), 4, 4),
        At(label("label_AudioOutName", "Output", LEFT), 0, 0),
        At(level("txtOutputUsb2Lvl", 0), 3, 5),
        At(combo("comboBox_lineOutSrc"), 1, 2),
        At(gain_slider("sliderOutput1", *STEP1), 1, 4),
        At(name_label("lblLineOut", "Line-Out"), 1, 0),
        At(gain_slider("sliderOutputUsb2"), 3, 4),
        At(level("txtOutputUsb1Lvl"), 2, 5),
        At(combo("comboBox_hdmiOutSrc"), 4, 2),
        At(label("labelAudioOutMute", "Mute", CENTRED), 0, 3),
        At(mute("btnMuteOut"), 1, 3),
        At(mute("btnMuteOutUsb1"), 2, 3),
        At(mute("btnMuteOutUsb2"), 3, 3),
        At(mute("btnMuteOutHdmi"), 4, 3),
    ])
    output_group = group("gbxAudioOutput", "Output Gain", G("gridLayout_20", [At(outputs, 0, 0)]))
    return Widget("QWidget", "tabAudio", attrs=[("title", s("Audio"))], layout=G("gridLayout_35", [
        At(H("horizontalLayout_12", [layout_group, usb_group]), 3, 0),
        At(button("btnApplyAudio", "Apply", ("icon", icon(img("check-ok.png")))), 5, 2),
        At(G("gridLayout_18", [
            At(V("verticalLayout_2", [input_group, selected, output_group],
                 [("sizeConstraint", enum("QLayout::SetNoConstraint"))]), 0, 0, 4, 3),
        ]), 0, 0, 3, 3),
        At(button("btnRestoreAudio", "Restore defaults", ("icon", icon(img("check-error.png")))), 5, 1),
        At(vspace(), 4, 0),
    ]))


# ---- terminal tab
def terminal_tab():
    return Widget("QWidget", "tabTerminal", attrs=[("title", s("Terminal"))], layout=G("gridLayout_32", [
        At(button("btnCtrlZ", "Ctrl+Z"), 2, 4),
        At(button("btnStopApp", "Stop application"), 2, 6),
        At(button("btnStartApp", "Start application"), 2, 5),
        At(Widget("QTextEdit", "txtLogDump", [("readOnly", b(False))]), 0, 0, 1, 7),
        At(edit("txtCmd"), 2, 0),
        At(button("btnConnect", "", ("icon", icon(img("play.png"))), ("checkable", b(True)), ("checked", b(False))),
           2, 1),
        At(button("btnETX", "ETX (Ctrl+C)"), 2, 3),
        At(check("checkBox_terminalSSH", "SSH", ("checked", b(False))), 2, 2),
    ]))


# ---- admin tab
def entry(name, t=None, maxlen=None, align=CENTRED):
    props = [] if t is None else [text(t)]
    if maxlen is not None:
        props.append(("maxLength", num(maxlen)))
    props.append(align)
    return edit(name, *props)


def admin_tab():
    groups = [
        At(group("gbxFENDRAL_5", "Video Processor", G("gridLayout_15", [
            At(button("btnVerifyVidProc", "Verify"), 0, 3),
            At(button("btnProgramVidProcMjpeg", "Program"), 1, 1),
            At(label("label_29", "MJPEG"), 1, 0),
            At(button("btnEraseVidProc", "Erase"), 0, 2),
            At(button("btnVerifyVidProcMjpeg", "Verify"), 1, 3),
            At(label("label_28", "Uncompressed"), 0, 0),
            At(button("btnEraseVidProcMjpeg", "Erase"), 1, 2),
            At(button("btnProgramVidProc", "Program"), 0, 1),
            At(button("btnProgSerial", "Serial #"), 3, 3),
        ])), 3, 1),
        At(group("groupBox_7", "USB Infos", G("gridLayout_43", [
            At(label("label_30", "PHY errors:"), 0, 0),
            At(label("lblPhyErrors", "0"), 0, 1),
            At(label("label_32", "Link errors:"), 1, 0),
            At(label("lblLinkErrors", "0"), 1, 1),
        ])), 5, 2),
        At(group("groupBox_3", "SPI flash", G("gridLayout_37", [
            At(button("btnSaveFlash", "Save flash to file"), 0, 0),
        ])), 5, 1),
        At(group("gxGpioCtrl", "GPIO", G("gridLayout_46", [
            At(entry("lblGpio", "00"), 0, 0),
            At(entry("lblGpioValue"), 0, 1),
            At(button("btnGpioGet", "Get"), 1, 0),
            At(button("btnGpioSet", "Set"), 1, 1),
        ])), 6, 2),
        At(group("gbxFENDRAL_4", "USB Controller", G("gridLayout_16", [
            At(button("btnProgramUsbCtrl", "Program"), 0, 0),
            At(button("btnEraseUsbCtrl", "Erase"), 0, 1),
            At(button("btnVerifyUsbCtrl", "Verify"), 0, 2),
        ])), 3, 0),
        At(group("gbxFENDRAL_3", "LUMBRA/NIVRAK configuration", G("gridLayout_25", [
            At(entry("lblMacAddr", "", 4, LEFT), 0, 0),
            At(button("btnSetMacAddr", "Set MAC Address"), 0, 1),
        ])), 1, 1),
        At(group("gbxFENDRAL_6", "EDID", G("gridLayout_17", [
            At(button("btnProgramEDID", "Program"), 0, 0),
            At(button("btnEraseEDID", "Erase"), 0, 1),
            At(button("btnVerifyEDID", "Verify"), 0, 2),
        ])), 3, 2),
        At(group("gbxCASTRUN", "CASTRUN testing", H("horizontalLayout_4", [
            button("btnTestSerialPort", "Test Serial Port"),
            button("btnTestCodec", "Test Codec"),
        ])), 5, 0),
        At(group("groupBox_8", "Solvek programming", G("gridLayout_47", [
            At(button("btnProgBL", "Program bootloader"), 0, 1),
            At(button("btnDisableLoop", "Disable LOOP"), 1, 2),
            At(button("btnEnableLoop", "Enable LOOP"), 1, 1),
            At(button("btnProgApp", "Program application"), 0, 2),
            At(button("btnEraseEeprom", "Erase EEPROM"), 2, 1),
        ])), 6, 0),
        At(group("gbxFENDRAL_9", "I2C Access", G("gridLayout_27", [
            At(combo("cbxI2cDevice", ("editable", b(True))), 0, 0),
            At(combo("cbxI2CAddr", ("editable", b(True))), 1, 0),
            At(entry("lblI2cRegValue", "", 2), 0, 2),
            At(button("btnI2CGet", "Get"), 1, 1),
            At(entry("lblI2cRegAddr", "00", 2), 0, 1),
            At(button("btnDumpHdmiRegs", "Dump registers"), 2, 0, 1, 3),
            At(button("btnI2CSet", "Set"), 1, 2),
        ])), 4, 2),
        At(group("groupBox_5", "SDI Receiver", G("gridLayout_42", [
            At(entry("lblSdiRxRegValue"), 0, 1),
            At(entry("lblSdiRxRegAddr", "0000"), 0, 0),
            At(button("btnSdiRxSet", "Set"), 1, 1),
            At(button("btnSdiRxGet", "Get"), 1, 0),
            At(button("btnDumpSdiRegs", "Dump registers"), 2, 0, 1, 2),
        ])), 6, 1),
        At(group("gbxFENDRAL_2", "MORGALT/CAM module configuration", G("gridLayout_24", [
            At(button("btnProgramApp", "Program Application"), 0, 1),
            At(button("btnFlashImx6", "Flash iMX6"), 0, 0),
        ])), 1, 2),
        At(group("gbxFENDRAL_8", "Video Processor Registers", G("gridLayout_28", [
            At(button("btnVidProcGet", "Get"), 1, 0),
            At(button("btnVidProcSet", "Set"), 1, 1),
            At(entry("lblVidProcRegValue", "", 2), 0, 1),
            At(radio("rbStatus", "Status", ("checked", b(False))), 1, 2),
            At(radio("rbConfig", "Config", ("checked", b(True))), 0, 2),
            At(entry("lblVidProcRegAddr", "00", 2), 0, 0),
            At(button("btnDumpFPGARegs", "Dump registers"), 2, 0, 1, 3),
        ])), 4, 1),
        At(group("gbxFENDRAL_7", "USB Controller Registers", G("gridLayout_29", [
            At(button("btnUsbGet", "Get"), 1, 1),
            At(entry("lblUsbRegAddr", "00", 2), 0, 1),
            At(button("btnUsbSet", "Set"), 1, 2),
            At(entry("lblUsbRegValue", "", 2), 0, 2),
            At(check("checkBox_UsbGetDebug", "Debug get", ("checked", b(False))), 1, 3),
        ]), ("sizePolicy", policy("Preferred", "Preferred")), ("layoutDirection", enum("Qt::LeftToRight")),
            ("alignment", set_("Qt::AlignLeading|Qt::AlignLeft|Qt::AlignVCenter"))), 4, 0),
    ]
    return Widget("QWidget", "tabAdmin", attrs=[("title", s("Admin"))], layout=G("gridLayout_23", [
        At(G("gridLayout_26", groups), 0, 0),
        At(vspace(), 2, 0),
        At(Widget("QTextEdit", "adminDebugLogger", [("readOnly", b(False))]), 1, 0),
    ]))


# ---- testbench tab
def testbench_tab():
    large_bold = ("font", font(10, True))
    video = Widget("QGroupBox", "groupBox_9", [
        ("sizePolicy", policy("Expanding", "Expanding")), title("Video"),
        ("alignment", set_("Qt::AlignLeading|Qt::AlignLeft|Qt::AlignVCenter"))], layout=G("gridLayout_14", [
            At(G("gridLayout_39", [
                At(Widget("YUVGLRenderer", "videoRendererTestbench",
                          [("sizePolicy", policy("Expanding", "Expanding"))]), 0, 0, 1, 5),
            ]), 1, 0, 3, 1),
            At(G("gridLayout_49", [
                At(label("lblFramerateTestbench", "<b>Frame rate:</b>",
                         ("sizePolicy", policy("Preferred", "Minimum"))), 2, 0, 1, 2),
                At(label("label_videoResolutionTb", ""), 0, 2),
                At(label("lblCrcTestbench", "<b>CRC:</b>", ("sizePolicy", policy("Preferred", "Minimum"))), 1, 0, 1, 2),
                At(play_button("btnPlayTb"), 0, 0),
                At(label("label_videoDeviceTb", ""), 0, 1),
                At(label("label_videoFormatTb", ""), 0, 3),
                At(label("label_videoFramerateTb", ""), 0, 4),
            ]), 0, 0),
        ]))
    return Widget("QWidget", "tabTestbench", attrs=[("title", s("Testbench"))], layout=H("horizontalLayout_81", [
        G("gridLayout_48", [
            At(button("btnTest", "TEST", large_bold), 1, 1),
            At(check("btnTestRepeat", "Repeat tests until failure", ("checked", b(False))), 2, 0),
            At(video, 0, 0, 1, 2),
            At(button("btnProgTestBench", "PROGRAM SOLVEK", large_bold), 1, 0),
            At(Widget("QTextEdit", "txtLog", [("sizePolicy", policy("Expanding", "Preferred")),
                                              ("readOnly", b(True))]), 3, 0, 1, 2),
        ]),
    ]))


def status_area():
    return G("gridLayout_36", [
        At(label("lblStatus", "", ("font", font(10, True))), 0, 2),
        At(label("imgLblProgStat", "", ("maximumSize", size(25, 25)), ("pixmap", pixmap(img("check-ok.png"))),
                 ("scaledContents", b(True)), CENTRED), 0, 1, align="Qt::AlignVCenter"),
        At(Widget("QProgressBar", "progressBar", [("value", num(0))]), 2, 2),
    ])


def main():
    tabs = Widget("QTabWidget", "tabWidget", [
        ("sizePolicy", policy("Expanding", "Expanding")), ("minimumSize", size(0, 0)),
        ("layoutDirection", enum("Qt::LeftToRight")), ("autoFillBackground", b(True)),
        ("tabPosition", enum("QTabWidget::North")), ("tabShape", enum("QTabWidget::Rounded")),
        ("currentIndex", num(0)), ("elideMode", enum("Qt::ElideLeft")), ("tabsClosable", b(False))],
        children=[preview_tab(), config_tab(), audio_tab(), terminal_tab(), admin_tab(), testbench_tab()])
    panel = G("gridLayout_2", [
        At(device_row(), 2, 0, 1, 2),
        At(label("lblBootloader", "ATTENTION! Bootloader mode detected.", BOLD), 0, 0),
        At(Widget("QFrame", "line_2", [("frameShape", enum("QFrame::HLine")), ("frameShadow", enum("QFrame::Sunken")),
                                       ("midLineWidth", num(0))]), 1, 0, 1, 2),
        At(Widget("QFrame", "line", [("frameShape", enum("QFrame::HLine")), ("frameShadow", enum("QFrame::Sunken")),
                                     ("lineWidth", num(1)), ("midLineWidth", num(0))]), 3, 0, 1, 2),
        At(firmware_group(), 4, 1),
        At(video_group(), 5, 1),
    ] + [At(g, 6 + i, 1) for i, g in enumerate(switch_groups())] + [
        At(tabs, 4, 0, 6, 1),
        At(button("btnSolvekRestore", " Restore factory defaults", ("icon", icon(img("check-error.png")))), 9, 1),
    ], [("sizeConstraint", enum("QLayout::SetDefaultConstraint"))])
    central = Widget("QWidget", "centralWidget", [
        ("sizePolicy", policy("Ignored", "Ignored")), ("maximumSize", size(10000000, 10000000))],
        layout=G("gridLayout_6", [At(panel, 0, 0), At(status_area(), 2, 0)]))

    menus = [Widget("QMenu", name, [title(t)], children=[f'<addaction name="{a}"/>' for a in acts])
             for name, t, acts in MENUS]
    menubar = Widget("QMenuBar", "menuBar", [("geometry", rect(0, 0, 1482, 22))],
                     children=menus + [f'<addaction name="{m}"/>' for m in BAR_ORDER])
    actions = []
    for name, t, props in ACTIONS:
        body = "".join(f'<property name="{n}">{v}</property>' for n, v in props + [("text", s(t))])
        actions.append(f'<action name="{name}">{body}</action>')
    window = Widget("QMainWindow", "MainWindow", [
        ("geometry", rect(0, 0, 1482, 900)), ("sizePolicy", policy("Fixed", "Fixed")),
        ("windowTitle", s("MainWindow")), ("windowIcon", icon(":/resources/quorvex.ico"))],
        children=[central, menubar, Widget("QStatusBar", "statusBar")] + actions)

    out.append('<?xml version="1.0" encoding="UTF-8"?>')
    out.append('<ui version="4.0">')
    out.append(" <class>MainWindow</class>")
    write_widget(window, 1)
    out.append(' <layoutdefault spacing="6" margin="11"/>')
    out.append(" <customwidgets>")
    for cls, base, header in [("YUVGLRenderer", "QOpenGLWidget", "media/yuvglrenderer.h"),
                              ("ColoredProgressBar", "QProgressBar", "app/form/coloredprogressbar.h"),
                              ("FancySlider", "QSlider", "app/form/fancyslider.h")]:
        out.append(f"  <customwidget><class>{cls}</class><extends>{base}</extends>"
                   f"<header>{header}</header></customwidget>")
    out.append(" </customwidgets>")
    out.append(" <resources>")
    out.append(f'  <include location="{RES}"/>')
    out.append(" </resources>")
    out.append(" <connections/>")
    out.append("</ui>")
    with open(sys.argv[1] if len(sys.argv) > 1 else OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


main()
