#pragma once
// The keyboards of the machine as the kernel lists them under
// <sysfs>/class/input: every event device that reports the ordinary keys,
// with an id that survives re-plugging into the same port and carries the
// USB ids, and the path of its device node. Reading the nodes needs
// membership of the "input" group; listing needs nothing.
#include <QString>

#include <vector>

namespace brevanta::platform {

struct InputRoots {
    QString sysfs = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
};

// The roots every listing and hot-plug watch of this process uses. Tests
// point them at folders they build before any scanner object exists.
InputRoots inputRoots();
void setInputRoots(const InputRoots& roots);

struct InputDeviceInfo {
    QString id;   // physical path, "#", "VID_xxxx&PID_xxxx" when the ids are known
    QString name; // the kernel's device name
    QString node; // <dev>/input/eventN
};

// Keyboards in event-number order.
std::vector<InputDeviceInfo> listKeyboards(const InputRoots& roots);

// The id of a device: its physical path (phys), and when vendor or product
// is not zero, "#VID_" and "&PID_" with four upper-case hex digits each.
QString inputDeviceId(const QString& physicalPath, unsigned vendor, unsigned product);

// Whether the lowest word of a capabilities/key bitmap holds the keys
// Esc to D (codes 1 to 31), as every keyboard and keyboard-mode scanner does.
bool reportsKeyboardKeys(const QString& evBitmap, const QString& keyBitmap);

} // namespace brevanta::platform
