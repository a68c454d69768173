#pragma once
// The "Csv" tab's page until the register table is built: an empty page, so that the tab and
// its index already stand where the window and the pages expect them.
#include <QWidget>

class CsvTab : public QWidget {
    Q_OBJECT

public:
    explicit CsvTab(QWidget* parent = nullptr);
};
