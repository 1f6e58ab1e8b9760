#pragma once
// What the scanner's screens say about a device the program cannot read,
// with the rule that lets the user at the machine read it: a serial port
// through the dialout group, a keyboard-mode scanner alone by its USB ids.
#include <QString>

namespace brevanta::app::device_advice {

// The beginning of every reason an input device node is closed to the user.
extern const QString kNoAccess;
// How scans are told while no device is: the ending of several reasons.
extern const QString kByPace;

// How to be let at a serial port; the command on a line of its own.
QString serialAccessAdvice();
// The commands that let the user at the machine read one input device, by
// its USB vendor and product (lower-case hex), each on a line of its own.
QString accessRule(const QString& vendor, const QString& product);
// Where which device to let in is not known: the rule with the ids to put in.
QString unknownDeviceRule();
// Why an input device node could not be opened (errno), for the device list.
QString inputOpenProblem(int error, const QString& deviceId);

} // namespace brevanta::app::device_advice
