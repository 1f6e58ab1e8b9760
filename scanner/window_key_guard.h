#pragma once
// Keeps a scan from acting on the interface: an Enter, Tab or blank in a
// run of keys that the judge of runs (scancore/key_judge.h) calls the
// scanner's presses no button, submits nothing and moves no focus, and the
// run's characters are taken back out of the text field they were typed
// into; a field that hides its text is emptied whole and keeps out the keys
// typed on into it. It sees every key event of the program first: the
// device keys the scanner object eats, and the window system's own key
// events, cut into frames and judged as the decoding session's are, for keys
// no device reports. Where no device reports the keys, a scan typed into a
// field that shows its text, or into none, is handed on to be delivered as
// the scan of an unbound keyboard.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scanner/scancore/key_pace.h"
#include "scanner/scancore/scan_session.h"
#include "scanner/scancore/scanner_profile.h"

class QKeyEvent;
class QWindow;

namespace brevanta::app {

class WindowKeyGuard : public QObject {
public:
    struct Hooks {
        // The scanner object's milliseconds.
        std::function<qint64()> now;
        // The keyboard the X server names for a window key event; empty when none.
        std::function<QString(const QKeyEvent&)> deviceOf;
        // Whether a scan that only the window's keys report is delivered.
        std::function<bool()> windowScansDelivered;
        // Delivers such a scan: the frame, the time of its last key, its gaps.
        std::function<void(const std::string&, uint64_t, const std::vector<uint64_t>&)> deliver;
        // The keys of a scan were kept from a window.
        std::function<void()> scanKeysHeld;
    };

    explicit WindowKeyGuard(Hooks hooks, QObject* parent = nullptr);
    ~WindowKeyGuard() override;

    // The decoding session's profile in force.
    void setProfile(const scancore::ScannerProfile& profile);

    // A key event of the program (a window's, or an item's); true when it
    // is not to be delivered.
    bool filter(QObject* watched, QKeyEvent* event);
    // The event is a waiting key's, being delivered now: it passes. Every
    // other key is judged meanwhile, also those typed while the waiting key
    // opens a dialog of its own (a PIN prompt) and waits for its answer.
    bool replaying(const QEvent* event) const { return event == replayed_; }
    // Closes the window keys' frame after a pause.
    void tick();

    // The window system's events of a device key are eaten (see the
    // source): from now on, or at once when its window events come.
    void swallow(quint32 nativeScanCode, const QString& device = QString());
    void forgetSwallowed() { swallowedKeys_.clear(); }
    // A device key is being handled: the keys swallowed meanwhile count
    // their time from the end of the handling, not from the moment they
    // were swallowed. A scan the key ends is delivered within the handling
    // (its save to disk included); the time that takes is not the window
    // events' delay, and their wait must not run out before they can come.
    void beginKeyHandling() { ++handling_; }
    void endKeyHandling();
    // A device key is being fed to the session (swallowed: eaten already);
    // its window events are still to come.
    void beginDeviceKey(quint32 nativeScanCode, bool swallowed);
    void endDeviceKey();
    // A device reported a key that the session is not given (typed into a
    // field that hides its text).
    void noteDeviceKey();
    // The session closed a frame of a device's keys; scan: the judge took it
    // for a scanner's.
    void deviceFrame(const std::string& frame, const std::string& device, bool scan);

private:
    struct SwallowEntry {
        int remaining = 0;
        qint64 deadline = 0;
        bool counting = true; // false while the key that swallowed it is handled
        QString device;       // the keyboard whose key it is, when known
    };

    // Judges a key event of the window system (focus: the window's focused
    // item; eaten: the event is not delivered anyway); true when it is not
    // to be delivered now: it ends a scan, acts at a scanner's speed, or
    // waits to be judged (see pace_).
    bool guardKey(const QKeyEvent& event, QWindow* window, QObject* focus, bool eaten);
    // The key that waited is judged: held, or delivered now.
    void settleWaitingKey(bool held);
    // Whether the frame ends with the profile's terminator, else CR or LF.
    bool closedByFraming(const std::string& frame) const;
    void judgeWindowFrame(const std::string& frame, uint64_t timeMs, const std::vector<uint64_t>& gaps);
    // Whether the X server names another keyboard than that one for the event.
    bool fromAnotherKeyboard(const QKeyEvent& event, const QString& device) const;
    // Remembers a text field as it was before the open frame typed into it.
    void rememberField(QObject* focus);
    // Gives the remembered fields back what they held; with codeFields
    // false, a field that asks for codes keeps what was typed. A field that
    // hides its text is emptied whole and keeps out the keys that follow
    // while the person goes on typing; its screen is told why (see
    // key_targets::tellKeysTakenOut).
    void restoreFields(bool codeFields, const QString& why = QStringLiteral("scan"));

    Hooks hooks_;
    QHash<quint32, SwallowEntry> swallowedKeys_;
    int handling_ = 0; // depth of beginKeyHandling
    // The window system's key code of the device key being fed whose window
    // events are still to come; 0 while none is.
    quint32 feedingKey_ = 0;
    bool feedingSwallowed_ = false; // and it is eaten already

    // The window system's key events, cut into frames by the session's own
    // rules (a session of their own, which hands out nothing).
    scancore::ScanSession keyGuard_;
    bool guardFlushed_ = false;  // the guard closed a frame while a key was judged
    bool guardHeld_ = false;     // and that key closed a frame that ends a scan
    bool guardKeyEaten_ = false; // the key judged is not delivered anyway
    qint64 guardFrameStart_ = 0; // when the guard's open frame began, on the scanner object's clock
    // The window system's key times minus the scanner object's clock, at the last key.
    qint64 windowClockOffset_ = 0;
    // When an input device last reported a key; a frame of the window keys
    // begun after it was reported by no device.
    qint64 lastDeviceKeyAt_ = std::numeric_limits<qint64>::min() / 2;
    // Enter, Tab, LF and blanks judged by their pace; the one that waits for
    // the next key, with its release when that came meanwhile.
    scancore::KeyPace pace_;
    struct WaitingKey {
        QPointer<QWindow> window;
        std::unique_ptr<QKeyEvent> press, release;
    };
    std::unique_ptr<WaitingKey> waitingKey_;
    QTimer waitTimer_;
    const QEvent* replayed_ = nullptr; // the waiting key's event being delivered
    // The text fields the open frame typed into, as they were before it; of
    // a field that hides its text, nothing of what it held.
    struct FieldState {
        QPointer<QObject> field;
        QString text;
        int cursor = 0;
        int selectionStart = 0;
        int selectionEnd = 0;
        bool takesCodes = false; // the screen puts a scan into it itself
        bool hidden = false;
    };
    std::vector<FieldState> burstFields_;
    // Keys whose press ended a scan: their release is not delivered either.
    QSet<int> releasesToEat_;
    // A field that hides its text, emptied because keys in it were not the
    // person's: the keys typed on into it without a person's pause are kept
    // out too, so that nothing but a PIN typed anew can be submitted.
    QPointer<QObject> closedField_;
    uint64_t lastKeyMs_ = 0; // the window system's time of the last key pressed
};

} // namespace brevanta::app
