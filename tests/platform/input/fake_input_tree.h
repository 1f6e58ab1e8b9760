#pragma once
// A fake machine of input devices under one folder: a sysfs tree
// (<root>/sys/class/input/eventN with the files the kernel gives) and FIFOs
// as the device nodes (<root>/dev/input/eventN), into which tests write
// input_event records as a keyboard would send them.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/input/input_devices.h"

namespace brevanta::platform::testing {

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A machine of input devices under one folder: <root>/sys and <root>/dev.
class FakeInputTree {
public:
    explicit FakeInputTree(const std::string& root) : root_(root) {
        std::filesystem::create_directories(root_ + "/sys/class/input");
        std::filesystem::create_directories(root_ + "/dev/input");
    }
    ~FakeInputTree() {
        for (int fd : writers_)
            ::close(fd);
    }

    // Every scanner object made from now on reads this machine.
    void install() const {
        brevanta::platform::InputRoots roots;
        roots.sysfs = QString::fromStdString(root_ + "/sys");
        roots.dev = QString::fromStdString(root_ + "/dev");
        brevanta::platform::setInputRoots(roots);
    }

    struct Device {
        int number = 0;
        std::string name;
        std::string phys;
        unsigned vendor = 0, product = 0;
        bool keyboard = true; // reports the keys Esc to D
    };

    // The sysfs entry of eventN. With node, also the device node, a FIFO
    // opened at once for writing; returns its writer (or -1).
    int add(const Device& d, bool node = true) {
        const std::string entry = root_ + "/sys/class/input/event" + std::to_string(d.number);
        const std::string dev = entry + "/device";
        std::filesystem::create_directories(dev + "/id");
        std::filesystem::create_directories(dev + "/capabilities");
        writeText(dev + "/name", d.name + "\n");
        writeText(dev + "/phys", d.phys + "\n");
        writeText(dev + "/id/vendor", hex4(d.vendor) + "\n");
        writeText(dev + "/id/product", hex4(d.product) + "\n");
        writeText(dev + "/capabilities/ev", d.keyboard ? "120013\n" : "3\n");
        writeText(dev + "/capabilities/key",
                  d.keyboard ? "1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe\n"
                             : "10000000000000 0\n");
        writeText(entry + "/uevent", "MAJOR=13\nMINOR=" + std::to_string(64 + d.number) +
                                         "\nDEVNAME=input/event" + std::to_string(d.number) + "\n");
        if (!node)
            return -1;
        const std::string path = nodePath(d.number);
        ::mkfifo(path.c_str(), 0600);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC); // never blocks, and the reader sees no EOF
        if (fd >= 0)
            writers_.push_back(fd);
        return fd;
    }

    std::string nodePath(int number) const { return root_ + "/dev/input/event" + std::to_string(number); }

private:
    static std::string hex4(unsigned v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
        return buf;
    }

    std::string root_;
    std::vector<int> writers_;
};

inline int64_t monotonicNowUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Records as a keyboard sends them, dated on the monotonic clock as the
// kernel dates them once the reader asks for that clock: by default now.
inline input_event inputEvent(uint16_t type, uint16_t code, int32_t value,
                              int64_t timeUs = monotonicNowUs()) {
    input_event e{};
    e.input_event_sec = decltype(e.input_event_sec)(timeUs / 1000000);
    e.input_event_usec = decltype(e.input_event_usec)(timeUs % 1000000);
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

inline std::string records(const std::vector<input_event>& events) {
    return std::string(reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event));
}

// Down, SYN, up, SYN of one key.
inline std::vector<input_event> tap(uint16_t code, int64_t timeUs = monotonicNowUs()) {
    return {inputEvent(EV_KEY, code, 1, timeUs), inputEvent(EV_SYN, SYN_REPORT, 0, timeUs),
            inputEvent(EV_KEY, code, 0, timeUs), inputEvent(EV_SYN, SYN_REPORT, 0, timeUs)};
}

// A scanner typing Shift+a, F8, Alt+keypad 0 2 9 (GS) and Enter, with
// auto-repeats and key-ups between.
inline std::vector<input_event> shiftAF8AltGsEnter() {
    return {
        inputEvent(EV_MSC, MSC_SCAN, 0x700e1), inputEvent(EV_KEY, KEY_LEFTSHIFT, 1),
        inputEvent(EV_SYN, SYN_REPORT, 0),     inputEvent(EV_KEY, KEY_A, 1),
        inputEvent(EV_KEY, KEY_A, 2),          inputEvent(EV_KEY, KEY_A, 2), // auto-repeats
        inputEvent(EV_KEY, KEY_A, 0),          inputEvent(EV_KEY, KEY_LEFTSHIFT, 0),
        inputEvent(EV_SYN, SYN_REPORT, 0),     inputEvent(EV_KEY, KEY_F8, 1),
        inputEvent(EV_KEY, KEY_F8, 0),         inputEvent(EV_KEY, KEY_LEFTALT, 1),
        inputEvent(EV_KEY, KEY_KP0, 1),        inputEvent(EV_KEY, KEY_KP0, 0),
        inputEvent(EV_KEY, KEY_KP2, 1),        inputEvent(EV_KEY, KEY_KP2, 0),
        inputEvent(EV_KEY, KEY_KP9, 1),        inputEvent(EV_KEY, KEY_KP9, 0),
        inputEvent(EV_KEY, KEY_LEFTALT, 0),    inputEvent(EV_KEY, KEY_ENTER, 1),
        inputEvent(EV_KEY, KEY_ENTER, 0),      inputEvent(EV_SYN, SYN_REPORT, 0),
    };
}

inline bool writeAll(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

} // namespace brevanta::platform::testing
