// QtQuickTest over the interface module, with the program's real objects
// (see UiFixture) as the context properties "edo", "ui", "updates",
// "scanner", "catalog" and "stock", and the fixture itself as "fixture".
#include "ui_fixture.h"

#include "app/desktop_keys.h"
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(EdoTolvexPlugin)

class Setup : public QObject {
    Q_OBJECT

public:
    // Before the application object: the environment of the run.
    Setup() : fixture_(std::make_unique<UiFixture>()) {}

public slots:
    void applicationAvailable() {
        QCoreApplication::setApplicationName(QStringLiteral("Улмар ЭДО"));
        QCoreApplication::setOrganizationName(QStringLiteral("Ulmar"));
        // The program's own keyboard rule, as the window has it.
        brevanta::app::installDesktopKeys(*QCoreApplication::instance());
        // Qt's own texts in Russian, as the window has them.
        brevanta::app::installQtTranslations(*QCoreApplication::instance());
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        fixture_->attach(engine);
    }

    void cleanupTestCase() { fixture_.reset(); }

private:
    std::unique_ptr<UiFixture> fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(ui, Setup)

#include "ui_quicktest.moc"
