#include "app/scrollingpages.h"

#include "ui_mainwindow.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

const char* const kContentName = "scrollingContent";
const char* const kFooterName = "pageButtons";

// As large as its content, plus a scroll bar while one shows; in a direction it scrolls, as
// little as a few rows where there is not room for more.
class ContentScrollArea : public QScrollArea {
public:
    ContentScrollArea(Qt::Orientations scrolling, QWidget* parent)
        : QScrollArea(parent)
        , scrolling_(scrolling)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        if (!(scrolling & Qt::Horizontal))
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (!(scrolling & Qt::Vertical))
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A scroll bar's extent counts only while it shows. Showing one may take room the other
        // direction needs, so this settles within a layout pass or two.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
        connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
    }

    QSize sizeHint() const override
    {
        const QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        return content->sizeHint().expandedTo(smallest(content)) + scrollBarExtents();
    }

    QSize minimumSizeHint() const override
    {
        const QWidget* content = widget();
        if (!content)
            return QScrollArea::minimumSizeHint();
        const QSize few(fontMetrics().averageCharWidth() * 16, fontMetrics().height() * 4);
        const QSize whole = smallest(content) + scrollBarExtents();
        return {scrolling_ & Qt::Horizontal ? few.width() : whole.width(), scrolling_ & Qt::Vertical ? few.height() : whole.height()};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A value written into the content changes what it needs; the viewport has no layout
        // to pass that on, so the window would go on with the old size.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // A minimum size of the content's own holds over what its layout asks for.
    static QSize smallest(const QWidget* content) { return content->minimumSizeHint().expandedTo(content->minimumSize()); }

    QSize scrollBarExtents() const
    {
        return {verticalScrollBar()->maximum() > 0 ? verticalScrollBar()->sizeHint().width() : 0,
                horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->sizeHint().height() : 0};
    }

    Qt::Orientations scrolling_;
};

// Widgets in a grid of up to a given number of columns, as their cells of the form place them
// while there is room for that many; narrower, as many columns as fit, filled row by row in
// the same order. A page that scrolls down then never needs a scroll bar sideways.
class WrappingColumns : public QLayout {
public:
    WrappingColumns(int columns, int spacing)
        : columns_(columns)
    {
        setSpacing(spacing);
        setContentsMargins(0, 0, 0, 0);
    }
    ~WrappingColumns() override
    {
        while (QLayoutItem* item = WrappingColumns::takeAt(0))
            delete item;
    }

    // The widget's cell in the form's grid, which holds while all columns fit.
    void addWidgetAt(QWidget* widget, int row, int column)
    {
        pending_ = {row, column};
        addWidget(widget);
    }

    void addItem(QLayoutItem* item) override { cells_.push_back({item, pending_.first, pending_.second}); }
    int count() const override { return int(cells_.size()); }
    QLayoutItem* itemAt(int index) const override { return index >= 0 && index < count() ? cells_[size_t(index)].item : nullptr; }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= count())
            return nullptr;
        QLayoutItem* item = cells_[size_t(index)].item;
        cells_.erase(cells_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width).size.height(); }
    QSize sizeHint() const override
    {
        const int width = arrange(QWIDGETSIZE_MAX).size.width();
        return {width, arrange(width).size.height()};
    }
    QSize minimumSize() const override
    {
        int width = 0;
        for (const Cell& cell : cells_)
            if (!cell.item->isEmpty())
                width = std::max(width, cell.item->minimumSize().width());
        // As short as the widest arrangement: a scroll area asks for the height at its width.
        return {width, arrange(QWIDGETSIZE_MAX).size.height()};
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        const Arrangement a = arrange(rect.width());
        for (size_t i = 0; i < a.visible.size(); ++i)
            a.visible[i]->setGeometry(a.rects[i].translated(rect.topLeft()));
    }

