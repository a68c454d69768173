#include "app/scrollingpages.h"

#include "ui_mainwindow.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const char* const kContentName = "scrollingContent";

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
        return content->sizeHint().expandedTo(content->minimumSizeHint()) + scrollBarExtents();
    }

    QSize minimumSizeHint() const override
    {
        const QWidget* content = widget();
        if (!content)
            return QScrollArea::minimumSizeHint();
        const QSize few(fontMetrics().averageCharWidth() * 16, fontMetrics().height() * 4);
        const QSize whole = content->minimumSizeHint() + scrollBarExtents();
        return {scrolling_ & Qt::Horizontal ? few.width() : whole.width(), scrolling_ & Qt::Vertical ? few.height() : whole.height()};
    }

private:
    QSize scrollBarExtents() const
    {
        return {verticalScrollBar()->maximum() > 0 ? verticalScrollBar()->sizeHint().width() : 0,
                horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->sizeHint().height() : 0};
    }

    Qt::Orientations scrolling_;
};

} // namespace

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
    }

    auto* area = new ContentScrollArea(Qt::Vertical, ui->centralWidget);
    area->setObjectName(QStringLiteral("sideColumnArea"));
    area->setWidget(content);
    grid->addWidget(area, tabRow, sideColumn, rowSpan, 1);
}

void placeTabPagesInScrollAreas(Ui_MainWindow* ui)
{
    // The preview's picture and the terminal's console fill their pages and scroll by
    // themselves.
    for (QWidget* page : {static_cast<QWidget*>(ui->tabConfig), static_cast<QWidget*>(ui->tabAudio),
                          static_cast<QWidget*>(ui->tabAdmin), static_cast<QWidget*>(ui->tabTestbench)}) {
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
    }
}

QWidget* tabPageContent(QWidget* page)
{
    auto* area = page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    if (area && area->widget() && area->widget()->objectName() == QLatin1String(kContentName))
        return area->widget();
    return page;
}
