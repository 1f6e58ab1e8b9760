// The simulator played into the set-up wizard and outside it. The verdicts
// of the closed loop (every scenario on every test code) are worked out by
// hand from what each scenario does to the code.
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "tests/scanner/support/scanner_test_support.h"

using brevanta::app::ScannerBridge;
using namespace scanner_testing;

namespace {

// A finding as a short code: B1, T1, T3, E1, E2, P1, G1, G2, G2F8, G3,
// V1, V2, V3, V5, V6, D1, K1; "?" and the title for anything else.
std::string code(const QVariantMap& finding) {
    const QString t = finding.value("title").toString();
    static const std::pair<const char*, const char*> exact[] = {
        {"Сканер найден", "B1"},
        {"Признак конца кода", "T1"},
        {"Разный конец кода для разных символик", "T3"},
        {"Найдены лишние символы вокруг кода", "E1"},
        {"Код приходит чистым", "E2"},
        {"Разный префикс для разных символик", "P1"},
        {"Разделитель полей не передаётся", "G1"},
        {"Разделитель передаётся заменой", "G2"},
        {"Разделитель передаётся клавишей F8", "G2F8"},
        {"Разделитель полей передаётся правильно", "G3"},
        {"Сканер отправляет код дважды", "D1"},
    };
    for (const auto& [title, c] : exact) {
        if (t == QString::fromUtf8(title))
            return c;
    }
    static const std::pair<const char*, const char*> endings[] = {
        {": прочитан верно", "V1"},
        {": пришёл без разделителя", "V2"},
        {": код обрезан", "V3"},
        {": испорчены знаки препинания", "V5"},
        {": код прочитан с ошибкой", "V6"},
    };
    for (const auto& [ending, c] : endings) {
        if (t.endsWith(QString::fromUtf8(ending)))
            return c;
    }
    if (t.startsWith(QStringLiteral("Шаг пропущен: ")))
        return "K1";
    return "?" + t.toStdString();
}

class Simulator : public ::testing::Test {
protected:
    void SetUp() override {
        inputs_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        inputs_->install();
    }
    TempDir dir_;
    std::unique_ptr<FakeInputTree> inputs_;
};

TEST_F(Simulator, EveryScenarioOnEveryTestCodeGivesItsVerdicts) {
    // Steps: 0 EAN-13; 1 GS1-128 (one GS); 2 short marking code; 3 long
    // marking code (82 bytes, ends in "="); 4 the punctuation code, which
    // itself holds "|" and every other single-byte substitute candidate.
    // Frames end in CR; a first step that was skipped leaves the proposal
    // without a terminator, so later steps give T3. "slow" types 90 ms
    // apart, beyond the 60 ms pause: every character is a frame of its
    // own, none looks like the code, and the repeated "1" or "0" frames
    // raise D1. The second frame of "double" ends 4 × length + 254 ms after
    // the first: within the 400 ms of a repeat for the two short codes only;
    // after the longer ones it is the next step's answer.
    using Row = std::vector<std::vector<std::string>>; // by step
    const std::map<std::string, Row> expected = {
        {"perfect",
         {{"B1", "T1", "E2", "V1"},
          {"B1", "T3", "G3", "V1"},
          {"B1", "T3", "G3", "V1"},
          {"B1", "T3", "G3", "V1"},
          {"B1", "T3", "G3", "V1"}}},
        {"prefix",
         {{"B1", "T1", "E1", "V1"},
          {"B1", "T3", "P1", "G3", "V1"},
          {"B1", "T3", "P1", "G3", "V1"},
          {"B1", "T3", "P1", "G3", "V1"},
          {"B1", "T3", "P1", "G3", "V1"}}},
        {"truncate",
         {{"B1", "T1", "E2", "V1"},
          {"B1", "T3", "G3", "V1"},
          {"B1", "T3", "V3"},
          {"B1", "T3", "V3"},
          {"B1", "T3", "V3"}}},
        {"nogs",
         {{"B1", "T1", "E2", "V1"},
          {"B1", "T3", "G1", "V2"},
          {"B1", "T3", "G1", "V2"},
          {"B1", "T3", "G1", "V2"},
          {"B1", "T3", "G1", "V2"}}},
        {"gs_sub",
         {{"B1", "T1", "E2", "V1"},
          {"B1", "T3", "G2", "V1"},
          {"B1", "T3", "G2", "V1"},
          {"B1", "T3", "G2", "V1"},
          {"B1", "T3", "V6"}}},
        {"gs_f8",
         {{"B1", "T1", "E2", "V1"},
          {"B1", "T3", "G2F8", "V1"},
          {"B1", "T3", "G2F8", "V1"},
          {"B1", "T3", "G2F8", "V1"},
          {"B1", "T3", "G2F8", "V1"}}},
        {"layout",
         {{"B1", "T1", "E2", "V1"},
          {"B1", "T3", "G3", "V1"},
          {"B1", "T3", "G3", "V1"},
          {"B1", "T3", "V5"},
          {"B1", "T3", "V5"}}},
        {"double",
         {{"B1", "T1", "E2", "V1", "D1"},
          {"B1", "T3", "G3", "V1", "D1"},
          {"B1", "T3", "G3", "V1", "T3", "V3"}, // taken as the long code's answer: cut short
          {"B1", "T3", "G3", "V1", "T3", "V5"}, // taken as the punctuation code's answer
          {"B1", "T3", "G3", "V1"}}},           // the run has ended before the repeat
        {"slow", {{"D1"}, {"D1"}, {"D1"}, {"D1"}, {"D1"}}},
    };
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    ASSERT_EQ(bridge.simulations().size(), 9);
    for (const QString& scenario : bridge.simulations()) {
        const Row& row = expected.at(scenario.toStdString());
        for (int step = 0; step < 5; ++step) {
            bridge.startWizard();
            for (int i = 0; i < step; ++i)
                bridge.skipWizardStep();
            QSignalSpy scanned(&bridge, &ScannerBridge::codeScanned);
            bridge.simulate(scenario);
            std::vector<std::string> got;
            const QVariantList findings = bridge.findings();
            for (int i = step; i < findings.size(); ++i)
                got.push_back(code(findings[i].toMap()));
            EXPECT_EQ(got, row[size_t(step)]) << scenario.toStdString() << " at step " << step;
            const int taken = scenario == "slow"                                   ? 0
                              : (scenario == "double" && (step == 2 || step == 3)) ? 2
                                                                                   : 1;
            EXPECT_EQ(bridge.wizardStep(), step + taken) << scenario.toStdString() << " " << step;
            EXPECT_TRUE(scanned.isEmpty()) << "no scan is handed out during the wizard";
            EXPECT_EQ(bridge.lastKind(), "настройка");
            bridge.cancelWizard();
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.file("profile.json")))) << "nothing was applied";
}

