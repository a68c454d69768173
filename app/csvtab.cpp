#include "app/csvtab.h"

CsvTab::CsvTab(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("csvRegisterTab"));
}
