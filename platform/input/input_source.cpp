#include "platform/input/input_source.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brevanta::platform {

InputSource::InputSource(int fd, const QString& id, QObject* parent) : QObject(parent), fd_(fd), id_(id) {
    if (fd_ < 0)
        return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Records dated on the monotonic clock, the clock of the focus times
    // they are judged by (a pipe in tests refuses; its writer dates them).
    int clock = CLOCK_MONOTONIC;
    ::ioctl(fd_, EVIOCSCLOCKID, &clock);
    char name[256] = {};
    if (::ioctl(fd_, EVIOCGNAME(sizeof name - 1), name) >= 0)
        name_ = QString::fromUtf8(name).trimmed();
    unsigned char leds[(LED_MAX + 7) / 8] = {};
    if (::ioctl(fd_, EVIOCGLED(sizeof leds), leds) >= 0)
        keyboard_.setCapsLock((leds[LED_CAPSL / 8] >> (LED_CAPSL % 8)) & 1);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

InputSource::~InputSource() {
    delete notifier_; // before the descriptor it watches is closed
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<InputSource> InputSource::open(const QString& node, const QString& id, int* error) {
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    return std::make_unique<InputSource>(fd, id);
}

void InputSource::drain() {
    // A key handler that spins an event loop may come back here; the outer
    // call goes on reading.
    if (draining_ || fd_ < 0)
        return;
    draining_ = true;
    constexpr size_t recordSize = sizeof(input_event);
    char buffer[64 * sizeof(input_event)];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) { // end of file, or the device is gone (ENODEV)
            draining_ = false;
            end();
            return;
        }
        partial_.append(buffer, n);
        size_t used = 0;
        while (partial_.size() - used >= recordSize) {
            input_event event;
            std::memcpy(&event, partial_.constData() + used, recordSize);
            used += recordSize;
            if (const std::optional<KeyDown> key = keyboard_.feed(event); key && onKeyDown)
                onKeyDown(*key);
            if (fd_ < 0)
                break;
        }
        partial_.remove(0, qsizetype(used));
        if (fd_ < 0)
            break;
    }
    draining_ = false;
}

void InputSource::end() {
    if (fd_ < 0)
        return;
    if (notifier_)
        notifier_->setEnabled(false);
    ::close(fd_);
    fd_ = -1;
    partial_.clear();
    if (onEnded)
        onEnded();
}

} // namespace brevanta::platform

#include "moc_input_source.cpp"
