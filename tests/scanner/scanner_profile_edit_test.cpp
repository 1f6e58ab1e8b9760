// The scanner object's profile: read once at start, changed only through
// its operations, each change applied to the decoding session at once and
// saved whole and atomically to "scanner-profile.json".
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>

#include <sys/stat.h>

#include "tests/fakes/disk_faults.h"
#include "tests/scanner/support/scanner_test_support.h"

using brevanta::app::ScannerBridge;
using scancore::ScannerProfile;
using namespace scanner_testing;

namespace {

// Drives a ScannerBridge through binding, settings, reset and the wizard, and compares three
// copies of its profile: the one it reports, the one its session decodes with, and the text of the
// file. The fixture puts a fake machine with one scanner in place before a test builds its bridge,
// so the test can also prepare the file first. SignalLog records the order of the bridge's
// notices, and inode numbers tell a file that was left alone from one saved again with the same
// bytes.
const QString kProfileEditScanner = "usb-0000:00:14.0-2/input0#VID_0C2E&PID_0B61";

// Gives 0 when the file is missing, so two missing files would compare equal: take the first
// number only once a save is known to have happened. An atomic save puts a new file in place of
// the old, which shows here even when the text is the same.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names of the signals in the order they came.
class SignalLog {
public:
    // The lambdas keep a pointer to this log, so it has to stay where it was built while the
    // bridge emits.
    explicit SignalLog(ScannerBridge& b) {
        // One member pointer type fits the whole table because these signals carry no arguments. A
        // signal that is not listed here, codeScanned for one, leaves no trace in the log.
        const std::pair<const char*, void (ScannerBridge::*)()> signalsOf[] = {
            {"bound", &ScannerBridge::boundChanged},     {"profile", &ScannerBridge::profileChanged},
            {"wizard", &ScannerBridge::wizardChanged},   {"serial", &ScannerBridge::serialChanged},
            {"devices", &ScannerBridge::devicesChanged}, {"last", &ScannerBridge::lastScanChanged},
        };
        for (const auto& [name, signal] : signalsOf) {
            // A structured binding cannot be captured by name in C++17, and the text has to
            // outlast the loop, so each lambda gets its own copy.
            const std::string n = name;
            QObject::connect(&b, signal, &b, [this, n] { names.push_back(n); });
        }
    }
    // Empties the log as it reads it, so each check sees just the signals since the previous
    // take().
    std::vector<std::string> take() { return std::exchange(names, {}); }
    std::vector<std::string> names;
};

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        // The id the bridge gives this device is the physical path, then "#VID_" and "&PID_" with
        // the two numbers in upper-case hex: 0x0c2e and 0x0b61 end as "#VID_0C2E&PID_0B61", which
        // is kProfileEditScanner. Change one and the other must follow. The returned descriptor is
        // where a test writes key events.
        scanner_ = tree_->add({5, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61});
        // Has to come before a test makes its bridge, or the bridge would look at the real
        // machine's input devices.
        tree_->install();
    }
    std::string path() const { return dir_.file("data/sub/scanner-profile.json"); }
    QString qpath() const { return QString::fromStdString(path()); }

    // Outside the wizard the session decodes with the profile and knows the
    // bound device; the file holds exactly the profile.
    static void expectInForce(const ScannerBridge& b, const std::string& file, const char* what) {
        EXPECT_EQ(b.session().profile, b.profile()) << what;
        EXPECT_EQ(b.session().boundDevice, b.profile().deviceId) << what;
        // Shows that file and profile agree, not that the format is right, since both sides rest
        // on writeProfile. The format itself is held by the literal text in
        // EveryChangeIsInForceAndSavedByteForByte.
        EXPECT_EQ(readFile(file), scancore::writeProfile(b.profile())) << what;
    }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> tree_;
    int scanner_ = -1;
};

