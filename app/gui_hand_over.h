#pragma once
// Queues a call from a worker thread to the thread of a QObject (the GUI
// thread). Qt's event queue already orders the call after everything the
// worker did before posting it; the hand-over also passes through one
// standard mutex, held by the worker while it posts and taken by the
// receiving thread before the call runs, so that tools which cannot see
// inside Qt (ThreadSanitizer with a Qt not built for it) see the same order
// and check the call's captures as handed over instead of reporting them.
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace brevanta::app {

inline std::mutex guiHandOver;

template <typename Call> void queueToThreadOf(QObject* receiver, Call call) {
    std::lock_guard<std::mutex> lock(guiHandOver);
    QMetaObject::invokeMethod(
        receiver,
        [call = std::move(call)]() mutable {
            { std::lock_guard<std::mutex> taken(guiHandOver); }
            call();
        },
        Qt::QueuedConnection);
}

} // namespace brevanta::app
