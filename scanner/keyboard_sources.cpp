#include "scanner/keyboard_sources.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

#include "platform/input/focus_history.h"
#include "platform/input/focus_timeline.h"
#include "platform/input/input_devices.h"
#include "platform/input/input_source.h"
#include "platform/input/xinput2_keyboard.h"
#include "scanner/device_advice.h"
#include "scanner/scanner_text.h"

namespace brevanta::app {

namespace {

// A key read this long after it was pressed was read while the window thread
// was late (see lateKeys_); it waits this long for its window key event.
constexpr int64_t kLateKeyUs = 250000;
constexpr qint64 kLateKeyWaitMs = 500;
// Keys that wait for their window key events, at most.
constexpr size_t kMaxWaitingKeys = 256;

} // namespace

KeyboardSources::KeyboardSources(std::function<qint64()> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)) {}

KeyboardSources::~KeyboardSources() = default;

void KeyboardSources::start() {
    // Windows made from now on are watched as their native windows appear;
    // those that exist already, at once.
    focus_ = platform::FocusHistory::create();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        xinput_ = platform::XInput2Keyboards::open();
    if (xinput_) {
        xinput_->onKeyDown = [this](const platform::KeyDown& key, const platform::XInputKeyboard& device,
                                    uint32_t) { handleKey(key, device.id); };
        xinput_->onKeyboardsChanged = [this] { sync(); };
        // Of keys typed into other programs nothing is kept.
        xinput_->mayBeOwn = [this](int64_t timeUs) { return focus_->hadFocusAt(timeUs); };
    }
    watchInputFolders();
    sync();
}

void KeyboardSources::watchWindow(QWindow* window) {
    if (focus_)
        focus_->watchWindow(window);
}

void KeyboardSources::watchInputFolders() {
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
            watchInputFolders();
            sync();
        });
    }
    // The device folder itself, so that an input folder that appears later is noticed.
    const platform::InputRoots roots = platform::inputRoots();
    for (const QString& folder : {roots.dev, roots.dev + QStringLiteral("/input")}) {
        if (!watcher_->directories().contains(folder) && QFileInfo(folder).isDir())
            watcher_->addPath(folder);
    }
}

void KeyboardSources::sync() {
    const std::vector<platform::InputDeviceInfo> keyboards = platform::listKeyboards(platform::inputRoots());
    for (auto it = sources_.begin(); it != sources_.end();) {
        const bool listed = std::any_of(keyboards.begin(), keyboards.end(), [&](const auto& k) {
            return k.node == it->first && k.id == it->second->id();
        });
        const bool readByServer = xinput_ && xinput_->readsNode(it->first);
        it = (listed && !it->second->ended() && !readByServer) ? std::next(it) : sources_.erase(it);
    }
    QHash<QString, QString> problems;
    for (const platform::InputDeviceInfo& info : keyboards) {
        if (sources_.count(info.node) != 0)
            continue;
        if (xinput_ && xinput_->readsNode(info.node))
            continue; // its keys come from the X server
        int error = 0;
        std::unique_ptr<platform::InputSource> source =
            platform::InputSource::open(info.node, info.id, &error);
        if (!source) {
            // Listed with the reason; logged once, not at every look.
            const QString problem = device_advice::inputOpenProblem(error, info.id);
            if (problems_.value(info.node) != problem)
                scanner_text::logLine(
                    QStringLiteral("устройство ввода %1 (%2) не читается: %3")
                        .arg(info.node, info.name.isEmpty() ? info.id : info.name,
                             QString(problem).replace(QLatin1Char('\n'), QLatin1Char(' '))));
            problems.insert(info.node, problem);
            continue;
        }
        const QString id = info.id;
        source->onKeyDown = [this, id](const platform::KeyDown& key) { handleKey(key, id); };
        // Forgotten later, outside the source's own read.
        source->onEnded = [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    for (auto it = sources_.begin(); it != sources_.end();)
                        it = it->second->ended() ? sources_.erase(it) : std::next(it);
                },
                Qt::QueuedConnection);
        };
        sources_.emplace(info.node, std::move(source));
    }
    problems_ = problems;
}

void KeyboardSources::drain(bool windowEvent) {
    for (auto& [node, source] : sources_)
        source->drain();
    if (xinput_ && windowEvent)
        xinput_->drain(); // the X server's keys up to this one
}

// The devices report every key of the session; like keyboard input itself,
// only keys pressed while a window of this program had the focus count, so
// that typing into other programs never becomes a scan. The moment is the
// key record's own, not the moment it is read here. Where the window system
// dates no focus change, a key read late is judged by the window system's
// own event for it instead (see lateKeys_).
void KeyboardSources::handleKey(const platform::KeyDown& key, const QString& device) {
    if (!focus_->datesChanges() && platform::monotonicMicroseconds() - key.timeUs > kLateKeyUs) {
        lateKeys_.push_back({key, device, clock_()});
        if (lateKeys_.size() > kMaxWaitingKeys)
            lateKeys_.pop_front();
        return;
    }
    if (!focus_->hadFocusAt(key.timeUs))
        return;
    if (onKey)
        onKey(key, device);
}

void KeyboardSources::takeLateKey(quint32 nativeScanCode) {
    const auto it = std::find_if(lateKeys_.begin(), lateKeys_.end(), [&](const LateKey& late) {
        return quint32(late.key.evdevCode) + 8 == nativeScanCode;
    });
    if (it == lateKeys_.end())
        return;
    const LateKey late = *it;
    // The keys read before it got no window key event: typed elsewhere.
    lateKeys_.erase(lateKeys_.begin(), std::next(it));
    if (onKey)
        onKey(late.key, late.device);
}

void KeyboardSources::dropLateKeys() {
    while (!lateKeys_.empty() && clock_() - lateKeys_.front().readAtMs > kLateKeyWaitMs)
        lateKeys_.pop_front(); // no window key event came: typed into another program
}

bool KeyboardSources::readsDevice(const QString& id) const {
    if (xinput_ && std::any_of(xinput_->keyboards().begin(), xinput_->keyboards().end(),
                               [&](const platform::XInputKeyboard& k) { return k.id == id; }))
        return true;
    return std::any_of(sources_.begin(), sources_.end(),
                       [&](const auto& entry) { return entry.second->id() == id && !entry.second->ended(); });
}

QString KeyboardSources::deviceOf(const QKeyEvent& event) const {
    if (!xinput_)
        return {};
    const int id = xinput_->deviceOf(event.nativeScanCode(), uint32_t(event.timestamp()),
                                     event.type() != QEvent::KeyRelease);
    const platform::XInputKeyboard* keyboard = id != 0 ? xinput_->keyboard(id) : nullptr;
    return keyboard ? keyboard->id : QString();
}

QString KeyboardSources::nameOfNode(const QString& node) const {
    const auto it = sources_.find(node);
    return it != sources_.end() ? it->second->name() : QString();
}

size_t KeyboardSources::keptServerKeys() const {
    return xinput_ ? xinput_->keptKeys() : 0;
}

std::vector<platform::XInputKeyboard> KeyboardSources::serverKeyboards() const {
    return xinput_ ? xinput_->keyboards() : std::vector<platform::XInputKeyboard>{};
}

} // namespace brevanta::app
