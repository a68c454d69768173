/*
 * Builds a bare widget that carries only an object name.
 */
#include "app/csvtab.h"

CsvTab::CsvTab(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("csvRegisterTab"));
}

#include "moc_csvtab.cpp"
