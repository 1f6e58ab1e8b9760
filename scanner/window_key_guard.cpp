#include "scanner/window_key_guard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "platform/input/evdev_keyboard.h"

namespace brevanta::app {

namespace {

constexpr qint64 kSwallowWindowMs = 400;
// The fewest keys, the closing one included, that make a burst at a
// scanner's speed: a person's two or three quick keys are not one.
constexpr size_t kBurstKeys = 4;
// A key that may begin a scan waits this long at most for the next key.
constexpr int kKeyWaitMs = 60;
// A device key read this long before a frame of the window keys began
// still counts as the device reporting that frame.
constexpr qint64 kReportSlackMs = 100;

// The keystroke of a window key event: its make code from the window
// system's key code (the device's code plus 8), else from the key or the
// character it types (a key code with no make code). An event without a
// key code no keyboard typed (a program made it): it is nobody's scan.
std::optional<scancore::KeyStroke> strokeOf(const QKeyEvent& event) {
    scancore::KeyStroke stroke;
    const quint32 native = event.nativeScanCode();
    if (native == 0)
        return std::nullopt;
    const platform::MakeCode make = native >= 8 && native < 8 + 0x10000
                                        ? platform::makeCodeFor(uint16_t(native - 8))
                                        : platform::MakeCode{};
    if (make.code != 0) {
        stroke.scanCode = make.code;
        stroke.extended = make.extended;
        stroke.shift = event.modifiers().testFlag(Qt::ShiftModifier);
        stroke.ctrl = event.modifiers().testFlag(Qt::ControlModifier);
        stroke.alt = event.modifiers().testFlag(Qt::AltModifier);
    } else if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        stroke.scanCode = 0x1C;
    } else if (event.key() == Qt::Key_Tab) {
        stroke.scanCode = 0x0F;
    } else {
        const QString text = event.text();
        if (text.size() != 1 || text.at(0).unicode() > 0x7F)
            return std::nullopt;
        const std::optional<scancore::KeyChord> chord = scancore::charToKey(char(text.at(0).unicode()));
        if (!chord)
            return std::nullopt;
        stroke.scanCode = chord->scanCode;
        stroke.shift = chord->shift;
        stroke.ctrl = chord->ctrl;
    }
    stroke.timeMs = event.timestamp();
    return stroke;
}

bool isTextField(const QObject* object) {
    return object && (object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit"));
}

// Whether a key's text acts on the screen: Enter and LF press the focused
// button or submit, Tab moves the focus, a blank presses a button (in a
// field that takes text it is a character).
bool actsOnScreen(const std::string& text, const QObject* focus) {
    if (text == " ")
        return !isTextField(focus) || focus->property("readOnly").toBool();
    return text == "\r" || text == "\n" || text == "\t";
}

// A field that asks for codes (the screen puts a scan there itself) says so
// with a takesCodes property of its own or of an item that holds it.
bool takesCodes(const QObject* field) {
    for (const QObject* item = field; item;) {
        const QVariant asks = item->property("takesCodes");
        if (asks.isValid())
            return asks.toBool();
        auto* parent = item->property("parent").value<QObject*>();
        item = parent ? parent : item->parent();
    }
    return false;
}

} // namespace

WindowKeyGuard::WindowKeyGuard(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    keyGuard_.onRawFrame = [this](const std::string& frame, const std::string&, uint64_t timeMs,
                                  const std::vector<uint64_t>& gaps) {
        judgeWindowFrame(frame, timeMs, gaps);
    };
    waitTimer_.setSingleShot(true);
    waitTimer_.setInterval(kKeyWaitMs);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        if (pace_.expire())
            settleWaitingKey(false);
    });
}

WindowKeyGuard::~WindowKeyGuard() = default;

void WindowKeyGuard::setProfile(const scancore::ScannerProfile& profile, const std::string& boundDevice) {
    keyGuard_.profile = profile;
    pace_.burstGapMs = profile.burstGapMs;
    boundDevice_ = boundDevice;
}

void WindowKeyGuard::tick() {
    // The window keys' frame closes by a pause as well, on their own clock.
    if (!keyGuard_.buffer.empty())
        keyGuard_.tick(uint64_t(std::max<qint64>(0, hooks_.now() + windowClockOffset_)));
}

void WindowKeyGuard::swallow(quint32 nativeScanCode, const QString& device) {
    SwallowEntry& entry = swallowedKeys_[nativeScanCode];
    entry.remaining += 2; // the press and the release
    entry.deadline = hooks_.now() + kSwallowWindowMs;
    entry.device = device;
}

