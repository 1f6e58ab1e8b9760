// Serial scanners through a pair of pseudo-terminals made by socat: the
// scanner object opens the near end by its link, the test plays the scanner
// on the far end.
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <ctime>
#include <sys/file.h>
#include <termios.h>
#include <thread>

#include "platform/serial/serial_ports.h"
#include "scanner/scancore/scanner_profile.h"
#include "scanner/scancore/scanner_wizard.h"
#include "tests/scanner/support/pty_pair.h"
#include "tests/scanner/support/scanner_test_support.h"
#include "tests/scanner/support/without_file_override.h"

using brevanta::app::ScannerBridge;
using namespace scanner_testing;

namespace {

const char* selfPath = nullptr;

// A profile bound to the port by its link, at the given speed.
std::string serialProfile(const std::string& port, int baud) {
    scancore::ScannerProfile p;
    p.transport = scancore::ScannerTransport::Serial;
    p.deviceId = port;
    p.deviceName = "Последовательный порт";
    p.baud = baud;
    return scancore::writeProfile(p);
}

class ScannerSerial : public ::testing::Test {
protected:
    void SetUp() override {
        inputs_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        inputs_->install(); // no real keyboard reaches these tests
        pty_ = std::make_unique<PtyPair>(dir_.file("scanner"));
        ASSERT_TRUE(pty_->ok()) << pty_->log();
    }

    QString port() const { return QString::fromStdString(pty_->link()); }

    // Scans seen, by their data.
    static QStringList scans(const QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(0).toMap().value("data").toString();
        return out;
    }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> inputs_;
    std::unique_ptr<PtyPair> pty_;
};

TEST_F(ScannerSerial, EveryFrameReachesCodeScannedOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> writes;
        QStringList expected;
    } cases[] = {
        {"CR", {"4600000000008\r"}, {"4600000000008"}},
        {"LF", {"4600000000008\n"}, {"4600000000008"}},
        {"CR LF", {"4600000000008\r\n"}, {"4600000000008"}},
        {"two frames in one write",
         {"4600000000008\r\n0104607097291111\r\n"},
         {"4600000000008", "0104607097291111"}},
        {"one frame over several writes", {"46000", "00000", "008\r", "\n"}, {"4600000000008"}},
        {"CR at the end of one write, LF in the next", {"ABCDEF\r", "\nGHIJKL\r\n"}, {"ABCDEF", "GHIJKL"}},
    };
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.openSerial(port(), 9600)) << bridge.serialStatus().toStdString();
    for (const Case& c : cases) {
        QSignalSpy spy(&bridge, &ScannerBridge::codeScanned);
        for (const std::string& w : c.writes) {
            ASSERT_TRUE(pty_->send(w));
            processFor(30); // separate reads
        }
        EXPECT_TRUE(waitUntil([&] { return spy.size() >= c.expected.size(); })) << c.what;
        processFor(200); // and nothing more
        EXPECT_EQ(scans(spy), c.expected) << c.what;
        EXPECT_EQ(bridge.lastDeviceName(), port()) << c.what; // a port outside the list is named by its path
    }
}

TEST_F(ScannerSerial, SpeedZeroTakesTheProfileSpeed) {
    writeFile(dir_.file("profile.json"), serialProfile("/dev/ttyS99", 19200));
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.openSerial(port(), 0));
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 19200 бод.");
    EXPECT_TRUE(bridge.serialOpen());
    // The terminal itself runs at that speed.
    const int fd = ::open(pty_->near().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B19200));
    ::close(fd);
    EXPECT_EQ(bridge.baud(), 19200); // the profile is not changed

    ASSERT_TRUE(bridge.openSerial(port(), 38400));
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 38400 бод.");
}

TEST_F(ScannerSerial, AHeldPortIsBusyAndAMissingOneNotFound) {
    ScannerBridge first(QString::fromStdString(dir_.file("first.json")));
    ASSERT_TRUE(first.openSerial(port(), 9600));

    const QString busy = port() + " занят другой программой (драйвер ККТ, 1С, другая касса). Закройте её или "
                                  "выберите другой порт.";
    ScannerBridge second(QString::fromStdString(dir_.file("second.json")));
    QSignalSpy changed(&second, &ScannerBridge::serialChanged);
    EXPECT_FALSE(second.openSerial(port(), 9600));
    EXPECT_FALSE(second.serialOpen());
    EXPECT_EQ(second.serialStatus(), busy);
    EXPECT_EQ(changed.size(), 1);

    // Another program.
    QProcess other;
    other.start(QString::fromLocal8Bit(selfPath), {"--open-serial", port()});
    ASSERT_TRUE(other.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), "false " + busy);

    // The first one still reads.
    QSignalSpy spy(&first, &ScannerBridge::codeScanned);
    ASSERT_TRUE(pty_->send("4600000000008\r"));
    EXPECT_TRUE(waitUntil([&] { return spy.size() == 1; }));

    const QString missing = QString::fromStdString(dir_.file("nothing"));
    EXPECT_FALSE(second.openSerial(missing, 9600));
    EXPECT_EQ(second.serialStatus(),
              missing + " не найден — сканер отключён или ему назначен другой номер порта.");
}

