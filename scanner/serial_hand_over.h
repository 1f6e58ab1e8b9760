#pragma once
// The way of a serial port's bytes from its reader thread to the window
// thread: the reader leaves chunks here and asks for one delivery at a time;
// the window thread takes all that waits. At most kQueueChunks wait; a chunk
// beyond that is dropped, and the window thread hears of the loss with what
// it takes, so that the frames the loss cuts are dropped whole
// (scancore::ScanSession::dropSerialFrame). A scanner that floods its port
// thus never piles up memory or work for the window thread.
#include <QByteArray>

#include <cstdint>
#include <mutex>
#include <vector>

namespace brevanta::app {

class SerialHandOver {
public:
    // Chunks (of at most 512 bytes) that may wait for the window thread.
    static constexpr size_t kQueueChunks = 16;
    // Drops closer together than this are one burst, told once.
    static constexpr int64_t kBurstQuietMs = 1000;

    struct Pushed {
        bool deliver = false;  // ask the window thread to take (none is asked yet)
        bool dropped = false;  // the chunk did not fit (a delivery is then pending)
        bool newBurst = false; // the first drop after a quiet second: say so once
    };
    struct Taken {
        std::vector<QByteArray> chunks; // in the order read
        bool lostAfter = false;         // bytes read after them were dropped
    };

    // Called on the reader thread; nowMs of a monotonic clock.
    Pushed push(QByteArray bytes, int64_t nowMs);
    // Called on the window thread: everything waiting.
    Taken take();

private:
    std::mutex mutex_;
    std::vector<QByteArray> chunks_;
    bool deliveryAsked_ = false;
    bool lost_ = false;
    bool droppedBefore_ = false;
    int64_t lastDropMs_ = 0;
};

} // namespace brevanta::app