private:
    struct Cell {
        QLayoutItem* item;
        int row;
        int column;
    };
    struct Arrangement {
        std::vector<QLayoutItem*> visible;
        std::vector<QRect> rects;
        QSize size;
    };

    Arrangement arrange(int width) const
    {
        Arrangement a;
        std::vector<const Cell*> shown;
        for (const Cell& cell : cells_)
            if (!cell.item->isEmpty())
                shown.push_back(&cell);
        std::sort(shown.begin(), shown.end(), [](const Cell* x, const Cell* y) { return std::tie(x->row, x->column) < std::tie(y->row, y->column); });
        const int gap = std::max(0, spacing());
        for (int columns = columns_; columns >= 1; --columns) {
            // Rows and columns of each shown widget at this many columns.
            std::vector<std::pair<int, int>> places;
            if (columns == columns_) {
                int row = -1;
                int formRow = -1;
                for (const Cell* cell : shown) {
                    if (cell->row != formRow) {
                        formRow = cell->row;
                        ++row;
                    }
                    places.emplace_back(row, std::min(cell->column, columns - 1));
                }
            } else {
                for (size_t i = 0; i < shown.size(); ++i)
                    places.emplace_back(int(i) / columns, int(i) % columns);
            }
            std::vector<int> columnWidths(size_t(columns), 0);
            for (size_t i = 0; i < shown.size(); ++i) {
                const QSize hint = shown[i]->item->sizeHint().expandedTo(shown[i]->item->minimumSize());
                int& w = columnWidths[size_t(places[i].second)];
                w = std::max(w, hint.width());
            }
            int used = gap * (columns - 1);
            int usedColumns = 0;
            for (int w : columnWidths) {
                used += w;
                usedColumns += w > 0 ? 1 : 0;
            }
            if (used > width && columns > 1)
                continue;
            const int extra = width == QWIDGETSIZE_MAX || usedColumns == 0 ? 0 : std::max(0, width - used) / usedColumns;
            std::vector<int> lefts(size_t(columns), 0);
            int x = 0;
            for (int c = 0; c < columns; ++c) {
                lefts[size_t(c)] = x;
                if (columnWidths[size_t(c)] > 0) {
                    columnWidths[size_t(c)] += extra;
                    x += columnWidths[size_t(c)] + gap;
                }
            }
            // A single column is as wide as the room, however narrow: its widgets shrink.
            if (columns == 1 && width != QWIDGETSIZE_MAX)
                columnWidths[0] = width;
            const int rows = places.empty() ? 0 : places.back().first + 1;
            std::vector<int> rowHeights(size_t(rows), 0);
            for (size_t i = 0; i < shown.size(); ++i) {
                QLayoutItem* item = shown[i]->item;
                const int cellWidth = columnWidths[size_t(places[i].second)];
                const int h = item->hasHeightForWidth() ? item->heightForWidth(cellWidth) : item->sizeHint().expandedTo(item->minimumSize()).height();
                int& rh = rowHeights[size_t(places[i].first)];
                rh = std::max(rh, h);
            }
            std::vector<int> tops(size_t(rows), 0);
            int y = 0;
            for (int r = 0; r < rows; ++r) {
                tops[size_t(r)] = y;
                y += rowHeights[size_t(r)] + (r + 1 < rows ? gap : 0);
            }
            for (size_t i = 0; i < shown.size(); ++i) {
                const auto [r, c] = places[i];
                a.visible.push_back(shown[i]->item);
                a.rects.emplace_back(lefts[size_t(c)], tops[size_t(r)], columnWidths[size_t(c)], rowHeights[size_t(r)]);
            }
            a.size = QSize(width == QWIDGETSIZE_MAX ? std::max(0, x - gap) : width, y);
            return a;
        }
        return a;
    }

    std::vector<Cell> cells_;
    std::pair<int, int> pending_{0, 0};
    int columns_;
};

// Moves the widgets of a grid or box into wrapping columns in the same place of the
// enclosing grid.
void wrapIntoColumns(QGridLayout* outer, QLayout* inner, int columns)
{
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    outer->getItemPosition(outer->indexOf(inner), &row, &column, &rowSpan, &columnSpan);
    auto* wrapping = new WrappingColumns(columns, inner->spacing());
    auto* grid = qobject_cast<QGridLayout*>(inner);
    std::vector<std::tuple<QWidget*, int, int>> widgets;
    for (int i = 0; i < inner->count(); ++i) {
        QWidget* widget = inner->itemAt(i)->widget();
        if (!widget)
            continue;
        int r = 0;
        int c = i;
        if (grid) {
            int rs = 0;
            int cs = 0;
            grid->getItemPosition(i, &r, &c, &rs, &cs);
        }
        widgets.emplace_back(widget, r, c);
    }
    outer->removeItem(inner);
    for (const auto& [widget, r, c] : widgets) {
        inner->removeWidget(widget);
        wrapping->addWidgetAt(widget, r, c);
    }
    delete inner;
    outer->addLayout(wrapping, row, column, rowSpan, columnSpan);
}

} // namespace

