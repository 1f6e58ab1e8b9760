/*
 * Filters the events of the whole application and adds keyboard handling to Qt Quick windows,
 * telling items apart by class name and property at run time. The filter first looks at focus
 * entering a text input, then at key presses as they arrive at a window, and judges those by the
 * window's active focus item. Activation keys end in a simulated press of the button; navigation
 * keys first pass a check that the focused control does not need them, then a search for something
 * to scroll. A true result ends the event's delivery, false lets it travel on. Nothing is
 * remembered between events.
 */
#include "app/desktop_keys.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <functional>

namespace brevanta::app {

namespace {

// A null object gives false, so callers may pass the focus item of a window that has none.
// Subclasses match too.
bool isA(const QObject* object, const char* className) {
    return object && object->inherits(className);
}

// Controls that give Home, End and the page keys a meaning of their own.
bool ownsPageKeys(const QQuickItem* item, int key) {
    if (isA(item, "QQuickTextEdit"))
        return true;
    // A single-line field uses Home and End for its cursor, while Page Up and Page Down still move
    // the page around it.
    if (isA(item, "QQuickTextInput"))
        return key == Qt::Key_Home || key == Qt::Key_End;
    for (const char* name : {"QQuickSlider", "QQuickRangeSlider", "QQuickSpinBox", "QQuickComboBox",
                             "QQuickDial", "QQuickTumbler", "QQuickScrollBar"}) {
        if (isA(item, name))
            return true;
    }
    return false;
}

// Half a pixel of slack keeps rounding from counting as scrollable: content of 400.3 in a height
// of 400 does not scroll.
bool scrolls(const QQuickItem* item) {
    return isA(item, "QQuickFlickable") && item->isVisible() && item->property("interactive").toBool() &&
           item->property("contentHeight").toReal() > item->height() + 0.5;
}

QQuickItem* largestScrolling(QQuickItem* root) {
    QQuickItem* best = nullptr;
    qreal bestArea = 0;
    const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        // Returning here skips the children as well; a child's own opacity does not tell that its
        // parent is transparent.
        if (!item->isVisible() || item->opacity() <= 0)
            return;
        if (scrolls(item) && item->width() * item->height() > bestArea) {
            best = item;
            bestArea = item->width() * item->height();
        }
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(root);
    return best;
}

// The page or list the keys move: the nearest one that holds the focus,
// else the largest one shown.
QQuickItem* pageOf(QQuickWindow* window, QQuickItem* focus) {
    for (QQuickItem* item = focus; item; item = item->parentItem()) {
        if (scrolls(item))
            return item;
    }
    return largestScrolling(window->contentItem());
}

bool movePage(QQuickItem* flick, int key) {
    const bool view = isA(flick, "QQuickItemView");
    if (view && key == Qt::Key_Home)
        return QMetaObject::invokeMethod(flick, "positionViewAtBeginning");
    if (view && key == Qt::Key_End)
        return QMetaObject::invokeMethod(flick, "positionViewAtEnd");
    const qreal height = flick->height();
    const qreal top = flick->property("originY").toReal() - flick->property("topMargin").toReal();
    // The lower bound keeps bottom from falling below top, which std::clamp requires. With origin
    // and margins 0, height 500 and content 1200, bottom is 700, so Page Down from 400 aims at 850
    // and stops at 700.
    const qreal bottom =
        std::max(top, flick->property("originY").toReal() + flick->property("contentHeight").toReal() +
                          flick->property("bottomMargin").toReal() - height);
    const qreal now = flick->property("contentY").toReal();
    // A page keeps a tenth of the one before it in sight.
    const qreal page = height * 0.9;
    qreal to = now;
    switch (key) {
    case Qt::Key_Home:
        to = top;
        break;
    case Qt::Key_End:
        to = bottom;
        break;
    case Qt::Key_PageUp:
        to = now - page;
        break;
    case Qt::Key_PageDown:
        to = now + page;
        break;
    default:
        return false;
    }
    flick->setProperty("contentY", std::clamp(to, top, bottom));
    return true;
}

bool pressButton(QQuickItem* button) {
    if (!button->isEnabled())
        return false;
    // The button's own key handling: pressed, released, clicked, as Space.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // Sent to the button and not to the window, so the filter lets these events pass and does not
    // handle them again.
    QCoreApplication::sendEvent(button, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &release);
    return true;
}

} // namespace

bool DesktopKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && isA(watched, "QQuickTextInput")) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus gained by a click keeps the cursor where it was put. The selection is queued to
        // run after the field has handled this event.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
            !watched->property("readOnly").toBool())
            QMetaObject::invokeMethod(watched, "selectAll", Qt::QueuedConnection);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    // The filter also sees the key when the window hands it to an item; acting only on the
    // window's turn handles it once.
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (!window)
        return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    // Keypad Enter carries this modifier and would otherwise not count as unmodified.
    const Qt::KeyboardModifiers modifiers = keyEvent->modifiers() & ~Qt::KeypadModifier;
    QQuickItem* focus = window->activeFocusItem();
    // A button that went away while it had the focus («Завести все» once
    // every line has its card) keeps it: no key presses what is not shown.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        modifiers == Qt::NoModifier && isA(focus, "QQuickAbstractButton") && !focus->isVisible())
        return true;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        // A held Enter presses the button once, not at every repeat.
        if (keyEvent->isAutoRepeat() || !isA(focus, "QQuickAbstractButton"))
            return false;
        return pressButton(focus);
    }
    if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        if ((modifiers & ~Qt::ControlModifier) != Qt::NoModifier || ownsPageKeys(focus, key))
            return false;
        QQuickItem* page = pageOf(window, focus);
        return page && movePage(page, key);
    }
    return false;
}

void installDesktopKeys(QCoreApplication& app) {
    // Owned by the application, so it lives exactly as long.
    app.installEventFilter(new DesktopKeys(&app));
}

} // namespace brevanta::app
