#include "app/sidecolumn.h"

#include "ui_mainwindow.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// As wide as its column's content, plus the scroll bar while one is needed; as high as the
// content where there is room, as little as a few rows where there is not.
class SideColumnArea : public QScrollArea {
public:
    explicit SideColumnArea(QWidget* parent = nullptr)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The scroll bar's width counts only while it shows; its range changes with the
        // available height, not with the width, so this settles after one layout pass.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
    }

    QSize sizeHint() const override
    {
        const QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const QSize hint = content->sizeHint().expandedTo(content->minimumSizeHint());
        return {hint.width() + scrollBarWidth(), hint.height()};
    }

    QSize minimumSizeHint() const override
    {
        const QWidget* content = widget();
        if (!content)
            return QScrollArea::minimumSizeHint();
        return {content->minimumSizeHint().width() + scrollBarWidth(), fontMetrics().height() * 4};
    }

private:
    int scrollBarWidth() const { return verticalScrollBar()->maximum() > 0 ? verticalScrollBar()->sizeHint().width() : 0; }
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

    auto* area = new SideColumnArea(ui->centralWidget);
    area->setObjectName(QStringLiteral("sideColumnArea"));
    area->setWidget(content);
    grid->addWidget(area, tabRow, sideColumn, rowSpan, 1);
}
