// Which device paths are serial ports.
#include "platform/serial/serial_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

using brevanta::platform::isSerialDevicePath;

TEST(SerialPorts, DevicePaths) {
    // The false cases are mostly near misses: a prefix without its number, a letter after the
    // digits as in /dev/ttyUSB0x, or a valid path that does not begin at the root as in
    // /tmp/dev/ttyUSB0.
    struct Case {
        const char* path;
        bool serial;
    } cases[] = {
        {"/dev/ttyS0", true},
        {"/dev/ttyS12", true},
        {"/dev/ttyUSB0", true},
        {"/dev/ttyACM3", true},
        {"/dev/pts/7", true},
        {"/dev/serial/by-id/usb-Scanner-if00", true},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", true},
        {"/dev/ttyS", false},
        {"/dev/ttyUSB", false},
        {"/dev/tty0", false},
        {"/dev/tty", false},
        {"/dev/pts/ptmx", false},
        {"/dev/pts/", false},
        {"/dev/serial/", false},
        {"/dev/input/event3", false},
        {"COM3", false},
        {"ttyUSB0", false},
        {"/dev/ttyUSB0x", false},
        {"/tmp/dev/ttyUSB0", false},
        {"", false},
        {"SIM", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSerialDevicePath(c.path), c.serial) << c.path;
}

// A link to a terminal is a port (socat and udev make such links); a link
// to anything else, or a link whose target is gone, is not.
TEST(SerialPorts, LinksCountByTheirTarget) {
    char tmpl[] = "/tmp/edo-serial-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::string dir = tmpl;
    const std::string pts = dir + "/scanner", other = dir + "/other", dangling = dir + "/gone";
    // The master's descriptor has to stay open through the checks, since the terminal's name under
    // /dev/pts goes away with it. If no terminal can be opened, ptsname gets -1 and returns null,
    // which the next line catches.
    char* name = ::ptsname(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(::symlink(name, pts.c_str()), 0);
    // A character device but no terminal, so testing for the device type alone would wrongly
    // accept it.
    ASSERT_EQ(::symlink("/dev/null", other.c_str()), 0);
    // The target has the same form as the accepted /dev/pts/7, so only its absence can make the
    // answer false.
    ASSERT_EQ(::symlink("/dev/pts/999999", dangling.c_str()), 0);
    EXPECT_TRUE(isSerialDevicePath(QString::fromStdString(pts)));
    EXPECT_FALSE(isSerialDevicePath(QString::fromStdString(other)));
    EXPECT_FALSE(isSerialDevicePath(QString::fromStdString(dangling)));
    std::filesystem::remove_all(dir);
}
