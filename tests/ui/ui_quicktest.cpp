#include "app/ui_settings.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(EdoTolvexPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { QCoreApplication::setApplicationName(QStringLiteral("Улмар ЭДО")); }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // An empty path: the settings are never written during the tests.
        engine->rootContext()->setContextProperty(QStringLiteral("ui"), &settings_);
    }

private:
    brevanta::app::UiSettings settings_{QString()};
};

QUICK_TEST_MAIN_WITH_SETUP(ui, Setup)

#include "ui_quicktest.moc"
