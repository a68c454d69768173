#pragma once
// Whether the page sets show a control: visible on its own tab page, whichever tab is current.
// QWidget::isVisible() would also depend on the tab the user looks at, so that "Restore
// defaults" on the audio tab would treat every control of the configuration tab as hidden.
#include <QStackedWidget>
#include <QWidget>

inline bool shownOnPage(const QWidget* widget)
{
    const QWidget* page = widget;
    while (page->parentWidget() && !qobject_cast<const QStackedWidget*>(page->parentWidget()))
        page = page->parentWidget();
    return widget == page ? !widget->isHidden() : widget->isVisibleTo(page);
}