TEST_F(Profile, WithoutAFileTheDefaultsAndNoFileUntilAChange) {
    ScannerBridge bridge(qpath());
    EXPECT_EQ(bridge.transport(), "USB-клавиатура");
    EXPECT_FALSE(bridge.bound());
    EXPECT_FALSE(bridge.configured());
    EXPECT_EQ(bridge.baud(), 9600);
    bridge.refreshDevices();
    bridge.startWizard();
    bridge.simulate("perfect");
    bridge.cancelWizard();
    bridge.simulate("perfect");
    // Both calls set what the defaults already hold, so they count as no change and must not
    // create the file.
    bridge.setBaud(9600);
    bridge.setExclusiveCapture(false);
    EXPECT_FALSE(fileExists(path()));
    bridge.setExclusiveCapture(true);
    ASSERT_TRUE(fileExists(path())) << "the folders are made for it";
    EXPECT_EQ(readFile(path()), scancore::writeProfile(bridge.profile()));
}

TEST_F(Profile, AFileThatDoesNotReadLeavesTheDefaultsAndIsKept) {
    // The fields before the cut are well formed and differ from the defaults, so a reader that
    // kept what it had parsed so far would be caught by the comparison with ScannerProfile{}.
    const std::string cut =
        "{\n    \"transport\": \"serial\",\n    \"baud\": 19200,\n    \"configured\": true";
    for (const std::string& text :
         {cut, std::string(), std::string("[1]"), std::string("{\"baud\": \"fast\"")}) {
        writeFile(path(), text);
        ScannerBridge bridge(qpath());
        EXPECT_EQ(bridge.profile(), ScannerProfile{}) << text;
        // A cancelled run is a chance to write the file without a real change; the unreadable text
        // must survive it.
        bridge.startWizard();
        bridge.cancelWizard();
        EXPECT_EQ(readFile(path()), text) << "not rewritten";
    }
    // A file that reads is in force from the start.
    ScannerProfile saved;
    // Transport, configured, capture and speed all differ from the defaults, so a bridge that
    // ignored the file could not pass.
    saved.transport = scancore::ScannerTransport::Sim;
    saved.deviceId = "SIM";
    saved.deviceName = "Имитатор сканера";
    saved.configured = true;
    saved.exclusiveCapture = true;
    saved.baud = 115200;
    writeFile(path(), scancore::writeProfile(saved));
    ScannerBridge bridge(qpath());
    EXPECT_EQ(bridge.profile(), saved);
    EXPECT_TRUE(bridge.configured());
    EXPECT_EQ(bridge.boundId(), "SIM");
    EXPECT_EQ(bridge.transport(), "Имитатор");
    EXPECT_EQ(bridge.baud(), 115200);
    EXPECT_TRUE(bridge.exclusiveCapture());
    expectInForce(bridge, path(), "read at start");

    // Unbinding clears the configured mark along with the device, but not the transport.
    bridge.unbind();
    EXPECT_FALSE(bridge.bound());
    EXPECT_FALSE(bridge.configured());
    EXPECT_EQ(bridge.transport(), "Имитатор") << "the transport stays";
    expectInForce(bridge, path(), "unbound");
}

