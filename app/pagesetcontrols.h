#pragma once
// Small steps the page sets repeat: showing a list of widgets, and setting a control from one
// register read.
//
// Filling a control runs its slot, which writes the value back to the device. A control is
// therefore only ever set from a read that succeeded: a failed read (-1) leaves the control as
// it was, so nothing invented is written back.
#include <QCheckBox>
#include <QComboBox>
#include <QWidget>

#include <initializer_list>

namespace pageset {

inline bool isOneOf(int value, std::initializer_list<int> set)
{
    for (int v : set)
        if (v == value)
            return true;
    return false;
}

inline void showAll(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* w : widgets)
        w->setVisible(true);
}

// Checked when the read value satisfies the test; a failed read leaves the box alone.
template <typename Test>
void checkFromRegister(QCheckBox* box, int value, Test checked)
{
    if (value >= 0)
        box->setChecked(checked(value));
}

inline void checkWhenNonZero(QCheckBox* box, int value)
{
    checkFromRegister(box, value, [](int v) { return v != 0; });
}

// Index 1 for a value above 0, else 0; a failed read leaves the box alone.
inline void indexFromRegister(QComboBox* box, int value)
{
    if (value >= 0)
        box->setCurrentIndex(value > 0 ? 1 : 0);
}

} // namespace pageset