void WindowKeyGuard::beginDeviceKey(quint32 nativeScanCode, bool swallowed) {
    lastDeviceKeyAt_ = hooks_.now();
    feedingKey_ = nativeScanCode;
    feedingSwallowed_ = swallowed;
}

void WindowKeyGuard::endDeviceKey() {
    feedingKey_ = 0;
}

// A device key closed a scan: its window events are still to come, and
// the fields get back what they held before the scan, before any screen
// puts the scan into one of them. The window keys delivered so far are
// this scan's only when they begin it; otherwise (the window thread was
// busy) none of its keys has reached a field yet.
void WindowKeyGuard::deviceFrame(const std::string& frame, const std::string& device,
                                 const std::vector<uint64_t>& gaps) {
    if (feedingKey_ == 0 || !endsScan(frame, device, gaps))
        return;
    if (!feedingSwallowed_)
        swallow(feedingKey_, QString::fromUtf8(device.data(), qsizetype(device.size())));
    feedingKey_ = 0;
    if (frame.compare(0, keyGuard_.buffer.size(), keyGuard_.buffer) == 0)
        restoreFields(true);
    hooks_.scanKeysHeld();
}

bool WindowKeyGuard::fromAnotherKeyboard(const QKeyEvent& event, const QString& device) const {
    if (device.isEmpty())
        return false;
    const QString named = hooks_.deviceOf(event);
    return !named.isEmpty() && named != device;
}

bool WindowKeyGuard::filter(QObject* watched, QKeyEvent* key) {
    const QEvent::Type type = key->type();
    // A window receives the window system's key event first; its items get it from the window.
    const bool fromWindowSystem = watched->isWindowType();
    bool eaten = false;
    // Under X11 a swallowed key eats only its own keyboard's events.
    if (const auto it = swallowedKeys_.find(key->nativeScanCode());
        it != swallowedKeys_.end() && !fromAnotherKeyboard(*key, it->device)) {
        eaten = hooks_.now() <= it->deadline;
        if (!eaten || (type != QEvent::ShortcutOverride && --it->remaining <= 0))
            swallowedKeys_.erase(it);
    }
    // The window keys are judged also when eaten: a frame the devices closed
    // early may still have keys to come.
    if (fromWindowSystem &&
        guardKey(*key, static_cast<QWindow*>(watched), static_cast<QWindow*>(watched)->focusObject(), eaten))
        eaten = true;
    return eaten;
}

bool WindowKeyGuard::guardKey(const QKeyEvent& event, QWindow* window, QObject* focus, bool eaten) {
    if (event.type() == QEvent::KeyRelease) {
        if (event.isAutoRepeat())
            return false;
        if (waitingKey_ && !waitingKey_->release && waitingKey_->press &&
            waitingKey_->press->key() == event.key()) {
            waitingKey_->release.reset(static_cast<QKeyEvent*>(event.clone()));
            return true;
        }
        return releasesToEat_.remove(event.key());
    }
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const std::optional<scancore::KeyStroke> stroke = strokeOf(event);
    if (!stroke)
        return false;
    const std::string text = scancore::keyToText(*stroke);
    scancore::KeyPace::Step pace;
    if (!text.empty()) {
        if (stroke->timeMs != 0)
            windowClockOffset_ = qint64(stroke->timeMs) - hooks_.now();
        pace = pace_.key(stroke->timeMs, actsOnScreen(text, focus));
        if (pace.waitingJudged)
            settleWaitingKey(pace.waitingHeld);
    }
    const bool open = !keyGuard_.buffer.empty();
    guardFlushed_ = guardHeld_ = false;
    guardKeyEaten_ = eaten;
    keyGuard_.feedKey(*stroke);
    if (guardHeld_) {
        if (!eaten)
            releasesToEat_.insert(event.key());
        return true;
    }
    if (keyGuard_.buffer.empty()) {
        burstFields_.clear(); // no frame open: a person's frame ended, or the key types nothing
    } else {
        if (!open || guardFlushed_) {
            burstFields_.clear(); // this key begins a frame
            guardFrameStart_ = hooks_.now();
        }
        rememberField(focus);
    }
    switch (pace.verdict) {
    case scancore::KeyVerdict::Hold:
        if (!eaten)
            releasesToEat_.insert(event.key());
        return true;
    case scancore::KeyVerdict::Wait:
        // Kept until the next key or a pause says whose it is.
        waitingKey_ = std::make_unique<WaitingKey>();
        if (!eaten) {
            waitingKey_->window = window;
            waitingKey_->press.reset(static_cast<QKeyEvent*>(event.clone()));
        }
        waitTimer_.start();
        return true;
    default:
        return false;
    }
}

