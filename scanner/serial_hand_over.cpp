#include "scanner/serial_hand_over.h"

namespace brevanta::app {

SerialHandOver::Pushed SerialHandOver::push(QByteArray bytes, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pushed pushed;
    if (chunks_.size() >= kQueueChunks) {
        // Full means a delivery is asked and not taken yet: the loss goes with it.
        pushed.dropped = true;
        pushed.newBurst = !droppedBefore_ || nowMs - lastDropMs_ >= kBurstQuietMs;
        droppedBefore_ = true;
        lastDropMs_ = nowMs;
        lost_ = true;
        return pushed;
    }
    chunks_.push_back(std::move(bytes));
    pushed.deliver = !deliveryAsked_;
    deliveryAsked_ = true;
    return pushed;
}

SerialHandOver::Taken SerialHandOver::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Taken taken;
    taken.chunks.swap(chunks_);
    taken.lostAfter = lost_;
    lost_ = false;
    deliveryAsked_ = false;
    return taken;
}

} // namespace brevanta::app