TEST_F(Profile, EveryChangeIsInForceAndSavedByteForByte) {
    ScannerBridge bridge(qpath());
    SignalLog log(bridge);

    bridge.bindDevice(kProfileEditScanner);
    // The device list is announced first. Nothing asked for a list before, yet the name and
    // transport of the device are known, so binding makes the list itself.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"devices", "bound", "profile"}));
    EXPECT_EQ(bridge.boundName(), "Honeywell 1900 Scanner");
    EXPECT_EQ(bridge.transport(), "USB-клавиатура");
    expectInForce(bridge, path(), "bind a keyboard");
    // The whole file, as the next start reads it.
    EXPECT_EQ(readFile(path()), scancore::testing::withStringFields(
                                    scancore::testing::kDefaultProfileText,
                                    {{"deviceId", "usb-0000:00:14.0-2/input0#VID_0C2E&PID_0B61"},
                                     {"deviceName", "Honeywell 1900 Scanner"}}));

    bridge.setExclusiveCapture(true);
    EXPECT_EQ(log.take(), std::vector<std::string>{"profile"});
    EXPECT_TRUE(bridge.exclusiveCapture());
    expectInForce(bridge, path(), "exclusive capture");

    bridge.setBaud(19200);
    EXPECT_EQ(log.take(), std::vector<std::string>{"profile"});
    EXPECT_EQ(bridge.baud(), 19200);
    expectInForce(bridge, path(), "speed");
    const ino_t saved = inode(path());
    // Zero and negative speeds are refused, and 19200 is the speed already set. All three must
    // leave the value, the signals and the file alone.
    for (int speed : {0, -9600, 19200}) {
        bridge.setBaud(speed);
        EXPECT_EQ(bridge.baud(), 19200) << speed;
        EXPECT_TRUE(log.take().empty()) << speed;
    }
    bridge.setExclusiveCapture(true);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(inode(path()), saved) << "nothing was saved for changes that change nothing";

    bridge.bindDevice("SIM");
    EXPECT_EQ(bridge.transport(), "Имитатор");
    EXPECT_EQ(bridge.boundName(), "Имитатор сканера");
    expectInForce(bridge, path(), "bind the simulator");

    // With no list entry to take a name or transport from, the id serves as the name and the
    // simulator's transport remains from the bind before.
    bridge.bindDevice("usb-9/input0#VID_1234&PID_5678"); // not in the list
    EXPECT_EQ(bridge.transport(), "Имитатор") << "the transport stays";
    EXPECT_EQ(bridge.boundName(), "usb-9/input0#VID_1234&PID_5678");
    expectInForce(bridge, path(), "bind an unknown id");
    // Drops the signals of the last two binds, which are not checked, so that the next take()
    // shows those of unbind alone.
    log.take();

    bridge.unbind();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"serial", "devices", "bound", "profile"}));
    EXPECT_FALSE(bridge.bound());
    EXPECT_FALSE(bridge.configured());
    EXPECT_EQ(bridge.transport(), "Имитатор");
    EXPECT_EQ(bridge.baud(), 19200);
    EXPECT_TRUE(bridge.exclusiveCapture());
    expectInForce(bridge, path(), "unbind");

    bridge.resetProfile();
    // Here "profile" comes before "bound", the other way round from bind and unbind. Unlike
    // unbind, a reset also takes transport, speed and capture back to the defaults, and it saves
    // them rather than removing the file.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"serial", "devices", "profile", "bound"}));
    EXPECT_EQ(bridge.profile(), ScannerProfile{});
    expectInForce(bridge, path(), "reset");
}

TEST_F(Profile, TheWizardWorksOnItsOwnProfileAndCancellingChangesNothing) {
    ScannerBridge bridge(qpath());
    bridge.bindDevice(kProfileEditScanner);
    bridge.setExclusiveCapture(true);
    const std::string before = readFile(path());
    // Taken beside the text because a needless save of the same profile would leave the bytes
    // equal and only the inode would differ.
    const ino_t saved = inode(path());
    SignalLog log(bridge);

    bridge.startWizard();
    EXPECT_EQ(log.take(), std::vector<std::string>{"wizard"});
    EXPECT_TRUE(bridge.wizardActive());
    ScannerProfile defaults;
    // Exclusive capture is on in the bridge's profile but not in the session's. The kept transport
    // is the keyboard, which is also the default, so plain defaults match here; the run with "SIM"
    // further down tells the two apart.
    EXPECT_EQ(bridge.session().profile, defaults) << "default rules, the transport kept";
    EXPECT_EQ(bridge.session().boundDevice, "") << "every device counts as the scanner";
    for (int i = 0; i < 3; ++i) {
        bridge.skipWizardStep();
        EXPECT_EQ(bridge.wizardVerified(), bridge.wizardStep());
    }
    bridge.simulate("perfect");
    EXPECT_EQ(bridge.wizardStep(), 4);
    // Three skips and one good read make 4, so a skipped step counts as verified too.
    EXPECT_EQ(bridge.wizardVerified(), 4) << "the step, not the count of codes read right";
    log.take();
    bridge.cancelWizard();
    EXPECT_EQ(log.take(), std::vector<std::string>{"wizard"});
    EXPECT_FALSE(bridge.wizardActive());
    EXPECT_EQ(bridge.wizardStep(), 4) << "the run stays readable";
    EXPECT_EQ(bridge.findings().size(), 7) << "three skipped, then the simulator took over from the scanner";
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(inode(path()), saved);
    expectInForce(bridge, path(), "after cancelling");

    // Skipping outside the wizard does nothing; applying neither.
    bridge.skipWizardStep();
    // With no run active there is no result to take, even though the cancelled run's step and
    // findings can still be read.
    bridge.applyWizardResult();
    EXPECT_EQ(bridge.wizardStep(), 4);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(inode(path()), saved);

    // Changes made while a run goes on are saved but leave the session on
    // the wizard's rules until it ends.
    bridge.startWizard();
    // Of these three changes only the transport reaches the running session. The speed of 38400
    // must not show there, which is why the expected profile below differs from the defaults in
    // one field.
    bridge.setBaud(38400);
    bridge.setExclusiveCapture(false);
    bridge.bindDevice("SIM");
    defaults.transport = scancore::ScannerTransport::Sim;
    EXPECT_EQ(bridge.session().profile, defaults) << "the defaults with the transport";
    EXPECT_EQ(bridge.session().boundDevice, "");
    // The file is checked directly, since expectInForce would also demand that the session already
    // use the profile.
    EXPECT_EQ(readFile(path()), scancore::writeProfile(bridge.profile()));
    bridge.cancelWizard();
    // The session takes up the profile as changed during the run, not the one the run began with.
    expectInForce(bridge, path(), "changed during a run");
}

