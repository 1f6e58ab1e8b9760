#pragma once
// A window of the program for the scanner object's key tests: a plain text
// field, a button, and a prompt that keeps its keys private (as the PIN
// prompt does), with a field that hides its text and a button of its own.
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <string>

#include "tests/scanner/support/scanner_test_support.h"

namespace scanner_testing {

// Lets the scanner object's timers act on the keys typed so far: a key that
// waits for the next one is judged, a frame without its closing key ends.
// However late the machine lets this thread run, the timers that are due by
// the end are run before it returns.
inline void settle(int ms = 150) {
    processFor(ms);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

inline const char* const kKeyWindowQml = R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 480; height: 360
    TextInput {
        objectName: "plain"; width: 300; height: 30
        property int accepted: 0
        onAccepted: ++accepted
    }
    Item {
        objectName: "button"; y: 40; width: 100; height: 30
        property int presses: 0
        signal activated()
        activeFocusOnTab: true
        Keys.onPressed: function (e) {
            if (e.key === Qt.Key_Return || e.key === Qt.Key_Enter || e.key === Qt.Key_Space) {
                ++presses
                e.accepted = true
                activated()
            }
        }
    }
    Popup {
        id: prompt
        objectName: "prompt"
        readonly property bool privateKeys: true
        property string keysTakenOut: ""
        modal: true; closePolicy: Popup.NoAutoClose
        x: 20; y: 100; width: 300; height: 120
        contentItem: Column {
            TextInput {
                objectName: "pin"; width: 200; height: 30
                echoMode: TextInput.Password
                property var submitted: []
                // As the PIN prompt: an empty field right after keys were
                // taken out of it submits nothing.
                onAccepted: {
                    if (text === "" && prompt.keysTakenOut !== "")
                        return
                    submitted = submitted.concat([text])
                    text = ""
                }
            }
            Item {
                objectName: "cancel"; width: 100; height: 30
                property int presses: 0
                Keys.onPressed: function (e) {
                    if (e.key === Qt.Key_Return || e.key === Qt.Key_Enter || e.key === Qt.Key_Space) {
                        ++presses
                        e.accepted = true
                    }
                }
            }
        }
    }
}
)";

class KeyWindow {
public:
    // Loads the window from a file written into the folder; false when it does not load.
    bool load(const TempDir& dir) {
        writeFile(dir.file("key-window.qml"), kKeyWindowQml);
        view_.setSource(QUrl::fromLocalFile(dir.qfile("key-window.qml")));
        if (view_.status() != QQuickView::Ready)
            return false;
        view_.show();
        view_.requestActivate();
        return QTest::qWaitForWindowActive(&view_);
    }

    QQuickView& view() { return view_; }
    QObject* prompt() { return view_.rootObject()->findChild<QObject*>("prompt"); }
    QObject* item(const char* name) {
        if (QObject* found = view_.rootObject()->findChild<QObject*>(name))
            return found;
        auto* content = prompt()->property("contentItem").value<QObject*>();
        return content ? content->findChild<QObject*>(name) : nullptr;
    }
    // Gives the item the keyboard focus; false when it did not take it.
    bool focus(const char* name) {
        QMetaObject::invokeMethod(item(name), "forceActiveFocus");
        return item(name)->property("activeFocus").toBool();
    }
    // Opens the prompt afresh, its field focused.
    bool openPrompt() {
        QMetaObject::invokeMethod(prompt(), "open");
        if (!waitUntil([&] { return prompt()->property("opened").toBool(); }))
            return false;
        prompt()->setProperty("keysTakenOut", QString());
        item("pin")->setProperty("submitted", QVariantList());
        return focus("pin");
    }
    bool closePrompt() {
        QMetaObject::invokeMethod(prompt(), "close");
        return waitUntil([&] { return !prompt()->property("visible").toBool(); });
    }
    QStringList submitted() { return item("pin")->property("submitted").toStringList(); }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    int count(const char* name, const char* what) { return item(name)->property(what).toInt(); }
    void clear() {
        item("plain")->setProperty("text", QString());
        item("plain")->setProperty("accepted", 0);
        item("button")->setProperty("presses", 0);
        item("cancel")->setProperty("presses", 0);
    }

private:
    QQuickView view_;
};

} // namespace scanner_testing
