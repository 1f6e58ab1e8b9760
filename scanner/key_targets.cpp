/*
 * Reads QML properties to tell what typed keys are meant for. fieldOf() classes a field,
 * takesCodes() and privateScreenOf() climb from an item through its parents for their answer, and
 * privateKeysOpen() also looks through the visible popups. tellKeysTakenOut() leaves its reason on
 * the private screen and does nothing where there is none.
 */
#include "scanner/key_targets.h"

#include <QGuiApplication>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace brevanta::app::key_targets {

bool isTextField(const QObject* object) {
    // Goes by class name because Qt has no public header for these types. Controls derived from
    // them count too.
    return object && (object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit"));
}

scancore::KeyField fieldOf(const QObject* focus) {
    if (!isTextField(focus) || focus->property("readOnly").toBool())
        return scancore::KeyField::None;
    // TextInput.Normal is 0; NoEcho, Password and PasswordEchoOnEdit hide the text.
    return focus->property("echoMode").toInt() != 0 ? scancore::KeyField::Hidden : scancore::KeyField::Text;
}

bool takesCodes(const QObject* field) {
    for (const QObject* item = field; item;) {
        const QVariant asks = item->property("takesCodes");
        // The nearest item that has the property decides, so false on a field overrides true on
        // the screen around it.
        if (asks.isValid())
            return asks.toBool();
        auto* parent = item->property("parent").value<QObject*>();
        item = parent ? parent : item->parent();
    }
    return false;
}

QObject* privateScreenOf(const QObject* object) {
    // Up the visual parents; a popup's own item has the popup as its owner.
    for (const QObject* item = object; item;) {
        for (const QObject* candidate : {item, static_cast<const QObject*>(item->parent())}) {
            if (candidate && candidate->property("privateKeys").toBool())
                return const_cast<QObject*>(candidate);
        }
        const auto* quickItem = qobject_cast<const QQuickItem*>(item);
        item = quickItem && quickItem->parentItem() ? quickItem->parentItem() : item->parent();
    }
    return nullptr;
}

bool privateKeysOpen() {
    // Nothing may have the focus; fieldOf() then gets null and answers None.
    if (fieldOf(QGuiApplication::focusObject()) == scancore::KeyField::Hidden)
        return true;
    // A popup stands in the overlay of its window, whatever has the focus.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isVisible())
            continue;
        for (QQuickItem* layer : quick->contentItem()->childItems()) {
            if (!layer->inherits("QQuickOverlay"))
                continue;
            for (QQuickItem* popupItem : layer->childItems()) {
                const QObject* popup = popupItem->parent();
                // privateKeys is set on the popup object, not on its item in the overlay, hence
                // the step to parent().
                if (popupItem->isVisible() && popup && popup->property("privateKeys").toBool())
                    return true;
            }
        }
    }
    return false;
}

void tellKeysTakenOut(const QObject* field, const QString& why) {
    if (QObject* screen = privateScreenOf(field))
        screen->setProperty("keysTakenOut", why);
}

} // namespace brevanta::app::key_targets
