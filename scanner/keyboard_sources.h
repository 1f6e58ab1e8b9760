#pragma once
// The keyboards the scanner object reads, each key named by its device:
// under X11 the X server's keyboards first (it names the device of every
// key and needs no access to the nodes it reads), then the input device
// nodes it does not read, where the user may read them. Only keys pressed
// while a window of the program had the focus count, so that typing into
// other programs never reaches the program; where the window system dates
// no focus change, a key read late counts only once the window system's
// own event for it comes.
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/input/evdev_keyboard.h"

class QFileSystemWatcher;
class QKeyEvent;
class QWindow;

namespace brevanta::platform {
class FocusHistory;
class InputSource;
class XInput2Keyboards;
struct XInputKeyboard;
} // namespace brevanta::platform

namespace brevanta::app {

class KeyboardSources : public QObject {
public:
    // clock: the scanner object's milliseconds.
    explicit KeyboardSources(std::function<qint64()> clock, QObject* parent = nullptr);
    ~KeyboardSources() override;

    // Opens the X server's keyboards (under X11) and every device node, and
    // watches the input folders for new ones.
    void start();

    // Every key that counts, with the id of its device.
    std::function<void(const platform::KeyDown& key, const QString& device)> onKey;

    // Opens every keyboard that is not read yet and forgets those that went
    // away. The scanner object's device list is not touched.
    void sync();
    // A top-level window of the program whose native window was just made.
    void watchWindow(QWindow* window);
    // Reads what the devices have reported by now; for the window system's
    // own key event (windowEvent), the X server's keys up to it too.
    void drain(bool windowEvent);
    // The window system's event for a key read late has come: that key counts.
    void takeLateKey(quint32 nativeScanCode);
    // Keys read late whose window event never came were typed elsewhere: they go.
    void dropLateKeys();

    // Whether a source reads the device with this id.
    bool readsDevice(const QString& id) const;
    // The id of the keyboard the X server names for the window's key event
    // (matched by the server's time of it); empty when it names none.
    QString deviceOf(const QKeyEvent& event) const;
    // Device nodes that cannot be opened, with the reason shown for them.
    const QHash<QString, QString>& problems() const { return problems_; }
    // The device's own name for a node that is read; empty otherwise.
    QString nameOfNode(const QString& node) const;
    // How many of the X server's keys are kept to name the device of the
    // window's own key events (see XInput2Keyboards::mayBeOwn).
    size_t keptServerKeys() const;
    // The X server's keyboards; none without X Input 2.
    std::vector<platform::XInputKeyboard> serverKeyboards() const;

private:
    void watchInputFolders();
    void handleKey(const platform::KeyDown& key, const QString& device);

    std::function<qint64()> clock_;
    std::map<QString, std::unique_ptr<platform::InputSource>> sources_; // by device node
    QHash<QString, QString> problems_;
    std::unique_ptr<platform::XInput2Keyboards> xinput_;
    std::unique_ptr<platform::FocusHistory> focus_;
    // Keys read late where focus changes are not dated when they happen:
    // each counts only once the window system's own event for it comes,
    // which it sends only to a focused window; the rest are dropped.
    struct LateKey {
        platform::KeyDown key;
        QString device;
        qint64 readAtMs = 0;
    };
    std::deque<LateKey> lateKeys_;
    QFileSystemWatcher* watcher_ = nullptr;
};

} // namespace brevanta::app