// A port whose mode shuts this user out (a user outside the dialout group)
// says so and names the way in; a busy one stays busy.
TEST_F(ScannerSerial, APortTheUserMayNotOpenSaysWhy) {
    ScannerBridge holder(QString::fromStdString(dir_.file("holder.json")));
    PtyPair held(dir_.file("held"));
    ASSERT_TRUE(held.ok()) << held.log();
    ASSERT_TRUE(holder.openSerial(QString::fromStdString(held.link()), 9600));
    ASSERT_EQ(::chmod(pty_->near().c_str(), 0), 0);
    WithoutFileOverride asAUser;
    const QString denied = port() +
                           " не открывается: нет доступа к порту — нужна группа dialout. Выполните в "
                           "терминале и войдите в систему заново:\nsudo usermod -aG dialout \"$USER\"";
    const QString busy = QString::fromStdString(held.link()) +
                         " занят другой программой (драйвер ККТ, 1С, другая касса). Закройте её или выберите "
                         "другой порт.";
    const struct {
        QString port, status;
    } cases[] = {{port(), denied}, {QString::fromStdString(held.link()), busy}};
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    for (const auto& c : cases) {
        QSignalSpy changed(&bridge, &ScannerBridge::serialChanged);
        EXPECT_FALSE(bridge.openSerial(c.port, 9600));
        EXPECT_EQ(bridge.serialStatus(), c.status);
        EXPECT_FALSE(bridge.serialOpen());
        EXPECT_EQ(changed.size(), 1);
    }
    ASSERT_EQ(::chmod(pty_->near().c_str(), 0600), 0);
    EXPECT_TRUE(bridge.openSerial(port(), 9600)) << bridge.serialStatus().toStdString();
}

// A flood while the window thread is busy: what does not fit is dropped in
// whole frames (never a piece of one, never two codes' pieces made one), the
// frames that come are in order, and the log says it once.
TEST_F(ScannerSerial, AFloodDropsWholeFramesOnly) {
    QStringList logged;
    ScannerBridge::setLogSink([&](const QString& line) { logged << line; });
    const auto noSink = qScopeGuard([] { ScannerBridge::setLogSink({}); });
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.openSerial(port(), 115200));
    QSignalSpy spy(&bridge, &ScannerBridge::codeScanned);
    constexpr int kFrames = 4000;
    std::string flood;
    for (int i = 0; i < kFrames; ++i)
        flood += QStringLiteral("FRAME%1-abcdefghij\r\n").arg(i, 5, 10, QLatin1Char('0')).toStdString();
    std::thread scanner([&] { pty_->send(flood); });
    QThread::msleep(500); // a long call on the window thread: the reader goes on
    scanner.join();
    processFor(500);
    const QStringList codes = scans(spy);
    static const QRegularExpression whole(QStringLiteral("^FRAME(\\d{5})-abcdefghij$"));
    int last = -1;
    for (const QString& code : codes) {
        const QRegularExpressionMatch m = whole.match(code);
        ASSERT_TRUE(m.hasMatch()) << code.toStdString();
        EXPECT_GT(m.captured(1).toInt(), last) << "in order";
        last = m.captured(1).toInt();
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^FRAME\\d{5}-abcdefghij<CR><LF>$"))
                    .match(bridge.lastRaw())
                    .hasMatch())
        << "the last frame is whole: " << bridge.lastRaw().toStdString();
    EXPECT_GT(codes.size(), 0);
    EXPECT_LT(codes.size(), kFrames) << "the flood did not fit";
    EXPECT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
    EXPECT_EQ(logged.value(0),
              port() + ": сканер шлёт данные быстрее, чем программа успевает их разобрать; лишние "
                       "коды отброшены.");

    // Afterwards every frame comes again.
    spy.clear();
    ASSERT_TRUE(pty_->send("4600000000008\r\n"));
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(scans(spy), QStringList{"4600000000008"});
}

