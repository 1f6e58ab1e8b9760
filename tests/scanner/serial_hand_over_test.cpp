// The bounded way of serial chunks from the reader thread to the window
// thread: what waits, what is dropped, and what the window thread is told.
#include "scanner/serial_hand_over.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using brevanta::app::SerialHandOver;

namespace {

QByteArray chunk(int n) {
    return QByteArray::number(n);
}

TEST(SerialHandOver, AtMostTheQueueWaitsAndALossIsTold) {
    SerialHandOver handOver;
    const int full = int(SerialHandOver::kQueueChunks);
    struct Step {
        int64_t at;
        int chunk;
        bool deliver, dropped, newBurst;
    };
    std::vector<Step> steps{{0, 0, true, false, false}}; // the first asks for a delivery
    for (int i = 1; i < full; ++i)
        steps.push_back({0, i, false, false, false}); // one is asked already
    steps.push_back({10, 100, false, true, true});    // full: dropped, and said
    steps.push_back({500, 101, false, true, false});  // the same burst
    for (const Step& s : steps) {
        const SerialHandOver::Pushed p = handOver.push(chunk(s.chunk), s.at);
        EXPECT_EQ(p.deliver, s.deliver) << s.chunk;
        EXPECT_EQ(p.dropped, s.dropped) << s.chunk;
        EXPECT_EQ(p.newBurst, s.newBurst) << s.chunk;
    }

    SerialHandOver::Taken taken = handOver.take();
    ASSERT_EQ(taken.chunks.size(), size_t(full));
    for (int i = 0; i < full; ++i)
        EXPECT_EQ(taken.chunks[size_t(i)], chunk(i));
    EXPECT_TRUE(taken.lostAfter);
    taken = handOver.take();
    EXPECT_TRUE(taken.chunks.empty());
    EXPECT_FALSE(taken.lostAfter) << "told once";

    // Room again: a delivery is asked anew; a burst a second after the last drop is told again.
    EXPECT_TRUE(handOver.push(chunk(200), 600).deliver);
    for (int i = 1; i < full; ++i)
        handOver.push(chunk(200 + i), 600);
    EXPECT_FALSE(handOver.push(chunk(300), 1499).newBurst) << "within a second of the last drop";
    EXPECT_TRUE(handOver.push(chunk(301), 2499).newBurst) << "a second after the last drop";
    taken = handOver.take();
    EXPECT_EQ(taken.chunks.size(), size_t(full));
    EXPECT_TRUE(taken.lostAfter);
    EXPECT_TRUE(handOver.push(chunk(400), 2600).deliver);
    EXPECT_FALSE(handOver.take().lostAfter);
}

// A reader and a taker at once: every chunk is either taken, in order, or
// dropped and told.
TEST(SerialHandOver, AReaderAndATakerTogetherLoseNothingUnsaid) {
    SerialHandOver handOver;
    constexpr int kChunks = 20000;
    std::atomic<bool> done{false};
    int dropped = 0;
    std::thread reader([&] {
        for (int i = 0; i < kChunks; ++i)
            dropped += handOver.push(chunk(i), i / 10).dropped ? 1 : 0;
        done = true;
    });
    std::vector<int> seen;
    int told = 0;
    const auto takeAll = [&] {
        const SerialHandOver::Taken taken = handOver.take();
        for (const QByteArray& c : taken.chunks)
            seen.push_back(c.toInt());
        told += taken.lostAfter ? 1 : 0;
    };
    while (!done.load())
        takeAll();
    reader.join();
    takeAll();
    EXPECT_EQ(seen.size() + size_t(dropped), size_t(kChunks));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(told > 0, dropped > 0);
}

} // namespace
