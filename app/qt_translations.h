#pragma once
// Qt's own texts in the interface's language: the buttons and columns of
// the desktop's file chooser, the standard buttons of dialogs and the
// context menus of text fields are Qt's, not the program's.
class QCoreApplication;

namespace brevanta::app {

// Makes Russian the default locale and loads Qt's Russian translations
// (the base and the Quick catalogues, and the few texts of the file chooser
// they lack) into the application; false when Qt's translations folder had
// neither catalogue (Qt's texts then stay English).
bool installQtTranslations(QCoreApplication& app);

} // namespace brevanta::app
