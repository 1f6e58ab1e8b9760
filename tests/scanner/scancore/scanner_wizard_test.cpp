/*
 * Drives ScannerWizard with scripted frames and checks what it concludes: its findings and their
 * order, their texts and levels, the proposed profile and the summary. Scanner turns a reference
 * code into the frame that a device with given habits would send; readAll or a single feed hands
 * it over, and an accepted frame is normally judged against the step on screen and moves the
 * wizard on. A run begins with start, and its first code matters most, because later codes are
 * compared with the habits seen there. Frame times are made up, so repeats and pauses need no
 * waiting.
 */
#include "scanner/scancore/scanner_wizard.h"

#include <gtest/gtest.h>

#include "scancore_test_support.h"

using namespace scancore;
using namespace scancore::testing;

namespace {

const std::string kDevice = "/dev/input/by-id/usb-VID_1EAB&PID_8203-event-kbd";
// The ending of the title given to a correctly read code. title() puts the code's own name in
// front.
const std::string kV1 = ": прочитан верно";

// How a scripted scanner sends a test code.
struct Scanner {
    // The order of these fields matters, since tests fill them by position: Scanner{kDevice, "\r",
    // "", "#"} sets device, terminator, prefix and suffix and leaves the rest at their defaults.
    std::string device = kDevice;
    std::string terminator = "\r";
    std::string prefix, suffix;
    bool aim = false;
    std::string gsAs = GS; // what it sends for GS; empty drops it
    // Low enough to pass as a fast scanner: the tests expect the slow finding at 61 ms but not at
    // 40.
    uint64_t gapMs = 5;

    WizardFrame frame(const WizardTestCode& code, uint64_t timeMs) const {
        std::string body;
        // The substitution applies to the payload alone. A GS inside prefix or suffix is sent as
        // it stands.
        for (char c : code.payload)
            body += c == '\x1D' ? gsAs : std::string(1, c);
        WizardFrame f;
        // The identifier comes before even the prefix, and the terminator closes the frame. With
        // default habits the first code gives 13 digits and a CR, 14 bytes.
        f.raw = (aim ? code.aimId : "") + prefix + body + suffix + terminator;
        f.device = device;
        f.timeMs = timeMs;
        // A gap lies between two neighbouring bytes, so 14 bytes get 13 gaps. The frame must not
        // be empty, because size() - 1 would wrap to a huge count.
        f.gapsMs.assign(f.raw.size() - 1, gapMs);
        return f;
    }
};

// Feeds every remaining step's code, a second apart.
void readAll(ScannerWizard& w, const Scanner& s, uint64_t& t) {
    // current() returns null once the last step is done, which ends the loop. A refused frame does
    // not advance the wizard, so the return inside ASSERT_TRUE also keeps the loop from running
    // forever. It leaves only this helper; the calling test goes on with the failure recorded.
    while (const WizardTestCode* code = w.current()) {
        // A second is well outside the time in which a frame counts as a repeat of the one before.
        // t is the caller's clock, so the caller can continue from where this run ended.
        t += 1000;
        ASSERT_TRUE(w.feed(s.frame(*code, t))) << code->id;
    }
}

// Reduces the findings to titles in the order they were added, so a whole run can be compared with
// one list, and an extra, absent or misplaced finding fails.
std::vector<std::string> titles(const ScannerWizard& w) {
    std::vector<std::string> out;
    for (const WizardFinding& f : w.findings)
        out.push_back(f.title);
    return out;
}

std::string title(int step, const std::string& verdict) {
    return testCode(step).title + verdict;
}

// Gives the first finding with this title, or null. The pointer refers into w.findings, so it must
// not be used after another feed, skip or start, which may move or clear the elements.
const WizardFinding* find(const ScannerWizard& w, const std::string& findingTitle) {
    for (const WizardFinding& f : w.findings) {
        if (f.title == findingTitle)
            return &f;
    }
    return nullptr;
}

} // namespace

TEST(WizardTestCodes, Payloads) {
    const auto& codes = wizardTestCodes();
    // An assertion that stops the test, because the loop below indexes a table of five rows and
    // codes[4] is read after it.
    ASSERT_EQ(codes.size(), 5u);
    const std::pair<std::string, size_t> lengths[] = {
        {"ean13", 13}, {"gs1_128", 27}, {"dm_tobacco", 43}, {"dm_long", 82}, {"dm_charset", 56}};
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(codes[i].id, lengths[i].first);
        EXPECT_EQ(codes[i].payload.size(), lengths[i].second) << codes[i].id;
        EXPECT_EQ(codes[i].gs1, i > 0);
    }
    // The 56 bytes are 2 + 14 for the first field, 2 + 3 for the second, one GS, 2 for 92 and 32
    // punctuation marks. The exclamation mark is therefore byte 25, the position that a finding
    // text further down expects.
    EXPECT_EQ(codes[4].payload, "01" + kGtin + "21aA0" + GS + "92!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    EXPECT_EQ(&wizardTestCodes(), &codes); // built once
}

