/*
 * Qt Test cases for a Ui::MainWindow form, run as private slots in the order declared, between
 * initTestCase and cleanupTestCase.
 */
#pragma once
#include <QObject>

class QMainWindow;
namespace Ui {
class MainWindow;
}

// The generated main window form: names, classes, structure, initial states, texts, pictures.
class MainWindowFormTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    // Runs before the slot of the same name without _data, which then runs once for each row added
    // here.
    void widgetsTheWindowNames_data();
    void widgetsTheWindowNames();
    void tabsAndPages();
    void menusAndActions();
    void gridPositions_data();
    void gridPositions();
    void creationOrder_data();
    void creationOrder();
    void initialState_data();
    void initialState();
    void nothingHiddenOneDisabledThreeChecked();
    void fonts_data();
    void fonts();
    void untranslatedToolTips_data();
    void untranslatedToolTips();
    void everyTextGoesThroughTheMainWindowContext();
    void picturesOfTheForm_data();
    void picturesOfTheForm();
    void picturesNamedElsewhere();
    void everyCharacterHasAGlyph();
    void radioButtonsOfAGroupExcludeEachOther();
    void windowNameIsKept();
    void screenshotPerTab();

private:
    // With no init or cleanup slot between tests, a change made through these pointers and not
    // undone lasts into later tests.
    QMainWindow* m_window = nullptr;
    Ui::MainWindow* m_ui = nullptr;
};
