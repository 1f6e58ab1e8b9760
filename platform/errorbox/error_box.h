#pragma once
// Linux stand-in for a modal error message box without owner window: the
// text always goes to standard error; where the running Qt application has
// a real display, a small modal window with an error sign, the text and one
// OK button is shown as well, and the call returns when it is closed.
#include <QString>

namespace brevanta::platform {

// True when a Qt GUI application exists and its platform shows windows to
// a person (not "offscreen" or "minimal").
bool canShowWindows();

void showErrorBox(const QString& caption, const QString& text);

} // namespace brevanta::platform