// A whole run on the simulator, applied: the profile learns what the
// scenario showed.
TEST_F(Simulator, ARunOnTheSimulatorConfiguresIt) {
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    bridge.startWizard();
    for (int i = 0; i < 5; ++i)
        bridge.simulate("gs_f8");
    EXPECT_EQ(bridge.wizardStep(), 5);
    EXPECT_EQ(bridge.wizardSummary(), "Все проверки пройдены: 5 из 5 кодов, замечаний нет.");
    bridge.applyWizardResult();
    bridge.cancelWizard(); // as the dialog does on closing
    EXPECT_TRUE(bridge.configured());
    EXPECT_EQ(bridge.boundId(), "SIM");
    EXPECT_EQ(bridge.boundName(), "Имитатор сканера");
    EXPECT_EQ(bridge.transport(), "Имитатор");
    const QVariantMap info = bridge.profileInfo();
    EXPECT_EQ(info.value("gs").toString(), "подменён на «<F8>»");
    EXPECT_EQ(info.value("terminator").toString(), "<CR>");
    EXPECT_EQ(info.value("burstGapMs").toInt(), 30);

    // Decoding now follows the profile: F8 stands for GS again.
    QSignalSpy scanned(&bridge, &ScannerBridge::codeScanned);
    bridge.startWizard();
    bridge.skipWizardStep();
    bridge.skipWizardStep();
    bridge.cancelWizard(); // the simulator plays the code of the step where the run stopped
    bridge.simulate("gs_f8");
    ASSERT_EQ(scanned.size(), 1);
    const QVariantMap scan = scanned[0][0].toMap();
    EXPECT_EQ(scan.value("data").toString(), "0104607097291111"
                                             "21ABCDEFG\x1D"
                                             "8005123456\x1D"
                                             "93dGVz");
    EXPECT_EQ(scan.value("kind").toString(), "marking");
    EXPECT_EQ(scan.value("gtin").toString(), "04607097291111");
}