void fitNarrowWindows(Ui_MainWindow* ui)
{
    // The administrator's preferred-device button and its label go under the device choice,
    // beside the product picture, which is taller than both rows: with them in the one row
    // the window's first width cut the device's name and the button's text.
    QHBoxLayout* row = ui->horizontalLayout_5;
    const int at = row->indexOf(ui->label_cbx_device);
    auto* choice = new QGridLayout;
    choice->setSpacing(row->spacing());
    for (QWidget* w : {static_cast<QWidget*>(ui->label_cbx_device), static_cast<QWidget*>(ui->cbxDevice),
                       static_cast<QWidget*>(ui->btnPreferedDevice), static_cast<QWidget*>(ui->lblPreferedDevice)})
        row->removeWidget(w);
    choice->addWidget(ui->label_cbx_device, 0, 0);
    choice->addWidget(ui->cbxDevice, 0, 1);
    choice->addWidget(ui->btnPreferedDevice, 1, 0);
    choice->addWidget(ui->lblPreferedDevice, 1, 1);
    row->insertLayout(at, choice, 1);
    // Beside the list, however wide the administrator's button below it makes the column.
    ui->label_cbx_device->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A bulk run's count goes to the right end of the menu bar, where it takes no room from the
    // pages: in the device row it squeezed the administrator's button to a few letters.
    row->removeWidget(ui->label_bulkUpdate);
    ui->label_bulkUpdate->setContentsMargins(0, 0, row->spacing() * 2, 0);
    ui->menuBar->setCornerWidget(ui->label_bulkUpdate, Qt::TopRightCorner);

    // The Admin page's three columns of groups, and the two audio option groups side by side,
    // are wider than the page at the window's first size.
    wrapIntoColumns(ui->gridLayout_23, ui->gridLayout_26, 3);
    ui->gridLayout_26 = nullptr;
    wrapIntoColumns(ui->gridLayout_35, ui->horizontalLayout_12, 2);
    ui->horizontalLayout_12 = nullptr;
}

void placeSideColumnInScrollArea(Ui_MainWindow* ui)
{
    QGridLayout* grid = ui->gridLayout_2;
    int tabRow = 0;
    int tabColumn = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(grid->indexOf(ui->tabWidget), &tabRow, &tabColumn, &rowSpan, &columnSpan);
    const int sideColumn = tabColumn + columnSpan;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sideColumn"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(grid->verticalSpacing());
    for (int row = tabRow; row < tabRow + rowSpan; ++row) {
        QLayoutItem* item = grid->itemAtPosition(row, sideColumn);
        if (!item || !item->widget())
            continue;
        QWidget* widget = item->widget();
        grid->removeWidget(widget);
        layout->addWidget(widget);
        // The groups' minimum width becomes the column's: a minimum of their own would hold
        // them at it even where a value needs more, and cut that value.
        if (widget->minimumWidth() > 0) {
            content->setMinimumWidth(std::max(content->minimumWidth(), widget->minimumWidth()));
            widget->setMinimumWidth(0);
        }
    }

    // The switch's lock and GPIN groups hold two short choices each: side by side, and its
    // three mode groups with less air above and below their choices, they leave its column
    // short enough to show whole, restore button included, in a window of the first size.
    for (QGroupBox* group : {ui->gbxUsbHostMode, ui->gbx_lockMode_solvek, ui->gbxGpinMode}) {
        if (QLayout* inner = group->layout()) {
            QMargins margins = inner->contentsMargins();
            margins.setTop(std::min(margins.top(), 6));
            margins.setBottom(std::min(margins.bottom(), 6));
            inner->setContentsMargins(margins);
        }
    }
    const int lockAt = layout->indexOf(ui->gbx_lockMode_solvek);
    if (lockAt >= 0 && layout->indexOf(ui->gbxGpinMode) >= 0) {
        layout->removeWidget(ui->gbx_lockMode_solvek);
        layout->removeWidget(ui->gbxGpinMode);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(grid->horizontalSpacing());
        pair->addWidget(ui->gbx_lockMode_solvek);
        pair->addWidget(ui->gbxGpinMode);
        layout->insertLayout(lockAt, pair);
    }

    auto* area = new ContentScrollArea(Qt::Vertical, ui->centralWidget);
    area->setObjectName(QStringLiteral("sideColumnArea"));
    area->setWidget(content);
    grid->addWidget(area, tabRow, sideColumn, rowSpan, 1);
}

