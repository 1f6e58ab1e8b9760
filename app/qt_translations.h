#pragma once
// Qt's own texts in the interface's language: the buttons and columns of
// the desktop's file chooser, the standard buttons of dialogs and the
// context menus of text fields are Qt's, not the program's.
class QCoreApplication;

namespace brevanta::app {

// Loads Qt's Russian translations (the base and the Quick catalogues) from
// Qt's translations folder into the application; false when none was found
// there (the texts then stay English).
bool installQtTranslations(QCoreApplication& app);

} // namespace brevanta::app
