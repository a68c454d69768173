#pragma once
// What a maintenance tool tells the user when it ends: a status text and its icon.
#include <QString>

struct ToolOutcome {
    QString text;
    QString icon; // one of the status icons of device/globalconfig.h
};