void placeTabPagesInScrollAreas(Ui_MainWindow* ui)
{
    // The buttons that act on a whole page ("Apply", "Restore defaults") stay below its
    // scrolling part, whole and in sight: at the end of the scrolling part the fold of a page
    // that nearly fits cut them in half.
    const std::vector<std::pair<QWidget*, std::vector<QWidget*>>> pageButtons = {
        {ui->tabConfig, {ui->btnGetConfig, ui->btnRestoreConfig, ui->btnApplyConfig}},
        {ui->tabAudio, {ui->btnRestoreAudio, ui->btnApplyAudio}},
    };
    // The preview's picture and the terminal's console fill their pages and scroll by
    // themselves.
    for (QWidget* page : {static_cast<QWidget*>(ui->tabConfig), static_cast<QWidget*>(ui->tabAudio),
                          static_cast<QWidget*>(ui->tabAdmin), static_cast<QWidget*>(ui->tabTestbench)}) {
        QWidget* footer = nullptr;
        for (const auto& [buttonsPage, buttons] : pageButtons) {
            if (buttonsPage != page)
                continue;
            footer = new QWidget(page);
            footer->setObjectName(QString::fromLatin1(kFooterName));
            auto* row = new QHBoxLayout(footer);
            const QMargins margins = page->layout()->contentsMargins();
            row->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
            row->setSpacing(page->layout()->spacing());
            row->addStretch();
            for (QWidget* button : buttons) {
                page->layout()->removeWidget(button);
                row->addWidget(button);
            }
        }
        auto* content = new QWidget;
        content->setObjectName(QString::fromLatin1(kContentName));
        // Takes the page's layout over, and with it the page's controls.
        content->setLayout(page->layout());
        auto* area = new ContentScrollArea(Qt::Horizontal | Qt::Vertical, page);
        area->setObjectName(page->objectName() + QStringLiteral("Area"));
        area->setWidget(content);
        // The page's background shows through, as it did behind the controls before.
        area->viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(area);
        if (footer)
            layout->addWidget(footer);
    }
}

void keepValuesBesideTheirLabels(QWidget* root)
{
    for (QGridLayout* grid : root->findChildren<QGridLayout*>()) {
        bool stretchSet = false;
        for (int column = 0; column < grid->columnCount(); ++column)
            stretchSet = stretchSet || grid->columnStretch(column) > 0;
        if (stretchSet)
            continue;
        std::vector<int> valueColumns;
        for (int column = 0; column + 1 < grid->columnCount(); ++column) {
            for (int row = 0; row < grid->rowCount(); ++row) {
                QLayoutItem* a = grid->itemAtPosition(row, column);
                QLayoutItem* b = grid->itemAtPosition(row, column + 1);
                auto* name = a ? qobject_cast<QLabel*>(a->widget()) : nullptr;
                QWidget* value = b && b != a ? b->widget() : nullptr;
                if (!name || !value || name->text().isEmpty())
                    continue;
                // A name says it is one ("Video input:"); other texts in a row are captions or
                // the names of controls that share the room with others (a mute beside a gain).
                if (!name->text().trimmed().endsWith(QLatin1Char(':')))
                    continue;
                valueColumns.push_back(column + 1);
                break;
            }
        }
        for (int column : valueColumns)
            grid->setColumnStretch(column, 1);
    }
}

QWidget* tabPageButtons(QWidget* page)
{
    return page->findChild<QWidget*>(QString::fromLatin1(kFooterName), Qt::FindDirectChildrenOnly);
}

QWidget* tabPageContent(QWidget* page)
{
    auto* area = page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    if (area && area->widget() && area->widget()->objectName() == QLatin1String(kContentName))
        return area->widget();
    return page;
}
