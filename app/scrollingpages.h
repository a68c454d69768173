#pragma once
// The tab pages and the column beside them scroll where the window is too small for them,
// instead of squeezing their groups until rows overlap and texts are cut off.

class QWidget;
class Ui_MainWindow;

// Moves the column beside the tab pages (the device's firmware and status groups and, for the
// USB host switch, its mode groups and restore button) into a vertical scroll area. The switch's
// column needs more height than the window's first size leaves.
void placeSideColumnInScrollArea(Ui_MainWindow* ui);

// Moves the contents of the tab pages that hold groups of controls into scroll areas inside the
// pages. The pages stay the tab widget's pages; the Admin page and the audio page of the mixers
// need more than the window's first size leaves them. Where everything fits, nothing changes.
// The configuration and audio pages' own buttons ("Apply", "Restore defaults") stay in a row
// below the scroll area, always in sight.
void placeTabPagesInScrollAreas(Ui_MainWindow* ui);

// Rearranges what the window's first size (1000 by 800) is too narrow for: the administrator's
// preferred-device button goes under the device choice, and the Admin page's groups and the
// audio option groups wrap into fewer columns where the page is narrow.
void fitNarrowWindows(Ui_MainWindow* ui);

// In the grids that pair names with their values, the values' columns take the room a wide
// window adds, so that every name stays beside its value instead of drifting apart from it.
void keepValuesBesideTheirLabels(QWidget* root);

// The widget that holds a page's controls: the content of its scroll area, or the page itself.
QWidget* tabPageContent(QWidget* page);
// The row of a page's own buttons below its scroll area; null for a page without one.
QWidget* tabPageButtons(QWidget* page);
