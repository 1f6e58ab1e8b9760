#pragma once
// The keys every desktop program answers, for every window of the program:
// Enter presses the focused button as Space does, a text field entered by
// Tab selects its text so that typing replaces it, and Home, End, Page Up
// and Page Down move the page or list that holds the focus (or the largest
// one shown when nothing that scrolls has it). The scanner object's filter,
// installed after this one, sees every key first: the Enter that ends a
// scan never reaches this rule.
#include <QObject>

class QCoreApplication;

namespace brevanta::app {

class DesktopKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the rule on the application; call once, after it is made.
void installDesktopKeys(QCoreApplication& app);

} // namespace brevanta::app