// A program that only locks the terminal with flock() keeps the port too,
// even from the superuser, whom the exclusive mode of the terminal lets in.
TEST_F(ScannerSerial, AFlockedPortIsBusy) {
    const int holder = ::open(pty_->near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    EXPECT_FALSE(bridge.openSerial(port(), 9600));
    EXPECT_TRUE(bridge.serialStatus().contains("занят другой программой"))
        << bridge.serialStatus().toStdString();
    EXPECT_FALSE(bridge.serialOpen());
    ::close(holder);
    EXPECT_TRUE(bridge.openSerial(port(), 9600)) << bridge.serialStatus().toStdString();
}

double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TEST_F(ScannerSerial, AVanishedPortStopsReadingAndComesBackWithItsLink) {
    writeFile(dir_.file("profile.json"), serialProfile(pty_->link(), 9600));
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.serialOpen()) << "the constructor opens the profile's port";
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 9600 бод.");

    pty_->stop();
    const QString gone = port() + " пропал — сканер отключён? Подключите и выберите порт снова.";
    ASSERT_TRUE(waitUntil([&] { return bridge.serialStatus() == gone; }))
        << bridge.serialStatus().toStdString();
    EXPECT_TRUE(bridge.serialOpen()) << "the port is held until it is closed or opened again";

    // Nothing spins on the hung-up terminal.
    const double before = cpuSeconds();
    processFor(1000);
    const double used = cpuSeconds() - before;
    EXPECT_LT(used, 0.15) << "CPU seconds used in the second after the port vanished";

    pty_->restart();
    ASSERT_TRUE(pty_->ok());
    bridge.syncSerial();
    EXPECT_TRUE(bridge.serialOpen());
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 9600 бод.");
    QSignalSpy spy(&bridge, &ScannerBridge::codeScanned);
    ASSERT_TRUE(pty_->send("4600000000008\r"));
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(bridge.lastFromBound(), true);

    // An open, reading port is left alone.
    QSignalSpy changed(&bridge, &ScannerBridge::serialChanged);
    bridge.syncSerial();
    EXPECT_EQ(changed.size(), 0);
}

// The notice of a port that vanished comes late, after another port was
// opened: it is dropped.
TEST_F(ScannerSerial, ALateVanishNoticeOfAnotherPortIsDropped) {
    PtyPair second(dir_.file("second"));
    ASSERT_TRUE(second.ok()) << second.log();
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.openSerial(port(), 9600));
    pty_->stop();
    QThread::msleep(300); // the reader has posted its notice; the event loop has not run
    const QString other = QString::fromStdString(second.link());
    ASSERT_TRUE(bridge.openSerial(other, 9600));
    processFor(200);
    EXPECT_EQ(bridge.serialStatus(), other + " открыт, 9600 бод.");
}

TEST_F(ScannerSerial, SyncClosesAPortTheProfileNoLongerNames) {
    writeFile(dir_.file("profile.json"), serialProfile(pty_->link(), 9600));
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.serialOpen());
    // Binding a device that is no serial port (the simulator) closes it.
    QSignalSpy changed(&bridge, &ScannerBridge::serialChanged);
    bridge.bindDevice("SIM");
    EXPECT_FALSE(bridge.serialOpen());
    EXPECT_EQ(bridge.serialStatus(), "");
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(bridge.transport(), "Имитатор");
    // And the port is free for others again.
    ScannerBridge other(QString::fromStdString(dir_.file("other.json")));
    EXPECT_TRUE(other.openSerial(port(), 9600)) << other.serialStatus().toStdString();
}

// The set-up wizard over the serial port, applied: the port stays the scanner.
TEST_F(ScannerSerial, TheWizardRunsOverThePort) {
    writeFile(dir_.file("profile.json"), serialProfile(pty_->link(), 9600));
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.serialOpen());
    QSignalSpy serial(&bridge, &ScannerBridge::serialChanged);
    bridge.startWizard();
    EXPECT_EQ(serial.size(), 0) << "the open port is left as it is";
    for (int step = 0; step < 5; ++step) {
        ASSERT_TRUE(pty_->send(scancore::wizardTestCodes()[size_t(step)].payload + "\r\n"));
        ASSERT_TRUE(waitUntil([&] { return bridge.wizardStep() == step + 1; })) << step;
    }
    EXPECT_EQ(bridge.wizardSummary(), "Все проверки пройдены: 5 из 5 кодов, замечаний нет.");
    bridge.applyWizardResult();
    bridge.cancelWizard();
    EXPECT_TRUE(bridge.configured());
    EXPECT_EQ(bridge.transport(), "COM-порт");
    EXPECT_EQ(bridge.boundId(), port());
    EXPECT_EQ(bridge.profileInfo().value("terminator").toString(), "<CR><LF>");
    EXPECT_TRUE(bridge.serialOpen());
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 9600 бод.");
    QSignalSpy scanned(&bridge, &ScannerBridge::codeScanned);
    ASSERT_TRUE(pty_->send("4600000000008\r\n"));
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 1; }));
    EXPECT_EQ(scanned[0][0].toMap().value("data").toString(), "4600000000008");
}