TEST_F(Profile, ApplyingTheWizardsResult) {
    // An empty boundBefore means nothing is bound before the run. Each run has to bring the wizard
    // to step 5, by scans or skips, as the loop below stops the test otherwise.
    struct Case {
        const char* what;
        QString boundBefore;
        std::function<void(ScannerBridge&)> run;
        QString boundAfter;
        QString transport;
    };
    const auto simulated = [](ScannerBridge& b) {
        for (int i = 0; i < 5; ++i)
            b.simulate("perfect");
    };
    const auto skipped = [](ScannerBridge& b) {
        for (int i = 0; i < 5; ++i)
            b.skipWizardStep();
    };
    // Plays the real device: key events go into the fake scanner's descriptor and the bridge reads
    // them as it would a keyboard's. Two codes and three skips make the five steps.
    const auto scanned = [this](ScannerBridge& b) {
        // The literal is split after \x1D because a hex escape takes in every hex digit that
        // follows, and "3103000123" would become part of it.
        const std::string codes[] = {"4600000000008\r", "0104607097291111\x1D"
                                                        "3103000123\r"};
        for (const std::string& c : codes) {
            std::vector<input_event> events;
            // KEY_0 comes after KEY_9 in the input codes, so zero needs a case of its own; '4'
            // gives KEY_1 + 3, which is KEY_4. A code with anything but digits, CR and GS would
            // come out as wrong keys.
            for (char ch : c) {
                // Digits, Enter and Ctrl+] for GS.
                const uint16_t code = ch == '\r'     ? KEY_ENTER
                                      : ch == '\x1D' ? KEY_RIGHTBRACE
                                      : ch == '0'    ? KEY_0
                                                     : uint16_t(KEY_1 + (ch - '1'));
                // Ctrl goes down before the bracket and up after it. Ctrl with ']' stands for 0x5D
                // & 0x1F = 0x1D, the GS character; left down, it would alter the digits that
                // follow.
                if (ch == '\x1D')
                    events.push_back(inputEvent(EV_KEY, KEY_LEFTCTRL, 1));
                const std::vector<input_event> t = tap(code);
                events.insert(events.end(), t.begin(), t.end());
                if (ch == '\x1D')
                    events.push_back(inputEvent(EV_KEY, KEY_LEFTCTRL, 0));
            }
            ASSERT_TRUE(writeAll(scanner_, records(events)));
            const int step = b.wizardStep();
            // Waits for the step before typing the next code, so the two never run together. A
            // failed ASSERT leaves only this lambda; the check for step 5 in the loop then ends
            // the test.
            ASSERT_TRUE(waitUntil([&] { return b.wizardStep() == step + 1; }));
        }
        b.skipWizardStep();
        b.skipWizardStep();
        b.skipWizardStep();
    };
    // The rule behind the table: a device already bound stays when the run used the simulator or
    // found nothing; with nothing bound, whatever the run found is bound; if it found nothing
    // either, only a transport remains.
    const Case cases[] = {
        {"a run on the simulator keeps the scanner bound", kProfileEditScanner, simulated,
         kProfileEditScanner, "USB-клавиатура"},
        {"a run on the simulator binds it when nothing was", "", simulated, "SIM", "Имитатор"},
        {"a run that found no device keeps the bound one", kProfileEditScanner, skipped, kProfileEditScanner,
         "USB-клавиатура"},
        {"a run that found no device, nothing bound", "", skipped, "", "USB-клавиатура"},
        {"a run that found the scanner binds it", "", scanned, kProfileEditScanner, "USB-клавиатура"},
        {"the simulator bound before: a run on it", "SIM", simulated, "SIM", "Имитатор"},
        {"a device bound during a run that found none", "",
         [&](ScannerBridge& b) {
             b.bindDevice(kProfileEditScanner);
             skipped(b);
         },
         kProfileEditScanner, "USB-клавиатура"},
        {"nothing bound at the end: the transport the run began with", "",
         [&](ScannerBridge& b) {
             // Sets up a profile and a run that disagree: the second startWizard begins on the
             // simulator's transport, then the reset puts the profile back on the keyboard. The
             // expected "Имитатор" can therefore only come from the run.
             b.bindDevice("SIM");
             b.unbind();
             b.startWizard(); // begins on the simulator's transport
             b.resetProfile();
             skipped(b);
         },
         "", "Имитатор"},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, not from what the case before it saved.
        std::filesystem::remove(path());
        ScannerBridge bridge(qpath());
        if (!c.boundBefore.isEmpty())
            bridge.bindDevice(c.boundBefore);
        bridge.setBaud(57600);
        bridge.setExclusiveCapture(true);
        bridge.startWizard();
        c.run(bridge);
        ASSERT_EQ(bridge.wizardStep(), 5) << c.what;
        // Read after the run and not assumed to be 57600, because the last case resets the profile
        // while its run goes on.
        const int baud = bridge.baud();
        const bool exclusive = bridge.exclusiveCapture();
        SignalLog log(bridge);
        bridge.applyWizardResult();
        EXPECT_EQ(log.take(), (std::vector<std::string>{"devices", "wizard", "profile", "bound"})) << c.what;
        EXPECT_FALSE(bridge.wizardActive()) << c.what;
        EXPECT_EQ(bridge.boundId(), c.boundAfter) << c.what;
        EXPECT_EQ(bridge.transport(), c.transport) << c.what;
        // Holds even where nothing ended up bound: finishing the wizard is what marks the profile
        // configured.
        EXPECT_TRUE(bridge.configured()) << c.what;
        EXPECT_EQ(bridge.baud(), baud) << c.what << ": the serial settings stay";
        EXPECT_EQ(bridge.exclusiveCapture(), exclusive) << c.what;
        if (c.boundAfter == kProfileEditScanner)
            EXPECT_EQ(bridge.boundName(), "Honeywell 1900 Scanner") << c.what;
        expectInForce(bridge, path(), c.what);
        // Cancelling after the result was applied must not bring the old profile back.
        bridge.cancelWizard();
        expectInForce(bridge, path(), c.what);
    }
}