// The findings of whole runs, in their order, with the summary.
TEST(ScannerWizard, ScriptedRuns) {
    // Titles that recur in the lists below. The lists are exact: a finding reported per code
    // appears once for each such code, and one reported per run appears once.
    const std::string tG3 = "Разделитель полей передаётся правильно";
    const std::string tG1 = "Разделитель полей не передаётся";
    const std::string tT1 = "Признак конца кода";
    const std::string tE2 = "Код приходит чистым";
    const std::string tT3 = "Разный конец кода для разных символик";
    const std::string tK1 = "Шаг пропущен: ";
    const std::string allPassed = "Все проверки пройдены: 5 из 5 кодов, замечаний нет.";
    const struct {
        std::string name;
        // Gets a wizard that is already started, and the clock, which the loop reads after the run
        // to time one more frame.
        std::function<void(ScannerWizard&, uint64_t&)> run;
        std::vector<std::string> findings;
        std::string summary;
    } cases[] = {
        {"a clean scanner with CR and a real GS",
         [](ScannerWizard& w, uint64_t& t) { readAll(w, Scanner{}, t); },
         {tT1, tE2, title(0, kV1), tG3, title(1, kV1), tG3, title(2, kV1), tG3, title(3, kV1), tG3,
          title(4, kV1)},
         allPassed},
        {"a scanner that drops GS",
         [](ScannerWizard& w, uint64_t& t) {
             Scanner s;
             // The lost separator is a problem reported once, at the first code that has one,
             // while the verdicts on the four codes are warnings. Hence one problem in the
             // summary, and only the retail code, which has no GS, counts as read correctly.
             s.gsAs = "";
             readAll(w, s, t);
         },
         {tT1, tE2, title(0, kV1), tG1, title(1, ": пришёл без разделителя"),
          title(2, ": пришёл без разделителя"), title(3, ": пришёл без разделителя"),
          title(4, ": пришёл без разделителя")},
         "Прочитано верно 1 из 5 кодов. 1 проблем(ы) требуют перенастройки самого сканера."},
        {"a scanner that sends F8 for GS",
         [](ScannerWizard& w, uint64_t& t) {
             Scanner s;
             // The replacement is learned and reported at the first code with a GS. The later
             // codes then pass without another remark, because F8 is known to stand for GS.
             s.gsAs = F8;
             readAll(w, s, t);
         },
         {tT1, tE2, title(0, kV1), "Разделитель передаётся клавишей F8", title(1, kV1), title(2, kV1),
          title(3, kV1), title(4, kV1)},
         allPassed},
        {"every step skipped",
         [](ScannerWizard& w, uint64_t&) {
             // Seven skips for five steps: the two extra ones must add nothing to a finished run.
             for (int i = 0; i < 7; ++i)
                 w.skip();
         },
         {tK1 + testCode(0).title, tK1 + testCode(1).title, tK1 + testCode(2).title, tK1 + testCode(3).title,
          tK1 + testCode(4).title},
         "Прочитано верно 0 из 5 кодов, есть 5 замечани(й) — стоит посмотреть."},
        {"first step skipped, codes end with CR",
         [](ScannerWizard& w, uint64_t& t) {
             // The terminator is learned from the first code. With that step skipped it stays
             // unknown, so the CR on each of the other four codes is reported as different: one
             // skip and four terminators make the five remarks.
             w.skip();
             readAll(w, Scanner{}, t);
         },
         {tK1 + testCode(0).title, tT3, tG3, title(1, kV1), tT3, tG3, title(2, kV1), tT3, tG3, title(3, kV1),
          tT3, tG3, title(4, kV1)},
         "Прочитано верно 4 из 5 кодов, есть 5 замечани(й) — стоит посмотреть."},
        {"symbology identifiers, one of them wrong, with prefix and suffix",
         [](ScannerWizard& w, uint64_t& t) {
             Scanner s;
             s.aim = true;
             s.prefix = "P";
             s.suffix = "\t";
             s.terminator = "\r\n";
             t += 1000;
             w.feed(s.frame(testCode(0), t));
             WizardFrame f = s.frame(testCode(1), t += 1000);
             // Overwrites the three-byte identifier ]C1 at the front of the frame. The wrong
             // symbology costs a warning, but the code itself matches, so the step still counts as
             // read correctly.
             f.raw.replace(0, 3, "]C0");
             w.feed(f);
             // The P learned at step 0 is now absent, which is reported for each of the three
             // codes left. Together with the wrong identifier that makes four remarks.
             s.prefix = "";
             readAll(w, s, t);
         },
         {tT1, "Найдены лишние символы вокруг кода", "Сканер сообщает тип кода", title(0, kV1),
          "Сканер определил символику иначе", tG3, title(1, kV1), "Разный префикс для разных символик", tG3,
          title(2, kV1), "Разный префикс для разных символик", tG3, title(3, kV1),
          "Разный префикс для разных символик", tG3, title(4, kV1)},
         "Прочитано верно 5 из 5 кодов, есть 4 замечани(й) — стоит посмотреть."},
        {"a slow scanner",
         [](ScannerWizard& w, uint64_t& t) {
             Scanner s;
             // Slowness is reported once and ahead of the terminator, although the later frames
             // are just as slow.
             s.gapMs = 100;
             readAll(w, s, t);
         },
         {"Сканер печатает медленно", tT1, tE2, title(0, kV1), tG3, title(1, kV1), tG3, title(2, kV1), tG3,
          title(3, kV1), tG3, title(4, kV1)},
         "Прочитано верно 5 из 5 кодов, есть 1 замечани(й) — стоит посмотреть."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerWizard w;
        // Naming the device up front lets its frames in without a content check and keeps the
        // finding about a newly found scanner out of the lists.
        w.start(ScannerTransport::Hid, kDevice);
        uint64_t t = 10000;
        c.run(w, t);
        EXPECT_EQ(titles(w), c.findings);
        EXPECT_EQ(w.summary(), c.summary);
        EXPECT_TRUE(w.finished());
        // This holds even for the run in which every step was skipped, so configured tells that
        // the wizard reached its end, not that the scanner was tested.
        EXPECT_TRUE(w.proposal.configured);
        EXPECT_EQ(w.prompt(), "Настройка завершена");
        EXPECT_EQ(w.hint(), "");
        // A finished wizard refuses even a perfect frame from the bound device.
        EXPECT_FALSE(w.feed(Scanner{}.frame(testCode(0), t + 5000)));
    }
}

TEST(ScannerWizard, ProposalFromARun) {
    ScannerWizard w;
    w.start(ScannerTransport::Serial, "COM3");
    Scanner s;
    // Has to match the device given to start; otherwise the frames would come from kDevice, which
    // is not the one bound here.
    s.device = "COM3";
    s.terminator = "\r\n";
    s.prefix = "#";
    s.gsAs = F8;
    s.gapMs = 0;
    uint64_t t = 0;
    readAll(w, s, t);
    // Fields not set below must keep their defaults. gsMissing, for instance, stays false, because
    // F8 stands in for the separator.
    ScannerProfile expected;
    expected.transport = ScannerTransport::Serial;
    expected.deviceId = "COM3";
    expected.terminator = "\r\n";
    expected.prefix = "#";
    expected.gsSubstitute = F8;
    expected.maxGapMs = 0; // gaps of 0 ms are learned: 0 exceeds -1
    // Three times a gap of 0 is still 0, so the lower bounds apply: 30 ms here and 100 ms for the
    // frame timeout.
    expected.burstGapMs = 30;
    expected.frameTimeoutMs = 100;
    expected.configured = true;
    EXPECT_EQ(w.proposal, expected);
    EXPECT_EQ(w.verified, 5);

    // Skipping everything changes nothing but configured.
    w.start(ScannerTransport::Hid, "");
    for (int i = 0; i < 5; ++i)
        w.skip();
    // The wizard object is reused, so this also checks that start clears what the serial run had
    // learned.
    ScannerProfile skipped;
    skipped.configured = true;
    EXPECT_EQ(w.proposal, skipped);
}

TEST(ScannerWizard, FindingTexts) {
    ScannerWizard w;
    w.start(ScannerTransport::Hid, kDevice);
    Scanner s;
    // The GS in the prefix and the function key in the suffix must be learned as bytes but
    // displayed by name in the finding.
    s.prefix = "<" + GS + ">";
    s.suffix = ESC + "[F12]";
    s.terminator = "\t";
    uint64_t t = 0;
    ASSERT_TRUE(w.feed(s.frame(testCode(0), t += 1000)));
    // From here the frames depart from what step 0 taught, which gives the warnings about a
    // different prefix and a different terminator.
    s.prefix = "";
    s.terminator = "\n";
    s.gsAs = "^";
    ASSERT_TRUE(w.feed(s.frame(testCode(1), t += 1000)));
    // Truncated, layout-translated, punctuation-spoiled and plainly wrong codes.
    WizardFrame cut = s.frame(testCode(2), t += 1000);
    // Thirty bytes of a 43-byte code make the 13 fewer in the expected text. The raw text is
    // replaced whole, so the suffix that frame() added is gone too.
    cut.raw = testCode(2).payload.substr(0, 30) + "\n";
    ASSERT_TRUE(w.feed(cut));
    WizardFrame cyrillic = s.frame(testCode(3), t += 1000);
    cyrillic.raw = testCode(3).payload;
    // Each Cyrillic letter takes two bytes in UTF-8, so the code grows by three bytes. The verdict
    // must still be about the alphabet and not about the length.
    cyrillic.raw.replace(cyrillic.raw.find("AbC"), 3, "ФЫВ");
    cyrillic.raw += "\n";
    ASSERT_TRUE(w.feed(cyrillic));
    WizardFrame spoiled = s.frame(testCode(4), t += 1000);
    spoiled.raw = testCode(4).payload;
    // Only one punctuation mark changes. Digits and letters stay intact, which separates this
    // keyboard layout verdict from a plain read error.
    spoiled.raw.replace(spoiled.raw.find('!'), 1, "?");
    spoiled.raw += "\n";
    ASSERT_TRUE(w.feed(spoiled));

    const struct {
        std::string title;
        FindingLevel level;
        std::string detail, advice;
    } expected[] = {
        {"Признак конца кода", FindingLevel::Ok, "Сканер завершает передачу табуляцией.", ""},
        {"Найдены лишние символы вокруг кода", FindingLevel::Ok,
         "Сканер добавляет префикс «<⟨GS⟩>» суффикс «⟨F12⟩». Касса будет их отрезать.", ""},
        {"Разный конец кода для разных символик", FindingLevel::Warn,
         "На коде «Линейный код с разделителем» сканер завершил передачу иначе (⟨LF⟩), чем на товарном "
         "штрихкоде "
         "(⟨TAB⟩).",
         "Проверьте в настройках сканера суффиксы отдельно для каждой символики — они часто задаются "
         "независимо."},
        {"Разный префикс для разных символик", FindingLevel::Warn, "Ожидали «<⟨GS⟩>», пришло «».", ""},
        {"Разделитель передаётся заменой", FindingLevel::Ok,
         "Вместо служебного GS сканер шлёт «^». Касса будет подставлять обратно.", ""},
        {"Линейный код с разделителем: прочитан верно", FindingLevel::Ok,
         "Принятое совпало с эталоном полностью, 27 симв.", ""},
        {"Маркировка: короткий код: код обрезан", FindingLevel::Fail,
         "Пришло на 13 симв. меньше, чем в эталоне (ожидали 43). Обрезанный код маркировки ЕГАИС и Честный "
         "Знак не "
         "примут.",
         "Увеличьте в настройках сканера максимальную длину передаваемых данных. У многих моделей по "
         "умолчанию "
         "стоит ограничение, которого не хватает на длинные коды."},
        {"Маркировка: длинный код: в коде появилась кириллица", FindingLevel::Fail,
         "Символы пришли уже переведёнными через раскладку клавиатуры системы.",
         "Переведите сканер в режим США (Keyboard country: USA) — при русской раскладке криптохвост кода "
         "маркировки портится необратимо."},
        {"Маркировка: трудные символы: испорчены знаки препинания", FindingLevel::Fail,
         "С позиции 25 ожидали «!», пришло «?». Цифры и латиница при этом целы — так выглядит неверная "
         "раскладка "
         "клавиатуры сканера.",
         "В настройках сканера выставьте Keyboard country: USA. Обычные штрихкоды работают и без этого, а "
         "маркировка — нет."},
    };
    // The E1 finding comes before the first verdict; the verdicts of steps 0 and 1 interleave.
    std::vector<const WizardFinding*> got;
    // Texts are looked up by title, so their order plays no part here; ScriptedRuns covers it.
    for (const auto& e : expected) {
        const WizardFinding* f = find(w, e.title);
        ASSERT_NE(f, nullptr) << e.title;
        EXPECT_EQ(int(f->level), int(e.level)) << e.title;
        EXPECT_EQ(f->detail, e.detail) << e.title;
        EXPECT_EQ(f->advice, e.advice) << e.title;
    }
    // The cut, the Cyrillic and the spoiled code are the three problems. When there are problems,
    // the summary counts those and does not mention the warnings.
    EXPECT_EQ(w.summary(),
              "Прочитано верно 2 из 5 кодов. 3 проблем(ы) требуют перенастройки самого сканера.");
}

TEST(ScannerWizard, OtherFindingTexts) {
    const struct {
        std::string name;
        // Starts from a fresh wizard at step 0, so a case about a later code first has to skip up
        // to it.
        std::function<void(ScannerWizard&)> run;
        std::string title;
        FindingLevel level;
        std::string detail, advice;
    } cases[] = {
        {"T2 without a terminator",
         [](ScannerWizard& w) {
             Scanner s;
             s.terminator = "";
             w.feed(s.frame(testCode(0), 1000));
         },
         "Сканер не шлёт признак конца кода", FindingLevel::Warn,
         "После кода нет ни Enter, ни Tab. Касса будет закрывать код по паузе — работает, но на долю секунды "
         "медленнее.",
         "Включите в сканере суффикс Enter (CR) — обычно это отдельный конфигурационный штрихкод в "
         "руководстве."},
        {"T1 with CR LF",
         [](ScannerWizard& w) {
             w.feed(Scanner{kDevice, "\r\n"}.frame(testCode(0), 1000));
         },
         "Признак конца кода", FindingLevel::Ok, "Сканер завершает передачу CR+LF.", ""},
        {"T1 with CR", [](ScannerWizard& w) { w.feed(Scanner{}.frame(testCode(0), 1000)); },
         "Признак конца кода", FindingLevel::Ok, "Сканер завершает передачу Enter (CR).", ""},
        {"T1 with LF",
         [](ScannerWizard& w) {
             w.feed(Scanner{kDevice, "\n"}.frame(testCode(0), 1000));
         },
         "Признак конца кода", FindingLevel::Ok, "Сканер завершает передачу LF.", ""},
        {"E1 with a suffix only",
         [](ScannerWizard& w) {
             // By position this is no prefix and # as suffix, so the expected sentence names the
             // suffix alone.
             w.feed(Scanner{kDevice, "\r", "", "#"}.frame(testCode(0), 1000));
         },
         "Найдены лишние символы вокруг кода", FindingLevel::Ok,
         "Сканер добавляет суффикс «#». Касса будет их отрезать.", ""},
        {"E2", [](ScannerWizard& w) { w.feed(Scanner{}.frame(testCode(0), 1000)); }, "Код приходит чистым",
         FindingLevel::Ok, "Сканер не добавляет ничего лишнего.", ""},
        {"A1",
         [](ScannerWizard& w) {
             Scanner s;
             s.aim = true;
             w.feed(s.frame(testCode(0), 1000));
         },
         "Сканер сообщает тип кода", FindingLevel::Ok,
         "Перед кодом идёт метка «]E0». Тип кода не придётся угадывать по длине и составу.", ""},
        {"A2",
         [](ScannerWizard& w) {
             w.skip();
             WizardFrame f = Scanner{}.frame(testCode(1), 1000);
             // A default Scanner sends no identifier, so one is put in front by hand.
             f.raw = "]C0" + f.raw;
             w.feed(f);
         },
         "Сканер определил символику иначе", FindingLevel::Warn,
         "Код «Линейный код с разделителем» закодирован как ]C1, а сканер сообщил ]C0.",
         "Чаще всего это значит, что в сканере выключен режим GS1. Обычные штрихкоды при этом читаются "
         "нормально, а "
         "разделитель полей в маркировке передаётся неверно."},
        {"G1",
         [](ScannerWizard& w) {
             // One skip leads to gs1_128, the first code with a separator to lose. The skipped
             // step also causes a terminator warning, which this case does not look at.
             w.skip();
             Scanner s;
             s.gsAs = "";
             w.feed(s.frame(testCode(1), 1000));
         },
         "Разделитель полей не передаётся", FindingLevel::Fail,
         "В коде «Линейный код с разделителем» не пришёл служебный разделитель GS. Касса будет "
         "восстанавливать его "
         "сама по структуре кода, но часть кодов маркировки так разбирается неоднозначно — такую марку касса "
         "в чек "
         "не пропустит.",
         "Включите в сканере передачу GS настроечным штрихкодом из его руководства: «Transmit GS», «GS1 "
         "separator», "
         "«FNC1 as GS» или «Control + X (Ctrl+ASCII)». Подойдёт и передача GS функциональной клавишей (F8 и "
         "другие "
         "F1–F12) — касса её понимает."},
        {"G3",
         [](ScannerWizard& w) {
             w.skip();
             w.feed(Scanner{}.frame(testCode(1), 1000));
         },
         "Разделитель полей передаётся правильно", FindingLevel::Ok,
         "Сканер шлёт настоящий GS (0x1D) — код маркировки разбирается однозначно.", ""},
        {"V2",
         [](ScannerWizard& w) {
             // Three skips lead to dm_long. It has 82 bytes, two of them GS, hence the 80 matching
             // characters in the expected text.
             w.skip();
             w.skip();
             w.skip();
             Scanner s;
             s.gsAs = "";
             w.feed(s.frame(testCode(3), 1000));
         },
         "Маркировка: длинный код: пришёл без разделителя", FindingLevel::Warn,
         "Остальные 80 симв. совпали с эталоном, не пришёл только разделитель GS.", ""},
        {"V6 with a position",
         [](ScannerWizard& w) {
             WizardFrame f = Scanner{}.frame(testCode(0), 1000);
             // Index 3 is the fourth character; findings count positions from 1, hence the 4 in
             // the text.
             f.raw[3] = '7';
             w.feed(f);
         },
         "Товарный штрихкод: код прочитан с ошибкой", FindingLevel::Fail,
         "С позиции 4 ожидали «0», пришло «7».",
         "Протрите окно сканера и повторите шаг. Если повторяется — проверьте кабель и режим работы "
         "сканера."},
        {"V6 without a position",
         [](ScannerWizard& w) {
             ReferenceCheck unmatched; // nothing matched, no position known
             // Called directly instead of through feed, because a default check carries no
             // position and so leads to the wording without one.
             w.judge(testCode(0), unmatched, WizardFrame{});
         },
         "Товарный штрихкод: код прочитан с ошибкой", FindingLevel::Fail, "Принятое не совпало с эталоном.",
         "Протрите окно сканера и повторите шаг. Если повторяется — проверьте кабель и режим работы "
         "сканера."},
        {"S1",
         [](ScannerWizard& w) {
             Scanner s;
             s.gapMs = 61;
             w.feed(s.frame(testCode(0), 1000));
         },
         "Сканер печатает медленно", FindingLevel::Warn,
         "Максимальная пауза между символами — 61 мс. Это близко к скорости человека, отличить скан от "
         "ручного "
         "набора сложнее.",
         "Уменьшите в настройках сканера межсимвольную задержку (Inter-character delay) до минимальной."},
        {"K1", [](ScannerWizard& w) { w.skip(); }, "Шаг пропущен: Товарный штрихкод", FindingLevel::Warn,
         "Эта проверка не выполнена — соответствующие настройки взяты по умолчанию.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerWizard w;
        w.start(ScannerTransport::Hid, kDevice);
        c.run(w);
        const WizardFinding* f = find(w, c.title);
        // Leaves the test when the title is absent, since the lines below read through f. The
        // remaining cases are then not run.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(int(f->level), int(c.level));
        EXPECT_EQ(f->detail, c.detail);
        EXPECT_EQ(f->advice, c.advice);
    }
}

// A frame binds a device only when it carries the code on screen.
TEST(ScannerWizard, DeviceBinding) {
    ScannerWizard w;
    // With no device named, the first one to send the code on screen becomes the bound one.
    w.start(ScannerTransport::Hid, "");
    EXPECT_EQ(w.hint(),
              testCode(0).hint +
                  " Заодно касса поймёт, какое из устройств ввода — сканер: дальше она будет слушать "
                  "только его.");
    // Keyboard input with gaps like those of a person typing. If it were accepted, the wizard
    // would bind the keyboard and go on listening to the wrong device.
    WizardFrame typing{"hello\r", "/dev/input/keyboard", 1000, {90, 80, 100, 120, 70}};
    EXPECT_FALSE(w.feed(typing));
    WizardFrame noDevice = Scanner{}.frame(testCode(0), 2000);
    // The right code is refused as well when it names no device, since there would be nothing to
    // bind to.
    noDevice.device = "";
    EXPECT_FALSE(w.feed(noDevice));
    // Refused frames leave no trace: no step is taken and no finding is added.
    EXPECT_EQ(w.step, 0);
    EXPECT_TRUE(w.findings.empty());

    // The simulator binds first but does not count as a real device.
    Scanner sim;
    sim.device = "SIM";
    ASSERT_TRUE(w.feed(sim.frame(testCode(0), 3000)));
    EXPECT_EQ(w.proposal.deviceId, "SIM");
    // While this is false, a real scanner may still replace the simulator, as happens below.
    EXPECT_FALSE(w.realDeviceSeen);
    // The extra sentence about recognising the device is gone from the hint now that one is bound.
    EXPECT_EQ(w.hint(), testCode(1).hint);

    // A real scanner reading the current code takes over.
    WizardFrame wrongCode = Scanner{}.frame(testCode(0), 4000);
    EXPECT_FALSE(w.feed(wrongCode)); // not the code on screen
    // This frame does two things in one call: it switches the device and answers step 1.
    ASSERT_TRUE(w.feed(Scanner{}.frame(testCode(1), 5000)));
    EXPECT_EQ(w.proposal.deviceId, kDevice);
    EXPECT_TRUE(w.realDeviceSeen);

    // After a real device, no other device is heard, not even the simulator.
    Scanner other;
    other.device = "/dev/input/other";
    // Unlike at the switch from the simulator, sending the code on screen does not help this
    // device.
    EXPECT_FALSE(w.feed(other.frame(testCode(2), 6000)));
    EXPECT_FALSE(w.feed(sim.frame(testCode(2), 7000)));
    EXPECT_EQ(w.step, 2);
    // The bound device is heard without a content test.
    ASSERT_TRUE(w.feed(WizardFrame{"garbage\r", kDevice, 8000, {}}));
    // The bad frame still uses up the step: seven characters against 43 are judged a cut code, and
    // the wizard moves on.
    EXPECT_EQ(w.step, 3);

    // The full list shows that the refused frames added nothing, and that the terminator and
    // clean-code findings from the simulator's first code are not repeated after the switch.
    EXPECT_EQ(titles(w),
              (std::vector<std::string>{"Сканер найден", "Признак конца кода", "Код приходит чистым",
                                        title(0, kV1), "Сканер подключён к другому устройству",
                                        "Разделитель полей передаётся правильно", title(1, kV1),
                                        title(2, ": код обрезан")}));
    // Indexes follow the list above: 0 is the first binding, 4 the switch to the real scanner.
    EXPECT_EQ(w.findings[0].detail,
              "Коды пришли с устройства, которое прочитало эталонный код. Касса запомнит его "
              "почерк и узнает сканер, даже если переткнуть его в другой порт, — набор с "
              "клавиатуры в чек при этом не попадёт.");
    EXPECT_EQ(w.findings[4].detail,
              "Эталонный код пришёл не с того устройства, что было выбрано раньше. Касса "
              "переключится на новое — прежнее слушать больше не будет.");
    EXPECT_EQ(int(w.findings[4].level), int(FindingLevel::Warn));

    // A code without its GS still binds a device.
    ScannerWizard bare;
    bare.start(ScannerTransport::Hid, "");
    bare.skip();
    bare.skip();
    Scanner dropping;
    dropping.gsAs = "";
    WizardFrame f = dropping.frame(testCode(2), 1000);
    // Without its start the frame does not bind, even though the rest of the code is intact.
    f.raw = "xx" + f.raw.substr(6); // the first six bytes are not there, the rest is
    EXPECT_FALSE(bare.feed(f));
    ASSERT_TRUE(bare.feed(dropping.frame(testCode(2), 2000)));
}

TEST(ScannerWizard, DuplicateOncePerRun) {
    ScannerWizard w;
    w.start(ScannerTransport::Hid, kDevice);
    const WizardFrame first = Scanner{}.frame(testCode(0), 1000);
    ASSERT_TRUE(w.feed(first));
    WizardFrame repeat = first;
    // 300 ms after the first frame counts as a double transmission; the slow run below shows that
    // 500 ms does not.
    repeat.timeMs = 1300;
    ASSERT_TRUE(w.feed(repeat));
    EXPECT_EQ(w.findings.back().title, "Сканер отправляет код дважды");
    EXPECT_EQ(w.findings.back().detail,
              "Один и тот же кадр пришёл два раза подряд. В чек товар попадёт в двойном количестве.");
    EXPECT_EQ(w.findings.back().advice, "Отключите в сканере дублирующую передачу или увеличьте таймаут "
                                        "повторного чтения (Same code delay).");
    EXPECT_EQ(w.step, 1); // the repeat is no answer to the next step
    const size_t count = w.findings.size();
    // Another copy within the same short time. As the duplicate is reported once per run, this one
    // is taken as an answer to step 1 and gets a verdict, which is why the list grows.
    repeat.timeMs = 1400;
    w.feed(repeat); // judged against step 1 now: no second D1
    EXPECT_EQ(std::count_if(w.findings.begin(), w.findings.end(),
                            [](const WizardFinding& f) { return f.title == "Сканер отправляет код дважды"; }),
              1);
    EXPECT_GT(w.findings.size(), count);

    ScannerWizard slow;
    slow.start(ScannerTransport::Hid, kDevice);
    ASSERT_TRUE(slow.feed(first));
    repeat.timeMs = 1500;
    slow.feed(repeat);
    EXPECT_EQ(find(slow, "Сканер отправляет код дважды"), nullptr);

    // A new run forgets it.
    w.start(ScannerTransport::Hid, kDevice);
    // The clock goes back from 1400 to 1000 here, so nothing remembered from the previous run may
    // take part in the comparison.
    EXPECT_TRUE(w.feed(first));
    repeat.timeMs = 1100;
    EXPECT_TRUE(w.feed(repeat));
    EXPECT_NE(find(w, "Сканер отправляет код дважды"), nullptr);
}

TEST(ScannerWizard, Timing) {
    const struct {
        std::vector<uint64_t> largestGaps; // one frame per entry
        // The rows expect a burst gap of three times the largest gap, held between 30 and 250: 20
        // gives 60, 61 gives 183, 10 is raised to 30 and 100 is lowered to 250. The frame timeout
        // stays between 100 and 400. In {20, 15} the later, smaller gap must not lower the result,
        // and in {100, 120} two slow frames still give one finding.
        int32_t maxGap, burstGap, frameTimeout;
        int slowFindings;
    } cases[] = {
        {{10}, 10, 30, 100, 0},      {{100}, 100, 250, 400, 1}, {{100, 120}, 120, 250, 400, 1},
        {{40, 61}, 61, 183, 400, 1}, {{0}, 0, 30, 100, 0},      {{20, 15}, 20, 60, 160, 0},
    };
    for (const auto& c : cases) {
        ScannerWizard w;
        w.start(ScannerTransport::Hid, kDevice);
        uint64_t t = 0;
        for (uint64_t gap : c.largestGaps) {
            WizardFrame f = Scanner{}.frame(*w.current(), t += 1000);
            // The largest gap sits in the middle, so a wizard that looked at only the first or the
            // last entry would fail.
            f.gapsMs = {gap / 2, gap, gap / 3};
            ASSERT_TRUE(w.feed(f));
        }
        SCOPED_TRACE(c.largestGaps.back());
        EXPECT_EQ(w.proposal.maxGapMs, c.maxGap);
        EXPECT_EQ(w.proposal.burstGapMs, c.burstGap);
        EXPECT_EQ(w.proposal.frameTimeoutMs, c.frameTimeout);
        EXPECT_EQ(std::count_if(w.findings.begin(), w.findings.end(),
                                [](const WizardFinding& f) { return f.title == "Сканер печатает медленно"; }),
                  c.slowFindings);
    }
    // Frames without gaps teach nothing.
    ScannerWizard w;
    w.start(ScannerTransport::Hid, kDevice);
    ASSERT_TRUE(w.feed(WizardFrame{testCode(0).payload + "\r", kDevice, 1000, {}}));
    // The -1 of an unmeasured profile has to survive. The burst gap then keeps its default of 60
    // instead of dropping to the lower bound of 30, as it does for a measured gap of 0.
    EXPECT_EQ(w.proposal.maxGapMs, -1);
    EXPECT_EQ(w.proposal.burstGapMs, 60);
}

TEST(ScannerWizard, PromptsAndLooks) {
    ScannerWizard w;
    w.start(ScannerTransport::Hid, kDevice);
    EXPECT_EQ(ScannerWizard::total(), 5);
    EXPECT_EQ(w.prompt(), "Товарный штрихкод");
    EXPECT_EQ(w.hint(), testCode(0).hint);
    // Compares addresses: current() points into the shared code table and not to a copy.
    EXPECT_EQ(w.current(), &testCode(0));
    w.skip();
    EXPECT_EQ(w.prompt(), "Линейный код с разделителем");

    // The rows show that the first six bytes, 010460, are enough wherever they stand and whatever
    // surrounds them, even in a code cut at 70 bytes. A shorter start is not enough, nor is a
    // damaged one followed by a correct rest.
    const std::string longCode = testCode(3).payload;
    const struct {
        std::string raw;
        bool looks;
    } cases[] = {
        {"010460\r", true},
        {"]d2xx010460yy\r\n", true},
        {"0104\r", false},
        {"]d2\r", false},
        {"\r\n", false},
        {"xx" + withoutGs(longCode).substr(2) + "\r", false},
        {withoutGs(longCode).substr(0, 70), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeReference(longCode, WizardFrame{c.raw, "d", 0, {}}), c.looks) << shown(c.raw);
    // A reference whose first six bytes hold a GS is also found without it.
    const std::string shortReference = "0" + GS + "123456";
    // The first frame holds all seven bytes that remain without the GS; the second lacks the final
    // 6 and is refused.
    EXPECT_TRUE(looksLikeReference(shortReference, WizardFrame{"x0123456y\r", "d", 0, {}}));
    EXPECT_FALSE(looksLikeReference(shortReference, WizardFrame{"x012345y\r", "d", 0, {}}));
    // An empty reference must match nothing, although a plain substring search would find it in
    // any text.
    EXPECT_FALSE(looksLikeReference("", WizardFrame{"anything", "d", 0, {}}));
}

TEST(VisibleText, ControlBytesAndFunctionKeys) {
    // A function key is an ESC followed by F and one or two digits in brackets, and a leading zero
    // is dropped. F123 does not fit, so its ESC is shown by number and the rest as plain text.
    // Control bytes without a name appear in decimal, 0x1F as 31, while 0x7F and UTF-8 letters
    // pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {F8, "⟨F8⟩"},
        {ESC + "[F08]", "⟨F8⟩"},
        {ESC + "[F12]x", "⟨F12⟩x"},
        {ESC, "⟨27⟩"},
        {ESC + "[F123]", "⟨27⟩[F123]"},
        {std::string(1, '\x04'), "⟨4⟩"},
        {std::string(1, '\0'), "⟨0⟩"},
        {"\t\n\r\x1D\x1E\x1F", "⟨TAB⟩⟨LF⟩⟨CR⟩⟨GS⟩⟨RS⟩⟨31⟩"},
        {"AЖ\x7F ~", "AЖ\x7F ~"},
    };
    for (const auto& [raw, visible] : cases)
        EXPECT_EQ(visibleText(raw), visible);
    // The literal is split after \x1D because B is a hex digit and would be read as part of the
    // escape. The two extra arguments replace the default marks around the names.
    EXPECT_EQ(visibleText("A\x1D"
                          "B" +
                              F8 + "\r",
                          "<", ">"),
              "A<GS>B<F8><CR>");
}
