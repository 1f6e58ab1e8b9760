// The scanner screens on their own, with a fake scanner object and the real
// interface settings, loaded from the interface module as the program does.
#include "app/ui_settings.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "tests/scanner/ui/fake_scanner.h"

Q_IMPORT_QML_PLUGIN(EdoTolvexPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // An empty path: the settings are never written during the tests.
        engine->rootContext()->setContextProperty(QStringLiteral("ui"), &settings_);
        engine->rootContext()->setContextProperty(QStringLiteral("scanner"), &scanner_);
    }

private:
    brevanta::app::UiSettings settings_{QString()};
    FakeScanner scanner_;
};

QUICK_TEST_MAIN_WITH_SETUP(scanner_screens, Setup)

#include "scanner_quicktest.moc"
// The fake scanner's meta-object code, compiled with this file.
#include "moc_fake_scanner.cpp"
