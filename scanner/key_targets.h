#pragma once
// What the keys go into: a text field that shows its text, one that hides
// it (a PIN, a password), or no field; the fields that ask for codes; and
// the screens that keep keys private (the PIN prompt), which say so with a
// privateKeys property and are told, through their keysTakenOut property,
// when keys were taken back out of their field.
#include <QString>

#include "scanner/scancore/key_judge.h"

class QObject;

namespace brevanta::app::key_targets {

bool isTextField(const QObject* object);
// The kind of field the focused object is; a read-only field takes no text.
scancore::KeyField fieldOf(const QObject* focus);
// Whether a field asks for codes (the screen puts a scan there itself): a
// takesCodes property of its own or of an item that holds it.
bool takesCodes(const QObject* field);
// The screen holding the object that keeps keys private (privateKeys), or null.
QObject* privateScreenOf(const QObject* object);
// Whether keys are private now: the focus is in a field that hides its text,
// or a screen that keeps keys private is open in a window of the program.
bool privateKeysOpen();
// Tells the private screen holding the field why keys were taken out of it
// ("scan": a scanner's; "retype": the person is to type again).
void tellKeysTakenOut(const QObject* field, const QString& why);

} // namespace brevanta::app::key_targets