TEST_F(Profile, TheSummaryOfTheProfile) {
    struct Case {
        const char* what;
        std::function<void(ScannerProfile&)> edit;
        QString terminator, prefix, suffix, gs;
    } cases[] = {
        {"defaults", [](ScannerProfile&) {}, "нет", "", "", "передаётся как есть (0x1D)"},
        {"CR LF, STX and ETX",
         [](ScannerProfile& p) {
             // CR and LF are shown by name, these other control characters by their decimal code:
             // 0x02 becomes "<2>" and 0x03 "<3>".
             p.terminator = "\r\n";
             p.prefix = "\x02";
             p.suffix = "\x03";
         },
         "<CR><LF>", "<2>", "<3>", "передаётся как есть (0x1D)"},
        {"F8 for GS", [](ScannerProfile& p) { p.gsSubstitute = "\x1B[F8]"; }, "нет", "", "",
         "подменён на «<F8>»"},
        {"| for GS", [](ScannerProfile& p) { p.gsSubstitute = "|"; }, "нет", "", "", "подменён на «|»"},
        {"GS dropped",
         [](ScannerProfile& p) {
             // Both marks are set on purpose: the missing GS wins over the substitute in the
             // summary.
             p.gsMissing = true;
             p.gsSubstitute = "|";
         },
         "нет", "", "", "не передаётся, восстанавливаем по структуре"},
    };
    for (const Case& c : cases) {
        ScannerProfile p;
        c.edit(p);
        p.deviceName = "Сканер";
        p.burstGapMs = 75;
        // The profile goes through the file and a new bridge, so the control characters must also
        // survive saving and reading.
        writeFile(path(), scancore::writeProfile(p));
        ScannerBridge bridge(qpath());
        const QVariantMap info = bridge.profileInfo();
        EXPECT_EQ(info.value("terminator").toString(), c.terminator) << c.what;
        EXPECT_EQ(info.value("prefix").toString(), c.prefix) << c.what;
        EXPECT_EQ(info.value("suffix").toString(), c.suffix) << c.what;
        EXPECT_EQ(info.value("gs").toString(), c.gs) << c.what;
        EXPECT_EQ(info.value("deviceName").toString(), "Сканер");
        EXPECT_EQ(info.value("transport").toString(), "USB-клавиатура");
        EXPECT_EQ(info.value("burstGapMs").toInt(), 75);
        // No case sets this field, so 4 is the default coming through.
        EXPECT_EQ(info.value("minLength").toInt(), 4);
        EXPECT_EQ(info.value("configured").toBool(), false);
        EXPECT_EQ(info.value("exclusive").toBool(), false);
        EXPECT_EQ(info.value("aimId").toBool(), false);
    }
}

