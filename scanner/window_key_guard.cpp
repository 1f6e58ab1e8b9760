#include "scanner/window_key_guard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/input/evdev_keyboard.h"
#include "scanner/key_targets.h"

namespace brevanta::app {

namespace {

constexpr qint64 kSwallowWindowMs = 400;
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

// Whether a key's text acts on the screen: Enter and LF press the focused
// button or submit, Tab moves the focus, a blank presses a button (in a
// field that takes text it is a character).
bool actsOnScreen(const std::string& text, const QObject* focus) {
    if (text == " ")
        return key_targets::fieldOf(focus) == scancore::KeyField::None;
    return text == "\r" || text == "\n" || text == "\t";
}

} // namespace

WindowKeyGuard::WindowKeyGuard(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    // Its frames are judged as the session's are; they come only here.
    keyGuard_.judgeKeys = true;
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

void WindowKeyGuard::setProfile(const scancore::ScannerProfile& profile) {
    keyGuard_.profile = profile;
    pace_.burstGapMs = profile.burstGapMs;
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
    entry.counting = handling_ == 0;
    entry.device = device;
}

void WindowKeyGuard::endKeyHandling() {
    if (handling_ > 0 && --handling_ > 0)
        return;
    const qint64 deadline = hooks_.now() + kSwallowWindowMs;
    for (SwallowEntry& entry : swallowedKeys_) {
        if (!entry.counting) {
            entry.deadline = deadline;
            entry.counting = true;
        }
    }
}

void WindowKeyGuard::beginDeviceKey(quint32 nativeScanCode, bool swallowed) {
    lastDeviceKeyAt_ = hooks_.now();
    feedingKey_ = nativeScanCode;
    feedingSwallowed_ = swallowed;
}

void WindowKeyGuard::endDeviceKey() {
    feedingKey_ = 0;
}

void WindowKeyGuard::noteDeviceKey() {
    lastDeviceKeyAt_ = hooks_.now();
}

// A device key closed a scan: its window events are still to come, and
// the fields get back what they held before the scan, before any screen
// puts the scan into one of them. The window keys delivered so far are
// this scan's only when they begin it; otherwise (the window thread was
// busy) none of its keys has reached a field yet.
void WindowKeyGuard::deviceFrame(const std::string& frame, const std::string& device, bool scan) {
    if (feedingKey_ == 0 || !scan || !closedByFraming(frame))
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
    if (event.type() != QEvent::KeyPress)
        return false;
    if (event.isAutoRepeat()) {
        // Not judged: a held key repeats at a person's pace. The window
        // system also marks a scanner's same key typed twice within one
        // millisecond so; such a key goes with the rest of the frame's keys.
        if (!keyGuard_.buffer.empty())
            rememberField(focus);
        return false;
    }
    std::optional<scancore::KeyStroke> stroke = strokeOf(event);
    if (!stroke)
        return false;
    const scancore::KeyField field = key_targets::fieldOf(focus);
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
    if (field == scancore::KeyField::Hidden && text.size() == 1 && text != "\r" && text != "\n" &&
        text != "\t") {
        // What a hidden field is typed is none of the frame's business: its
        // time and count are.
        *stroke = scancore::KeyStroke{0x0B, false, false, false, false, false, stroke->timeMs, {}};
    }
    keyGuard_.keyField = field;
    keyGuard_.feedKey(*stroke);
    // The person goes on typing into a field emptied under their fingers:
    // those keys are kept out as well, until a pause.
    const uint64_t before = std::exchange(lastKeyMs_, stroke->timeMs);
    if (closedField_ && closedField_ == focus && !text.empty()) {
        if (stroke->timeMs != 0 && before != 0 && stroke->timeMs >= before &&
            stroke->timeMs - before <= scancore::kPersonPauseMs) {
            if (!eaten)
                releasesToEat_.insert(event.key());
            return true;
        }
        closedField_.clear();
    }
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
    // Only its own events pass unjudged: it may open a dialog that waits in
    // an event loop of its own for keys that are judged as ever.
    if (!key->window)
        return;
    const QEvent* outer = std::exchange(replayed_, key->press.get());
    QCoreApplication::sendEvent(key->window, key->press.get());
    if (key->release && key->window) {
        replayed_ = key->release.get();
        QCoreApplication::sendEvent(key->window, key->release.get());
    }
    replayed_ = outer;
}

bool WindowKeyGuard::closedByFraming(const std::string& frame) const {
    const std::string& terminator = keyGuard_.profile.terminator;
    return terminator.empty()
               ? (!frame.empty() && (frame.back() == '\r' || frame.back() == '\n'))
               : frame.size() >= terminator.size() &&
                     frame.compare(frame.size() - terminator.size(), terminator.size(), terminator) == 0;
}

// A frame of the window keys, closed by its end or by a pause. One that is
// a scan is taken back out of the fields it typed into, and, where no
// device delivers it, delivered as the scan of an unbound keyboard.
void WindowKeyGuard::judgeWindowFrame(const std::string& frame, uint64_t timeMs,
                                      const std::vector<uint64_t>& gaps) {
    guardFlushed_ = true;
    const scancore::RunKind kind = keyGuard_.frameKind;
    if (kind == scancore::RunKind::Typing)
        return;
    if (kind == scancore::RunKind::Unsure) {
        // A few quick keys in a field that hides its text: taken out, and
        // the person is asked to type again; nothing was seen to be a scan.
        restoreFields(true, QStringLiteral("retype"));
        return;
    }
    const bool closed = closedByFraming(frame);
    guardHeld_ = closed;
    if (closed && guardKeyEaten_) {
        // The devices held this scan already, and a screen may have put it
        // into a field since: the keys that came after go from every field.
        restoreFields(true);
        return;
    }
    // Keys typed into a field that hides its text never become a scan.
    const bool hidden =
        std::any_of(burstFields_.begin(), burstFields_.end(), [](const FieldState& f) { return f.hidden; });
    const bool reported = lastDeviceKeyAt_ >= guardFrameStart_ - kReportSlackMs;
    const bool deliver = !reported && !hidden && hooks_.windowScansDelivered();
    // Where no screen puts the scan, a field that asks for codes keeps it.
    restoreFields(reported || deliver);
    hooks_.scanKeysHeld();
    if (deliver)
        hooks_.deliver(frame, uint64_t(std::max<qint64>(1, qint64(timeMs) - windowClockOffset_)), gaps);
}

void WindowKeyGuard::rememberField(QObject* focus) {
    const scancore::KeyField field = key_targets::fieldOf(focus);
    if (field == scancore::KeyField::None)
        return;
    for (const FieldState& f : burstFields_) {
        if (f.field == focus)
            return;
    }
    FieldState state;
    state.field = focus;
    state.hidden = field == scancore::KeyField::Hidden;
    if (!state.hidden) {
        state.text = focus->property("text").toString();
        state.cursor = focus->property("cursorPosition").toInt();
        state.selectionStart = focus->property("selectionStart").toInt();
        state.selectionEnd = focus->property("selectionEnd").toInt();
        state.takesCodes = key_targets::takesCodes(focus);
    }
    burstFields_.push_back(state);
}

void WindowKeyGuard::restoreFields(bool codeFields, const QString& why) {
    for (const FieldState& f : burstFields_) {
        if (!f.field || (f.takesCodes && !codeFields))
            continue;
        if (f.hidden) {
            // Emptied whole: what the person typed before is not known to
            // be whole either.
            f.field->setProperty("text", QString());
            closedField_ = f.field;
            key_targets::tellKeysTakenOut(f.field, why);
            continue;
        }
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
