/*
 * Finds the keyboards in a sysfs tree and describes each by id, name and device node.
 * listKeyboards walks the event entries, keeps those whose capability bitmaps pass
 * reportsKeyboardKeys, and builds the id from the physical path and the vendor and product
 * numbers. The small readers turn a missing or malformed file into an empty string or 0, so an
 * entry that vanishes during the walk does not stop it. The roots are process-wide state behind a
 * mutex, handed out by copy.
 */
#include "platform/input/input_devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>

namespace brevanta::platform {

namespace {

QMutex rootsMutex;
InputRoots currentRoots;

QString readLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

unsigned readHex(const QString& path) {
    bool ok = false;
    const unsigned value = readLine(path).toUInt(&ok, 16);
    return ok ? value : 0;
}

// The last (lowest) word of a bitmap that sysfs writes as hex words, the
// most significant first.
unsigned long long lowestWord(const QString& bitmap) {
    // For "10000 7 fffffffe" the last word, 0xfffffffe, is the one that holds code 0 and up; an
    // empty or unreadable bitmap gives 0.
    const QStringList words = bitmap.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return 0;
    bool ok = false;
    const unsigned long long value = words.last().toULongLong(&ok, 16);
    return ok ? value : 0;
}

// DEVNAME from the uevent file ("input/event3"), else input/<entry>.
QString nodeName(const QString& entryPath, const QString& entry) {
    QFile file(entryPath + QStringLiteral("/uevent"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("DEVNAME="))
                return QString::fromUtf8(line.mid(8)).trimmed();
        }
    }
    return QStringLiteral("input/") + entry;
}

} // namespace

InputRoots inputRoots() {
    QMutexLocker lock(&rootsMutex);
    return currentRoots;
}

void setInputRoots(const InputRoots& roots) {
    QMutexLocker lock(&rootsMutex);
    currentRoots = roots;
}

QString inputDeviceId(const QString& physicalPath, unsigned vendor, unsigned product) {
    // Only both being zero counts as unknown; a single zero is still written out. For vendor
    // 0x1a2b and product 0x3c the suffix is "#VID_1A2B&PID_003C".
    if (vendor == 0 && product == 0)
        return physicalPath;
    const auto hex4 = [](unsigned v) {
        return QStringLiteral("%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
    };
    return physicalPath + QStringLiteral("#VID_") + hex4(vendor) + QStringLiteral("&PID_") + hex4(product);
}

bool reportsKeyboardKeys(const QString& evBitmap, const QString& keyBitmap) {
    constexpr unsigned long long evKey = 1ull << 1;      // EV_KEY
    // Bit 0 is left out because code 0 is no key. All 31 bits must be set, so a plain mouse, whose
    // buttons have codes from 0x110 up, fails. Staying within 32 bits, the mask also works where
    // sysfs prints 32-bit words.
    constexpr unsigned long long escToD = 0xFFFFFFFEull; // key codes 1 to 31
    return (lowestWord(evBitmap) & evKey) != 0 && (lowestWord(keyBitmap) & escToD) == escToD;
}

std::vector<InputDeviceInfo> listKeyboards(const InputRoots& roots) {
    const QDir classDir(roots.sysfs + QStringLiteral("/class/input"));
    std::vector<std::pair<int, InputDeviceInfo>> found;
    const QStringList entries =
        classDir.entryList({QStringLiteral("event*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    static const QRegularExpression number(QStringLiteral("^event(\\d+)$"));
    for (const QString& entry : entries) {
        // The "event*" filter would also let through a name such as "eventX"; the number captured
        // here becomes the sort key.
        const QRegularExpressionMatch m = number.match(entry);
        if (!m.hasMatch())
            continue;
        const QString entryPath = classDir.filePath(entry);
        const QString device = entryPath + QStringLiteral("/device");
        if (!reportsKeyboardKeys(readLine(device + QStringLiteral("/capabilities/ev")),
                                 readLine(device + QStringLiteral("/capabilities/key"))))
            continue;
        QString physical = readLine(device + QStringLiteral("/phys"));
        if (physical.isEmpty()) // virtual devices: their place in the sysfs tree
            physical = QDir(roots.sysfs).relativeFilePath(QFileInfo(device).canonicalFilePath());
        InputDeviceInfo info;
        info.id = inputDeviceId(physical, readHex(device + QStringLiteral("/id/vendor")),
                                readHex(device + QStringLiteral("/id/product")));
        info.name = readLine(device + QStringLiteral("/name"));
        info.node = roots.dev + QLatin1Char('/') + nodeName(entryPath, entry);
        found.emplace_back(m.captured(1).toInt(), info);
    }
    // Sorted as numbers: as text, event10 would come before event2.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InputDeviceInfo> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

} // namespace brevanta::platform