TEST_F(Profile, TheWizardsCodesAndFindings) {
    ScannerBridge bridge(QString{});
    // Width and height count modules, and a height of 1 marks a linear code: EAN-13 has 3 + 42 + 5
    // + 42 + 3 = 95. Length counts characters of the real payload, where the shown ⟨GS⟩ is one: 16
    // + 1 + 10 = 27 for the second code.
    struct Step {
        const char* symbology;
        int width, height, length;
        const char* payloadStart;
    } steps[] = {
        {"ean13", 95, 1, 13, "4600000000008"},
        {"code128", 200, 1, 27, "0104607097291111⟨GS⟩3103000123"},
        {"datamatrix", 22, 22, 43, "010460709729111121ABCDEFG⟨GS⟩8005123456⟨GS⟩93dGVz"},
        {"datamatrix", 36, 36, 82, "010460709729111121AbC1234567⟨GS⟩91EE10⟨GS⟩92"},
        {"datamatrix", 32, 32, 56,
         "0104607097291111"
         "21aA0⟨GS⟩92!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
    };
    EXPECT_TRUE(bridge.wizardCode().value("hasCode").toBool()) << "before any run: the first code";
    bridge.startWizard();
    for (int i = 0; i < 5; ++i) {
        const QVariantMap code = bridge.wizardCode();
        EXPECT_EQ(code.value("step").toInt(), i);
        EXPECT_EQ(code.value("total").toInt(), 5);
        EXPECT_TRUE(code.value("hasCode").toBool());
        EXPECT_EQ(code.value("symbology").toString(), steps[i].symbology) << i;
        EXPECT_EQ(code.value("width").toInt(), steps[i].width) << i;
        EXPECT_EQ(code.value("height").toInt(), steps[i].height) << i;
        EXPECT_EQ(code.value("linear").toBool(), steps[i].height == 1) << i;
        EXPECT_EQ(code.value("length").toInt(), steps[i].length) << i;
        // Only the start is compared, as the table cuts some payloads short; the length above
        // covers the rest.
        EXPECT_TRUE(code.value("payload").toString().startsWith(QString::fromUtf8(steps[i].payloadStart)))
            << code.value("payload").toString().toStdString();
        const QString bits = code.value("bits").toString();
        // One character for each module with no row separators, so the 22 by 22 code gives 484.
        // The count of '0' and '1' below rules out anything else in the string.
        EXPECT_EQ(bits.size(), steps[i].width * steps[i].height) << i;
        EXPECT_EQ(bits.count('0') + bits.count('1'), bits.size());
        EXPECT_FALSE(code.value("title").toString().isEmpty());
        EXPECT_FALSE(code.value("hint").toString().isEmpty());
        EXPECT_EQ(bridge.wizardTotal(), 5);
        bridge.skipWizardStep();
    }
    const QVariantMap done = bridge.wizardCode();
    // QVariantMap hands out its keys sorted. Past the last step the fields that describe a code
    // are absent, not empty.
    EXPECT_EQ(done.keys(), (QStringList{"hasCode", "step", "total"}));
    EXPECT_EQ(done.value("step").toInt(), 5);
    EXPECT_FALSE(done.value("hasCode").toBool());
    EXPECT_EQ(bridge.wizardPrompt(), "Настройка завершена");
    EXPECT_EQ(bridge.wizardHint(), "");
    EXPECT_EQ(bridge.wizardSummary(), "Прочитано верно 0 из 5 кодов, есть 5 замечани(й) — стоит посмотреть.");

    // Findings of all three levels.
    bridge.startWizard();
    EXPECT_EQ(bridge.wizardPrompt(), "Товарный штрихкод");
    EXPECT_TRUE(bridge.wizardHint().endsWith("дальше она будет слушать только его."));
    bridge.simulate("perfect");
    // Meets the second code, which contains a GS, so losing it can be noticed; the first code has
    // none.
    bridge.simulate("nogs");
    const QVariantList findings = bridge.findings();
    // Stops the test here when the count is wrong, since entries are read by index below.
    ASSERT_EQ(findings.size(), 6);
    QStringList levels;
    for (const QVariant& f : findings)
        levels << f.toMap().value("level").toString();
    EXPECT_EQ(levels, (QStringList{"ok", "ok", "ok", "ok", "fail", "warn"}));
    const QVariantMap g1 = findings[4].toMap();
    EXPECT_EQ(g1.value("title").toString(), "Разделитель полей не передаётся");
    EXPECT_TRUE(g1.value("detail").toString().startsWith("В коде «Линейный код с разделителем»"));
    EXPECT_TRUE(g1.value("advice").toString().startsWith("Включите в сканере передачу GS"));
    EXPECT_EQ(findings[0].toMap().value("advice").toString(), "");
}

// A save that cannot be completed (a full disk, a folder without write
// access) leaves the previous file whole and nothing beside it; the change
// stays in force.
TEST_F(Profile, AFailedSaveLeavesThePreviousFile) {
    ScannerBridge bridge(qpath());
    bridge.bindDevice("SIM");
    const std::string before = readFile(path());
    // Makes sure the limit of 100 bytes used below really cuts the save short.
    ASSERT_GT(before.size(), 200u);
    // Reports through its result instead of EXPECT, so the runners can pass the verdict on. It
    // looks at the bridge and its session, not at the file, which must stay old.
    const auto changeAndCheck = [&] {
        bridge.bindDevice(kProfileEditScanner);
        bridge.setBaud(19200);
        return bridge.boundId() == kProfileEditScanner && bridge.baud() == 19200 &&
               bridge.session().boundDevice == kProfileEditScanner.toStdString();
    };
    EXPECT_TRUE(edo::testing::runWithFileSizeLimit(100, changeAndCheck));
    EXPECT_TRUE(edo::testing::runWithoutWriteAccess(dir_.file("data/sub"), changeAndCheck));
    EXPECT_EQ(readFile(path()), before);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be seen.
    EXPECT_EQ(QDir(QString::fromStdString(dir_.file("data/sub"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"scanner-profile.json"})
        << "no half-written file is left beside it";

    bridge.setExclusiveCapture(true);
    EXPECT_EQ(readFile(path()), scancore::writeProfile(bridge.profile())) << "the next save writes it all";
}

} // namespace

EDO_GTEST_MAIN(scanner_profile_edit_test) {
    // Qt's event loop needs the application object, and the tests that wait for scanned codes
    // depend on that loop, so it is made before they run and outlives them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