void WindowKeyGuard::settleWaitingKey(bool held) {
    waitTimer_.stop();
    std::unique_ptr<WaitingKey> key = std::move(waitingKey_);
    if (!key || !key->press)
        return;
    if (held) {
        if (!key->release)
            releasesToEat_.insert(key->press->key());
        return;
    }
    // A person's key: it acts now, in its place before the keys after it.
    if (!key->window)
        return;
    replaying_ = true;
    QCoreApplication::sendEvent(key->window, key->press.get());
    if (key->release && key->window)
        QCoreApplication::sendEvent(key->window, key->release.get());
    replaying_ = false;
}

bool WindowKeyGuard::closedByFraming(const std::string& frame) const {
    const std::string& terminator = keyGuard_.profile.terminator;
    return terminator.empty()
               ? (!frame.empty() && (frame.back() == '\r' || frame.back() == '\n'))
               : frame.size() >= terminator.size() &&
                     frame.compare(frame.size() - terminator.size(), terminator.size(), terminator) == 0;
}

// A frame ends a scan for the interface when the scanner's closing key (the
// terminator, else Enter) closed it and the bound scanner typed it, or its
// keys came at a scanner's speed, however few. The frames are the session's
// own or the window keys'; both are judged alike.
bool WindowKeyGuard::endsScan(const std::string& frame, const std::string& device,
                              const std::vector<uint64_t>& gaps) const {
    const bool fromBound = !device.empty() && device == boundDevice_;
    return closedByFraming(frame) && (fromBound || scancore::atScannerSpeed(gaps));
}

// A frame of the window keys, closed by its end or by a pause. One that is
// a scan is taken back out of the fields it typed into, and, where no
// device delivers it, delivered as the scan of an unbound keyboard.
void WindowKeyGuard::judgeWindowFrame(const std::string& frame, uint64_t timeMs,
                                      const std::vector<uint64_t>& gaps) {
    guardFlushed_ = true;
    const bool closed = closedByFraming(frame);
    bool scan = endsScan(frame, {}, gaps);
    if (!closed && scancore::atScannerSpeed(gaps)) {
        // Without its closing key a burst is a scan from a few keys on; in a
        // field that hides what it holds (a PIN) from two, since the person
        // cannot see that a scan is there.
        const bool hidden = std::any_of(burstFields_.begin(), burstFields_.end(), [](const FieldState& f) {
            return f.field && f.field->property("echoMode").toInt() != 0;
        });
        scan = gaps.size() + 1 >= kBurstKeys || hidden;
    }
    if (!scan)
        return;
    guardHeld_ = closed;
    if (closed && guardKeyEaten_) {
        // The devices held this scan already, and a screen may have put it
        // into a field since: the keys that came after go from every field.
        restoreFields(true);
        return;
    }
    const bool reported = lastDeviceKeyAt_ >= guardFrameStart_ - kReportSlackMs;
    const bool deliver = !reported && hooks_.windowScansDelivered();
    // Where no screen puts the scan, a field that asks for codes keeps it.
    restoreFields(reported || deliver);
    hooks_.scanKeysHeld();
    if (deliver)
        hooks_.deliver(frame, uint64_t(std::max<qint64>(1, qint64(timeMs) - windowClockOffset_)), gaps);
}

void WindowKeyGuard::rememberField(QObject* focus) {
    if (!isTextField(focus) || focus->property("readOnly").toBool())
        return;
    for (const FieldState& f : burstFields_) {
        if (f.field == focus)
            return;
    }
    FieldState state;
    state.field = focus;
    state.text = focus->property("text").toString();
    state.cursor = focus->property("cursorPosition").toInt();
    state.selectionStart = focus->property("selectionStart").toInt();
    state.selectionEnd = focus->property("selectionEnd").toInt();
    state.takesCodes = takesCodes(focus);
    burstFields_.push_back(state);
}

void WindowKeyGuard::restoreFields(bool codeFields) {
    for (const FieldState& f : burstFields_) {
        if (!f.field || (f.takesCodes && !codeFields))
            continue;
        f.field->setProperty("text", f.text);
        if (f.selectionStart != f.selectionEnd)
            QMetaObject::invokeMethod(f.field, "select", Q_ARG(int, f.selectionStart),
                                      Q_ARG(int, f.selectionEnd));
        else
            f.field->setProperty("cursorPosition", f.cursor);
    }
    burstFields_.clear();
}

} // namespace brevanta::app
