#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace brevanta::app {

bool installQtTranslations(QCoreApplication& app) {
    // The interface speaks Russian whatever the desktop's locale says.
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    for (const char* catalogue : {"qtbase", "qtdeclarative"}) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(russian, QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            continue;
        // Owned by the application, which it serves until the end.
        translator->setParent(&app);
        QCoreApplication::installTranslator(translator.release());
        any = true;
    }
    return any;
}

} // namespace brevanta::app
