#pragma once
// Keys typed into an X server through the XTEST extension, as xdotool types
// them, by the XTEST keyboard of a master keyboard; and a second master
// keyboard with an XTEST keyboard of its own, to type as another device.
// For tests that run on a display of their own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/input.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

namespace brevanta::platform::testing {

// The server's key code of a character: digits, lower-case letters; any
// other character gives Enter.
inline uint8_t keycodeOf(char c) {
    static const std::string row1 = "1234567890", rowQ = "qwertyuiop", rowA = "asdfghjkl", rowZ = "zxcvbnm";
    if (auto i = row1.find(c); i != std::string::npos)
        return uint8_t(KEY_1 + i + 8);
    if (auto i = rowQ.find(c); i != std::string::npos)
        return uint8_t(KEY_Q + i + 8);
    if (auto i = rowA.find(c); i != std::string::npos)
        return uint8_t(KEY_A + i + 8);
    if (auto i = rowZ.find(c); i != std::string::npos)
        return uint8_t(KEY_Z + i + 8);
    return uint8_t(KEY_ENTER + 8);
}

// A client of the display of $DISPLAY that types through XTEST: its keys
// come from the XTEST keyboard of its client pointer's master.
class XTestTypist {
public:
    XTestTypist() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XTestTypist() { xcb_disconnect(c_); }
    XTestTypist(const XTestTypist&) = delete;
    XTestTypist& operator=(const XTestTypist&) = delete;

    xcb_connection_t* connection() const { return c_; }
    bool ok() const { return !xcb_connection_has_error(c_); }

    void key(uint8_t keycode, bool press) {
        xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE,
                            0, 0, 0);
        sync();
    }
    void tap(uint8_t keycode) {
        key(keycode, true);
        key(keycode, false);
    }
    // Each character pressed and released, with a pause after each.
    void type(const std::string& text, int gapMs = 0) {
        for (char c : text) {
            tap(keycodeOf(c));
            if (gapMs > 0)
                ::usleep(useconds_t(gapMs) * 1000);
        }
    }
    // Types through the XTEST keyboard of the master of that pointer from now on.
    void useMaster(int pointerId) {
        xcb_input_xi_set_client_pointer(c_, XCB_NONE, xcb_input_device_id_t(pointerId));
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
};

// The server's number of the device with that name; 0 when there is none.
inline int deviceNamed(xcb_connection_t* c, const std::string& name) {
    int id = 0;
    xcb_input_xi_query_device_reply_t* reply =
        xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!reply)
        return 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
        if (std::string(xcb_input_xi_device_info_name(it.data), it.data->name_len) == name)
            id = it.data->deviceid;
    }
    std::free(reply);
    return id;
}

inline bool changeHierarchy(xcb_connection_t* c, const void* change) {
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_change_hierarchy_checked(
                                 c, 1, static_cast<const xcb_input_hierarchy_change_t*>(change)));
    std::free(error);
    return !error;
}

// Makes a master pointer and keyboard pair "<name> pointer" / "<name>
// keyboard", each with an XTEST device of its own ("<name> XTEST keyboard").
inline bool addMaster(xcb_connection_t* c, const std::string& name) {
    std::vector<uint8_t> change(sizeof(xcb_input_add_master_t) + ((name.size() + 3) & ~size_t(3)), 0);
    xcb_input_add_master_t head{};
    head.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
    head.len = uint16_t(change.size() / 4);
    head.name_len = uint16_t(name.size());
    head.send_core = 1;
    head.enable = 1;
    std::memcpy(change.data(), &head, sizeof head);
    std::memcpy(change.data() + sizeof head, name.data(), name.size());
    return changeHierarchy(c, change.data());
}

// Removes the master pair of that pointer; its own devices float.
inline bool removeMaster(xcb_connection_t* c, int pointerId) {
    xcb_input_remove_master_t change{};
    change.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_REMOVE_MASTER;
    change.len = sizeof change / 4;
    change.deviceid = xcb_input_device_id_t(pointerId);
    change.return_mode = XCB_INPUT_CHANGE_MODE_FLOAT;
    return changeHierarchy(c, &change);
}

} // namespace brevanta::platform::testing
