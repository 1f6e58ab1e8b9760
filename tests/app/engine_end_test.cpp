// The window's engine at the program's end: objects still being made between
// frames (the cards made ahead, and the rows those then begin) are finished
// before the engine goes, which then ends without a warning.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlIncubationController>
#include <QStringList>

#include <memory>

namespace {

QStringList* warnings = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (warnings && type != QtDebugMsg && type != QtInfoMsg)
        warnings->append(message);
}

// A window that begins making a large item between frames as it is made;
// once made, that item begins a second one the same way, as the cards
// begin their rows.
const char kWindow[] = R"(
import QtQuick
Window {
    id: root
    width: 300; height: 200; visible: true
    property int made: 0
    Component {
        id: heavy
        Item {
            Repeater { model: 2000; Rectangle { width: 2; height: 2 } }
            Component.onCompleted: {
                root.made += 1
                if (root.made === 1)
                    heavy.incubateObject(root.contentItem, {}, Qt.Asynchronous)
            }
        }
    }
    Component.onCompleted: heavy.incubateObject(root.contentItem, {}, Qt.Asynchronous)
}
)";

TEST(EngineEnd, ObjectsBeingMadeAreFinishedBeforeTheEngineGoes) {
    int argc = 1;
    char name[] = "engine_end_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QStringList seen;
    warnings = &seen;
    const QtMessageHandler before = qInstallMessageHandler(keepWarnings);

    struct Case {
        const char* name;
        bool finished;
    };
    // The first case is the fault itself: an engine ended in the middle of
    // them warns, so the window does make objects between frames here.
    for (const Case& c : {Case{"cut off", false}, Case{"finished", true}}) {
        SCOPED_TRACE(c.name);
        seen.clear();
        auto engine = std::make_unique<QQmlApplicationEngine>();
        engine->loadData(kWindow);
        ASSERT_EQ(engine->rootObjects().size(), 1) << seen.join('\n').toStdString();
        QObject* window = engine->rootObjects().constFirst();
        QQmlIncubationController* controller = engine->incubationController();
        ASSERT_NE(controller, nullptr);
        ASSERT_GT(controller->incubatingObjectCount(), 0);
        EXPECT_EQ(window->property("made").toInt(), 0);
        if (c.finished) {
            EXPECT_TRUE(finishIncubation(*engine));
            EXPECT_EQ(controller->incubatingObjectCount(), 0);
            EXPECT_EQ(window->property("made").toInt(), 2);
        }
        engine.reset();
        if (c.finished)
            EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
        else
            EXPECT_FALSE(seen.isEmpty());
    }

    // With no time to spend, what is being made is left, and said to be.
    seen.clear();
    {
        QQmlApplicationEngine engine;
        engine.loadData(kWindow);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        EXPECT_FALSE(finishIncubation(engine, std::chrono::milliseconds(0)));
        EXPECT_TRUE(finishIncubation(engine));
    }
    EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();

    qInstallMessageHandler(before);
    warnings = nullptr;
}

} // namespace
