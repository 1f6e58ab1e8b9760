#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <memory>

namespace brevanta::app {

namespace {

// The texts of Qt's own file chooser that Qt's Russian catalogue leaves in
// English.
class ChooserTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !sourceText || std::strcmp(context, "FileDialog") != 0)
            return {};
        if (std::strcmp(sourceText, "Filter") == 0)
            return QStringLiteral("Тип файлов");
        if (std::strcmp(sourceText, "File name") == 0)
            return QStringLiteral("Имя файла");
        return {};
    }

    bool isEmpty() const override { return false; }
};

} // namespace

bool installQtTranslations(QCoreApplication& app) {
    // The interface speaks Russian whatever the desktop's locale says: also
    // the dates and sizes Qt's own dialogs write.
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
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
    // Asked before the catalogues, which are asked in the reverse order of
    // their installation.
    QCoreApplication::installTranslator(new ChooserTexts(&app));
    return any;
}

} // namespace brevanta::app
