#pragma once
// Lets a file's mode deny the test as it denies a user outside the file's
// group: the superuser's capabilities to pass file modes are dropped from
// the calling thread's effective set while the object lives (the other
// threads keep theirs). A test that runs as an ordinary user has none to
// drop, and the mode alone denies it.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scanner_testing {

class WithoutFileOverride {
public:
    WithoutFileOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0; // this thread
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileOverride() {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

} // namespace scanner_testing
