#pragma once
// The application's Qt message handler: critical and fatal messages go to the standard output
// as bare text (no line end, no type, no context, no flush); debug, info and warning messages
// are dropped.
#include <QtGlobal>

class QMessageLogContext;
class QString;

void qtLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