TEST_F(ScannerSerial, ANewSpeedReopensTheOpenPort) {
    writeFile(dir_.file("profile.json"), serialProfile(pty_->link(), 9600));
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_TRUE(bridge.serialOpen());
    bridge.setBaud(57600);
    EXPECT_TRUE(bridge.serialOpen());
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 57600 бод.");
    QSignalSpy spy(&bridge, &ScannerBridge::codeScanned);
    ASSERT_TRUE(pty_->send("4600000000008\r"));
    EXPECT_TRUE(waitUntil([&] { return spy.size() == 1; }));
}

// The device list is made off the way to the first frame: the port of the
// profile opens in the constructor, the list comes once the event loop runs.
TEST_F(ScannerSerial, TheProfilesPortOpensAtOnceAndTheListComesWithTheEventLoop) {
    writeFile(dir_.file("profile.json"), serialProfile(pty_->link(), 9600));
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    QSignalSpy listed(&bridge, &ScannerBridge::devicesChanged);
    ASSERT_TRUE(bridge.serialOpen()) << bridge.serialStatus().toStdString();
    EXPECT_EQ(bridge.serialStatus(), port() + " открыт, 9600 бод.");
    EXPECT_TRUE(bridge.devices().isEmpty()) << "not listed before the event loop runs";

    QSignalSpy scanned(&bridge, &ScannerBridge::codeScanned);
    ASSERT_TRUE(pty_->send("4600000000008\r"));
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 1 && !bridge.devices().isEmpty(); }));
    EXPECT_TRUE(bridge.lastFromBound());
    EXPECT_EQ(bridge.lastDeviceName(), port());
    EXPECT_EQ(bridge.devices().last().toMap().value("id").toString(), "SIM");
    processFor(200);
    EXPECT_EQ(listed.size(), 1) << "the first list is announced once";
}

// A list made on request before the first one came is not replaced by it.
TEST_F(ScannerSerial, AListMadeBeforeTheFirstOneCameStays) {
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    bridge.bindDevice("SIM");
    ASSERT_FALSE(bridge.devices().isEmpty());
    EXPECT_TRUE(bridge.devices().last().toMap().value("bound").toBool());
    QSignalSpy listed(&bridge, &ScannerBridge::devicesChanged);
    processFor(300);
    EXPECT_EQ(listed.size(), 0);
    EXPECT_TRUE(bridge.devices().last().toMap().value("bound").toBool());
}

// A maker that holds the first listing back (the program, until its
// window's first frame is out) gets it when it begins it, and not before;
// a list wanted meanwhile is made at once.
TEST_F(ScannerSerial, AHeldListingComesWhenBegunOrWhenWanted) {
    {
        ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
        bridge.holdFirstListing();
        QSignalSpy listed(&bridge, &ScannerBridge::devicesChanged);
        processFor(300);
        EXPECT_EQ(listed.size(), 0) << "listed although held";
        EXPECT_TRUE(bridge.devices().isEmpty());
        bridge.beginFirstListing();
        ASSERT_TRUE(waitUntil([&] { return listed.size() == 1; }));
        bridge.beginFirstListing(); // once only
        processFor(200);
        EXPECT_EQ(listed.size(), 1);
        EXPECT_EQ(bridge.devices().last().toMap().value("id").toString(), "SIM");
    }
    // With the serial ports of this machine (those of sysfs: a pty is not
    // among them), as a list made by the first listing has them.
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    bridge.holdFirstListing();
    bridge.bindDevice("SIM");
    ASSERT_FALSE(bridge.devices().isEmpty()) << "no list made at once while held";
    EXPECT_TRUE(bridge.devices().last().toMap().value("bound").toBool());
    QStringList serialPorts;
    for (const QVariant& device : bridge.devices()) {
        if (device.toMap().value("transport").toString() == "serial")
            serialPorts << device.toMap().value("id").toString();
    }
    EXPECT_EQ(serialPorts, brevanta::platform::serialPortPaths());
}

} // namespace

EDO_GTEST_MAIN(scanner_serial_test) {
    selfPath = argv[0];
    QCoreApplication app(argc, argv);
    // The second program of the busy test: opens the port and says how it went.
    if (argc == 3 && std::string(argv[1]) == "--open-serial") {
        TempDir dir;
        FakeInputTree(dir.file("machine")).install();
        ScannerBridge bridge(QString::fromStdString(dir.file("profile.json")));
        const bool opened = bridge.openSerial(QString::fromLocal8Bit(argv[2]), 9600);
        std::printf("%s %s\n", opened ? "true" : "false", bridge.serialStatus().toUtf8().constData());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
