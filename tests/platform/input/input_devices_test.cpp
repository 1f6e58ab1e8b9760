// The keyboard list read from a sysfs tree the test builds.
#include "platform/input/input_devices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/platform/input/fake_input_tree.h"

using namespace brevanta::platform;
using brevanta::platform::testing::FakeInputTree;

namespace {

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the name of the new directory in place of the
        // X's.
        char tmpl[] = "/tmp/edo-input-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        root_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // Handed to listKeyboards directly, so these tests leave the roots set by setInputRoots alone.
    InputRoots roots() const {
        return {QString::fromStdString(root_ + "/sys"), QString::fromStdString(root_ + "/dev")};
    }

    std::string root_;
};

// The devices are added out of order, and 10 next to 2 shows that the order is by number: as text,
// event10 would come before event2. No device nodes are made, so the list must come from sysfs
// alone, with the node paths built from the event numbers.
TEST_F(TempTree, KeyboardsInEventOrderWithStableIds) {
    FakeInputTree tree(root_);
    tree.add({10, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61}, false);
    tree.add({2, "AT Translated Set 2 keyboard", "isa0060/serio0/input0", 0x0001, 0x0001}, false);
    tree.add({3, "Power Button", "PNP0C0C/button/input0", 0, 0, false}, false); // no ordinary keys
    tree.add({4, "Virtual keyboard", "", 0, 0}, false);

    const std::vector<InputDeviceInfo> list = listKeyboards(roots());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "isa0060/serio0/input0#VID_0001&PID_0001");
    EXPECT_EQ(list[0].name, "AT Translated Set 2 keyboard");
    EXPECT_EQ(list[0].node, QString::fromStdString(root_ + "/dev/input/event2"));
    // Without a physical path: the device's place in the sysfs tree; without ids: none.
    EXPECT_EQ(list[1].id, "class/input/event4/device");
    // The id files hold lower-case hex, as in 0c2e, while the id carries upper-case digits.
    EXPECT_EQ(list[2].id, "usb-0000:00:14.0-2/input0#VID_0C2E&PID_0B61");
    EXPECT_EQ(list[2].node, QString::fromStdString(root_ + "/dev/input/event10"));

    // A sysfs folder that does not exist gives an empty list.
    EXPECT_TRUE(listKeyboards({QString::fromStdString(root_ + "/missing"), "/dev"}).empty());
}

// Both strings are hex bitmaps. EV_KEY is bit 1 of ev, so 3 and 120013 have it and 1 does not. In
// the lowest word of key, fffffffe sets bits 1 to 31, and 7ffffffe lacks bit 31. Empty or non-hex
// text counts as no keyboard.
TEST(InputDevices, KeyboardBitmaps) {
    struct Case {
        const char* ev;
        const char* key;
        bool keyboard;
    } cases[] = {
        {"120013", "1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe", true},
        {"3", "fffffffe", true},
        {"3", "fffffffffffffffe 0", false}, // the lowest word comes last
        {"1", "fffffffe", false},           // no EV_KEY
        {"3", "7ffffffe", false},           // a key of 1 to 31 missing
        {"3", "", false},
        {"", "fffffffe", false},
        {"zz", "fffffffe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reportsKeyboardKeys(c.ev, c.key), c.keyboard) << c.ev << " / " << c.key;
}

// The suffix is left out only when vendor and product are both zero. With one of them set, both
// are written, padded to four digits: 0xb61 becomes 0B61 and a zero product 0000.
TEST(InputDevices, Ids) {
    EXPECT_EQ(inputDeviceId("usb-1/input0", 0x0c2e, 0xb61), "usb-1/input0#VID_0C2E&PID_0B61");
    EXPECT_EQ(inputDeviceId("usb-1/input0", 0, 0), "usb-1/input0");
    EXPECT_EQ(inputDeviceId("usb-1/input0", 0x1234, 0), "usb-1/input0#VID_1234&PID_0000");
}

} // namespace
