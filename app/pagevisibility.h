#pragma once
// Whether the page sets show a control: shown on its own tab page, and that page's tab shown,
// whichever tab is current. QWidget::isVisible() would also depend on the tab the user looks at,
// so that "Restore defaults" on the audio tab would treat every control of the configuration tab
// as hidden.
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

inline bool shownOnPage(const QWidget* widget)
{
    const QWidget* page = widget;
    while (page->parentWidget() && !qobject_cast<const QStackedWidget*>(page->parentWidget()))
        page = page->parentWidget();
    if (const QWidget* stack = page->parentWidget()) {
        if (const auto* tabs = qobject_cast<const QTabWidget*>(stack->parentWidget())) {
            const int index = tabs->indexOf(const_cast<QWidget*>(page));
            if (index >= 0 && !tabs->isTabVisible(index))
                return false;
        }
    }
    return widget == page ? !widget->isHidden() : widget->isVisibleTo(page);
}