TEST_F(Simulator, OutsideTheWizardTheFirstCodeIsAScanOfTheSimulator) {
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    QSignalSpy scanned(&bridge, &ScannerBridge::codeScanned);
    QSignalSpy last(&bridge, &ScannerBridge::lastScanChanged);
    bridge.simulate("perfect");
    ASSERT_EQ(scanned.size(), 1);
    const QVariantMap scan = scanned[0][0].toMap();
    EXPECT_EQ(scan.value("data").toString(), "4600000000008");
    EXPECT_EQ(scan.value("kind").toString(), "plain");
    EXPECT_EQ(scan.value("kindName").toString(), "EAN-13");
    EXPECT_EQ(bridge.lastDeviceName(), "Имитатор сканера");
    EXPECT_EQ(bridge.lastRaw(), "4600000000008<CR>");
    EXPECT_EQ(bridge.lastData(), "4600000000008");
    EXPECT_TRUE(bridge.lastFromBound());
    EXPECT_EQ(last.size(), 1);

    // An unknown scenario plays the code unchanged; "double" plays it twice.
    bridge.simulate("no such scenario");
    bridge.simulate("double");
    EXPECT_EQ(scanned.size(), 4);
    // "prefix": STX and ETX stay in the raw frame, the LF after the CR is a frame of its own and dropped.
    bridge.simulate("prefix");
    EXPECT_EQ(bridge.lastRaw(), "<2>4600000000008<3><CR>");
    EXPECT_EQ(scanned.size(), 5);
}

// A real scanner stays bound while the simulator plays: its frames are
// never taken for a foreign scanner's.
TEST_F(Simulator, ABoundScannerStaysBound) {
    const int writer = inputs_->add({5, "Scanner", "usb-1/input0", 0x0c2e, 0x0b61});
    ASSERT_GE(writer, 0);
    ScannerBridge bridge(QString::fromStdString(dir_.file("profile.json")));
    const QString scanner = "usb-1/input0#VID_0C2E&PID_0B61";
    bridge.bindDevice(scanner);
    const std::string before = readFile(dir_.file("profile.json"));
    QSignalSpy foreign(&bridge, &ScannerBridge::rejectedForeign);
    QSignalSpy scanned(&bridge, &ScannerBridge::codeScanned);
    bridge.simulate("perfect");
    EXPECT_EQ(scanned.size(), 1);
    EXPECT_EQ(foreign.size(), 0);
    EXPECT_EQ(bridge.boundId(), scanner);
    EXPECT_EQ(bridge.session().boundDevice, scanner.toStdString());
    EXPECT_EQ(readFile(dir_.file("profile.json")), before);
}

TEST(SimulatorTitles, ByIdAndAnythingElseUnchanged) {
    TempDir dir;
    FakeInputTree(dir.file("machine")).install();
    ScannerBridge bridge(QString{});
    const std::pair<const char*, const char*> titles[] = {
        {"perfect", "Исправный сканер"},
        {"prefix", "Добавляет STX/ETX"},
        {"truncate", "Обрезает длинный код"},
        {"nogs", "Не шлёт разделитель"},
        {"gs_sub", "Шлёт «|» вместо разделителя"},
        {"gs_f8", "Шлёт F8 вместо разделителя"},
        {"layout", "Другая раскладка"},
        {"double", "Бьёт код дважды"},
        {"slow", "Медленная передача"},
        {"Perfect", "Perfect"},
        {"", ""},
    };
    QStringList ids;
    for (const auto& [id, title] : titles) {
        EXPECT_EQ(bridge.simulationTitle(QString::fromUtf8(id)), QString::fromUtf8(title)) << id;
        if (QString::fromUtf8(id) != QString::fromUtf8(title))
            ids << QString::fromUtf8(id);
    }
    EXPECT_EQ(bridge.simulations(), ids);
}

} // namespace

EDO_GTEST_MAIN(scanner_simulator_test) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
