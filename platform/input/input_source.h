#pragma once
// One open input device read on the thread that owns it: a socket notifier
// reports new input_event records, and drain() reads whatever is pending at
// any moment (the key events of the window system and the device's own
// records travel apart, so a reader that must see the device first drains).
// Any readable descriptor works: tests hand it one end of a pipe.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "platform/input/evdev_keyboard.h"

class QSocketNotifier;

namespace brevanta::platform {

class InputSource : public QObject {
    Q_OBJECT

public:
    // Takes the descriptor (non-blocking is set here) and closes it at the end.
    InputSource(int fd, const QString& id, QObject* parent = nullptr);
    ~InputSource() override;

    // Opens a device node read-only; null when it cannot be opened, with
    // the reason (errno) in error.
    static std::unique_ptr<InputSource> open(const QString& node, const QString& id, int* error = nullptr);

    QString id() const { return id_; }
    // The device's own name (EVIOCGNAME); empty for a descriptor that is no input device.
    QString name() const { return name_; }
    // True once the device went away (end of file or a read error).
    bool ended() const { return fd_ < 0; }

    // Reads every record pending now and hands each key-down on.
    void drain();

    std::function<void(const KeyDown&)> onKeyDown;
    std::function<void()> onEnded;

private:
    void end();

    int fd_ = -1;
    QString id_;
    QString name_;
    QSocketNotifier* notifier_ = nullptr;
    EvdevKeyboard keyboard_;
    QByteArray partial_; // the start of a record a read cut off
    bool draining_ = false;
};

} // namespace brevanta::platform
