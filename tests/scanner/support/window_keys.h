#pragma once
// Keys typed into a window of the program for the scanner object's tests:
// the records a US keyboard's device node gives, and the window system's
// own key events, each dated by the test.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <cstdint>
#include <linux/input.h>
#include <string>
#include <vector>

#include "tests/platform/input/fake_input_tree.h"

namespace scanner_testing {

// The evdev code that types a character on a US keyboard: digits, lower-case
// letters, Enter ('\r'), keypad Enter ('\n'), Tab and a blank.
inline uint16_t evdevCodeOf(char c) {
    static const std::string row1 = "1234567890", rowQ = "qwertyuiop", rowA = "asdfghjkl", rowZ = "zxcvbnm";
    switch (c) {
    case '\r':
        return KEY_ENTER;
    case '\n':
        return KEY_KPENTER;
    case '\t':
        return KEY_TAB;
    case ' ':
        return KEY_SPACE;
    default:
        break;
    }
    if (auto i = row1.find(c); i != std::string::npos)
        return uint16_t(KEY_1 + i);
    if (auto i = rowQ.find(c); i != std::string::npos)
        return uint16_t(KEY_Q + i);
    if (auto i = rowA.find(c); i != std::string::npos)
        return uint16_t(KEY_A + i);
    if (auto i = rowZ.find(c); i != std::string::npos)
        return uint16_t(KEY_Z + i);
    return 0;
}

inline int qtKeyOf(char c) {
    switch (c) {
    case '\r':
        return Qt::Key_Return;
    case '\n':
        return Qt::Key_Enter;
    case '\t':
        return Qt::Key_Tab;
    case ' ':
        return Qt::Key_Space;
    default:
        break;
    }
    if (c >= '0' && c <= '9')
        return Qt::Key_0 + (c - '0');
    if (c >= 'a' && c <= 'z')
        return Qt::Key_A + (c - 'a');
    return Qt::Key_unknown;
}

// The window system's press and release of a character for the window,
// dated timeMs (0: undated, as a program's keys are).
inline void windowKey(QWindow& window, char c, quint64 timeMs) {
    const QString typed = (c == '\n' || c == '\r') ? QStringLiteral("\r")
                          : c == '\t'              ? QStringLiteral("\t")
                                                   : QString(QLatin1Char(c));
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent e(type, qtKeyOf(c), Qt::NoModifier, quint32(evdevCodeOf(c)) + 8, 0, 0, typed);
        e.setTimestamp(timeMs);
        QCoreApplication::sendEvent(&window, &e);
    }
}

// One key's records on a device node: down, SYN, up, SYN.
inline std::string deviceKey(char c) {
    return brevanta::platform::testing::records(brevanta::platform::testing::tap(evdevCodeOf(c)));
}

} // namespace scanner_testing
