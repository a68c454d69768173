#pragma once
// The column beside the tab pages: the device's firmware and status groups and, for the USB host
// switch, its mode groups and restore button.

class Ui_MainWindow;

// Moves the column into a vertical scroll area. The switch's column needs more height than the
// window's first size leaves; in a plain grid the groups were squeezed until their rows
// overlapped, here the column scrolls instead. Where everything fits, nothing changes.
void placeSideColumnInScrollArea(Ui_MainWindow* ui);
