/*
 * Leads the user through a fixed list of test codes and derives a scanner's profile from what
 * arrives. After start, each frame goes to feed, which sets repeats and other devices aside,
 * compares the frame with the current code's payload and lets judge and learnTiming write the
 * results into proposal and findings. The first code sets the terminator, prefix and suffix that
 * later codes are compared with, so the order of the list matters. prompt and hint describe the
 * current step, and summary counts the findings.
 */
#include "scanner/scancore/scanner_wizard.h"

#include <algorithm>
#include <limits>

#include "scanner/scancore/function_keys.h"
#include "scanner/scancore/gs1.h"
#include "scanner/scancore/time_math.h"

namespace scancore {

namespace {

// An equal frame that arrives exactly this long after the last one, or later, counts as a new
// reading.
constexpr int64_t kDuplicateWindowMs = 400;

// The 32 printable ASCII characters that are neither letters nor digits.
std::string punctuation() {
    // 0x21 to 0x7E spans 94 characters; less 10 digits and 52 letters, 32 remain. The space, 0x20,
    // is outside the range.
    std::string out;
    for (char c = 0x21; c <= 0x7E; ++c) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            out += c;
    }
    return out;
}

// The words complete the sentence about how the scanner ends its transmission. Whatever is not
// matched above comes out as LF, an empty terminator too, so the caller tests for that first.
std::string terminatorWords(const std::string& terminator) {
    if (terminator == "\r\n")
        return "CR+LF";
    if (terminator == "\r")
        return "Enter (CR)";
    if (terminator == "\t")
        return "табуляцией";
    return "LF";
}

std::string str(int64_t n) {
    return std::to_string(n);
}

} // namespace

// Built on the first call and kept, so the reference stays valid and current can hand out pointers
// into the list. step is an index into it. The first payload has no group separator, which lets
// the first step deal with framing and pace alone; the other four each contain at least one.
const std::vector<WizardTestCode>& wizardTestCodes() {
    static const std::vector<WizardTestCode> codes = [] {
        const std::string kGsText(1, kGs);
        const std::string kGtin = "04607097291111";
        return std::vector<WizardTestCode>{
            {"ean13", "Товарный штрихкод",
             "Базовая проверка: что сканер добавляет к коду от "
             "себя, чем заканчивает передачу и с какой скоростью "
             "печатает.",
             "ean13", "4600000000008", "]E0", false},
            {"gs1_128", "Линейный код с разделителем",
             "Тот же служебный разделитель, что и в маркировке, но "
             "в линейном коде. Многие сканеры передают его здесь "
             "иначе, чем в квадратном.",
             "code128", "01" + kGtin + kGsText + "3103000123", "]C1", true},
            {"dm_tobacco", "Маркировка: короткий код",
             "Квадратный код с максимальной розничной ценой — "
             "как на пачке сигарет. Проверяется передача "
             "разделителя полей.",
             "datamatrix", "01" + kGtin + "21ABCDEFG" + kGsText + "8005123456" + kGsText + "93dGVz", "]d2",
             true},
            {"dm_long", "Маркировка: длинный код",
             "Полный код с проверочной частью, около 80 символов. "
             "Здесь вскрывается обрезка длинных кодов по буферу "
             "сканера — самая частая причина, по которой "
             "маркировка «не бьётся».",
             "datamatrix",
             "01" + kGtin + "21AbC1234567" + kGsText + "91EE10" + kGsText +
                 "92dGVzdC1jcnlwdG8tdGFpbC00NC1jaGFycy1sb25nISE=",
             "]d2", true},
            {"dm_charset", "Маркировка: трудные символы",
             "Знаки препинания и регистр — из них состоит "
             "криптохвост. Если сканер настроен на другую "
             "раскладку клавиатуры, испортится именно этот код, "
             "а обычные штрихкоды будут работать.",
             "datamatrix", "01" + kGtin + "21aA0" + kGsText + "92" + punctuation(), "]d2", true},
        };
    }();
    return codes;
}

// Decides whether a device may be bound by this frame, not whether the code was read correctly. An
// empty reference is refused first, since find reports an empty string as present in any text.
bool looksLikeReference(std::string_view reference, const WizardFrame& frame) {
    if (reference.empty())
        return false;
    const std::string_view body = frameBody(frame.raw);
    if (body.empty())
        return false;
    // The start of the code is enough, so a truncated or partly spoiled reading still identifies
    // the scanner, and find allows for a prefix in front. For the first test code the six
    // characters are "460000"; the other four all begin with "010460".
    if (body.find(reference.substr(0, 6)) != std::string_view::npos)
        return true;
    const std::string noGs = withoutGroupSeparators(reference);
    return !noGs.empty() && body.find(noGs) != std::string_view::npos;
}

std::string visibleText(std::string_view text) {
    return visibleText(text, "⟨", "⟩");
}

// Makes control characters readable in messages by putting a name between open and close. A
// control byte without a name of its own is shown as its decimal value, so 0x1C becomes 28 in
// brackets. Bytes from 0x80 up count as printable through the unsigned cast, which keeps UTF-8
// text whole.
std::string visibleText(std::string_view text, std::string_view open, std::string_view close) {
    std::string out;
    out.reserve(text.size());
    const auto mark = [&](std::string_view name) {
        out.append(open);
        out.append(name);
        out.append(close);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int number = 0;
        if (c == '\t')
            mark("TAB");
        else if (c == '\n')
            mark("LF");
        else if (c == '\r')
            mark("CR");
        else if (c == 0x1D)
            mark("GS");
        else if (c == 0x1E)
            mark("RS");
        else if (const size_t len = functionKeyMarkerAt(text, i, &number)) {
            // The marker is tested before the printable branch so that it appears as one key name
            // and not as its separate bytes.
            mark("F" + str(number));
            // The loop adds one more, so this lands on the first byte after the marker.
            i += len - 1;
        } else if (c >= 0x20)
            out += char(c);
        else
            mark(str(c));
    }
    return out;
}

// Puts proposal back to the defaults, so nothing learned from an earlier scanner remains. deviceId
// may be empty; then the first frame that resembles the current code chooses the device.
void ScannerWizard::start(ScannerTransport transport, const std::string& deviceId) {
    proposal = ScannerProfile{};
    proposal.transport = transport;
    proposal.deviceId = deviceId;
    findings.clear();
    step = 0;
    verified = 0;
    duplicateReported = false;
    realDeviceSeen = false;
    lastRaw.clear();
    lastTimeMs = 0;
}

int ScannerWizard::total() {
    return int(wizardTestCodes().size());
}

bool ScannerWizard::finished() const {
    return step >= total();
}

// Null once the list is done, and also for a negative step, so callers test the result and not
// step.
const WizardTestCode* ScannerWizard::current() const {
    return step >= 0 && !finished() ? &wizardTestCodes()[size_t(step)] : nullptr;
}

// Findings are appended and stay in the order they were raised until the next start.
void ScannerWizard::raise(FindingLevel level, std::string title, std::string detail, std::string advice) {
    findings.push_back({level, std::move(title), std::move(detail), std::move(advice)});
}

// Returns true when the frame was used, as an answer to the current step or as a repeat of the
// last frame, and false when it was ignored. A used answer moves to the next step even if it was
// read wrongly; the verdict is left in findings.
bool ScannerWizard::feed(const WizardFrame& frame) {
    const WizardTestCode* code = current();
    if (!code)
        return false;
    // This comes before the device checks and the judging because a repeat would otherwise be
    // compared with the next code and reported as a misread. An empty lastRaw means that no frame
    // has come since start, and a negative time difference does not count as a repeat.
    if (!duplicateReported && !lastRaw.empty() && frame.raw == lastRaw) {
        const int64_t since = elapsedMs(lastTimeMs, frame.timeMs);
        if (since >= 0 && since < kDuplicateWindowMs) {
            duplicateReported = true;
            raise(FindingLevel::Warn, "Сканер отправляет код дважды",
                  "Один и тот же кадр пришёл два раза подряд. В чек "
                  "товар попадёт в двойном количестве.",
                  "Отключите в сканере дублирующую передачу или "
                  "увеличьте таймаут повторного чтения (Same code delay).");
            // The repeat is the previous code again, not an answer to this step.
            lastTimeMs = frame.timeMs;
            return true;
        }
    }
    // Recorded before the device is checked, so frames ignored below are remembered as well.
    lastRaw = frame.raw;
    lastTimeMs = frame.timeMs;

    // With no device chosen, ordinary typing must not bind the keyboard, so the frame has to name
    // its device and resemble the current code.
    if (proposal.deviceId.empty()) {
        if (frame.device.empty() || !looksLikeReference(code->payload, frame))
            return false;
        proposal.deviceId = frame.device;
        raise(FindingLevel::Ok, "Сканер найден",
              "Коды пришли с устройства, которое прочитало "
              "эталонный код. Касса запомнит его почерк и узнает "
              "сканер, даже если переткнуть его в другой порт, — "
              "набор с клавиатуры в чек при этом не попадёт.");
    } else if (frame.device != proposal.deviceId) {
        // A device picked beforehand may turn out to be the wrong one, so another can still take
        // over by sending the reference code. Once a real device has answered, this is closed and
        // frames from others are ignored.
        if (realDeviceSeen || frame.device.empty() || !looksLikeReference(code->payload, frame))
            return false;
        proposal.deviceId = frame.device;
        raise(FindingLevel::Warn, "Сканер подключён к другому устройству",
              "Эталонный код пришёл не с того устройства, что было "
              "выбрано раньше. Касса переключится на новое — "
              "прежнее слушать больше не будет.");
    }
    // Frames of the simulator do not close the choice, so a run begun with it can still move to a
    // real scanner.
    if (frame.device != "SIM")
        realDeviceSeen = true;

    // judge must run before step advances because it branches on step. At step 0 it calls
    // learnTiming itself, hence the test below, which keeps one frame from being learned twice.
    judge(*code, checkAgainstReference(code->payload, frame.raw, code->aimId), frame);
    if (step > 0)
        learnTiming(frame);
    ++step;
    // configured says that the end of the list was reached, not that the codes matched; skipped
    // and failed steps count towards it too.
    if (finished())
        proposal.configured = true;
    return true;
}

// Nothing is learned from a skipped step. If it is the first, terminator, prefix and suffix stay
// empty, because judge fills them at step 0 alone. The warning raised here keeps summary from
// reporting a run without remarks.
void ScannerWizard::skip() {
    const WizardTestCode* code = current();
    if (!code)
        return;
    raise(FindingLevel::Warn, "Шаг пропущен: " + code->title,
          "Эта проверка не выполнена — соответствующие настройки взяты по умолчанию.");
    ++step;
    if (finished())
        proposal.configured = true;
}

// Works in three parts: framing, which is learned at step 0 and compared afterwards; the group
// separator, for payloads that contain one; and a single verdict on the whole code. The parts are
// independent, so one frame can raise several findings.
void ScannerWizard::judge(const WizardTestCode& code, const ReferenceCheck& check, const WizardFrame& frame) {
    if (step == 0) {
        // Later steps compare their frames with these values and report differences, but do not
        // change them.
        proposal.terminator = check.terminator;
        proposal.prefix = check.prefix;
        proposal.suffix = check.suffix;
        if (!check.aimId.empty())
            proposal.aimId = true;
        learnTiming(frame);
        if (!check.terminator.empty())
            raise(FindingLevel::Ok, "Признак конца кода",
                  "Сканер завершает передачу " + terminatorWords(check.terminator) + ".");
        else
            raise(FindingLevel::Warn, "Сканер не шлёт признак конца кода",
                  "После кода нет ни Enter, ни Tab. Касса будет закрывать "
                  "код по паузе — работает, но на долю секунды "
                  "медленнее.",
                  "Включите в сканере суффикс Enter (CR) — обычно это "
                  "отдельный конфигурационный штрихкод в "
                  "руководстве.");
        if (!check.prefix.empty() || !check.suffix.empty()) {
            std::string detail = "Сканер добавляет";
            if (!check.prefix.empty())
                detail += " префикс «" + visibleText(check.prefix) + "»";
            if (!check.suffix.empty())
                detail += " суффикс «" + visibleText(check.suffix) + "»";
            raise(FindingLevel::Ok, "Найдены лишние символы вокруг кода",
                  detail + ". Касса будет их отрезать.");
        } else {
            raise(FindingLevel::Ok, "Код приходит чистым", "Сканер не добавляет ничего лишнего.");
        }
        if (!check.aimId.empty())
            raise(FindingLevel::Ok, "Сканер сообщает тип кода",
                  "Перед кодом идёт метка «" + check.aimId +
                      "». Тип кода не придётся угадывать по длине и "
                      "составу.");
    } else {
        // Only a different terminator is reported here, not an absent one. The prefix below is
        // compared strictly, so a missing one is reported as well.
        if (!check.terminator.empty() && check.terminator != proposal.terminator)
            raise(FindingLevel::Warn, "Разный конец кода для разных символик",
                  "На коде «" + code.title + "» сканер завершил передачу иначе (" +
                      visibleText(check.terminator) + "), чем на товарном штрихкоде (" +
                      visibleText(proposal.terminator) + ").",
                  "Проверьте в настройках сканера суффиксы отдельно "
                  "для каждой символики — они часто задаются "
                  "независимо.");
        if (check.prefix != proposal.prefix)
            raise(FindingLevel::Warn, "Разный префикс для разных символик",
                  "Ожидали «" + visibleText(proposal.prefix) + "», пришло «" + visibleText(check.prefix) +
                      "».");
    }
    if (check.aimMismatch)
        raise(FindingLevel::Warn, "Сканер определил символику иначе",
              "Код «" + code.title + "» закодирован как " + code.aimId + ", а сканер сообщил " + check.aimId +
                  ".",
              "Чаще всего это значит, что в сканере выключен режим "
              "GS1. Обычные штрихкоды при этом читаются нормально, "
              "а разделитель полей в маркировке передаётся "
              "неверно.");

    // The first test code has no separator and skips this part, so gsMissing and gsSubstitute can
    // first be set at step 1.
    if (code.payload.find(kGs) != std::string::npos) {
        if (check.gsMissing) {
            // Each further code without its separator would repeat the same failure, so it is
            // raised only while the flag is still unset. The flag then stays set for the rest of
            // the run, even if a later code arrives with its separator.
            if (!proposal.gsMissing)
                raise(FindingLevel::Fail, "Разделитель полей не передаётся",
                      "В коде «" + code.title +
                          "» не пришёл служебный разделитель GS. Касса "
                          "будет восстанавливать его сама по "
                          "структуре кода, но часть кодов маркировки "
                          "так разбирается неоднозначно — такую марку "
                          "касса в чек не пропустит.",
                      "Включите в сканере передачу GS настроечным "
                      "штрихкодом из его руководства: «Transmit GS», «GS1 "
                      "separator», «FNC1 as GS» или «Control + X (Ctrl+ASCII)». Подойдёт и "
                      "передача GS функциональной клавишей (F8 и "
                      "другие F1–F12) — касса её понимает.");
            proposal.gsMissing = true;
        } else if (!check.gsSubstitute.empty()) {
            // A substitute already known is not announced again. If a later code brings another
            // one, it is announced and replaces the earlier one in proposal.
            if (check.gsSubstitute != proposal.gsSubstitute) {
                int key = 0;
                // A non-zero length means that the substitute starts with a function-key marker,
                // and key then holds the number for the title.
                const std::string title = functionKeyMarkerAt(check.gsSubstitute, 0, &key)
                                              ? "Разделитель передаётся "
                                                "клавишей F" +
                                                    str(key)
                                              : std::string("Разделитель передаётся "
                                                            "заменой");
                raise(FindingLevel::Ok, title,
                      "Вместо служебного GS сканер шлёт «" + visibleText(check.gsSubstitute) +
                          "». Касса будет подставлять обратно.");
            }
            proposal.gsSubstitute = check.gsSubstitute;
        } else if (check.matched) {
            raise(FindingLevel::Ok,
                  "Разделитель полей передаётся "
                  "правильно",
                  "Сканер шлёт настоящий GS (0x1D) — код маркировки "
                  "разбирается однозначно.");
        }
    }

    // The test payloads are plain ASCII, so bytes and characters are the same count.
    const int64_t length = int64_t(code.payload.size());
    // mismatchAt counts from 0 and the message from 1, so 20 is shown as position 21. It is a
    // lambda so that the text is built only in the branches that show it.
    const auto mismatch = [&check] {
        return "С позиции " + str(check.mismatchAt + 1) + " ожидали «" + visibleText(check.expectedByte) +
               "», пришло «" + visibleText(check.receivedByte) + "».";
    };
    // The first branch that fits gives the only verdict, so the order ranks the causes: a
    // truncated code is reported as truncated even if its characters are spoiled too. Only this
    // branch adds to verified; a code that matched but lost its separator does not count.
    if (check.matched && !check.gsMissing) {
        ++verified;
        raise(FindingLevel::Ok, code.title + ": прочитан верно",
              "Принятое совпало с эталоном полностью, " + str(length) + " симв.");
    } else if (check.matched) {
        // The linear test code has 27 characters, one of them a separator, so the message speaks
        // of the other 26.
        const int64_t separators = std::count(code.payload.begin(), code.payload.end(), kGs);
        raise(FindingLevel::Warn, code.title + ": пришёл без разделителя",
              "Остальные " + str(length - separators) +
                  " симв. совпали с эталоном, не пришёл только "
                  "разделитель GS.");
    } else if (check.truncated) {
        raise(FindingLevel::Fail, code.title + ": код обрезан",
              "Пришло на " + str(check.missing) + " симв. меньше, чем в эталоне (ожидали " + str(length) +
                  "). Обрезанный код маркировки ЕГАИС и Честный Знак "
                  "не примут.",
              "Увеличьте в настройках сканера максимальную длину "
              "передаваемых данных. У многих моделей по "
              "умолчанию стоит ограничение, которого не хватает "
              "на длинные коды.");
    } else if (check.nonAscii) {
        raise(FindingLevel::Fail, code.title + ": в коде появилась кириллица",
              "Символы пришли уже переведёнными через раскладку "
              "клавиатуры системы.",
              "Переведите сканер в режим США (Keyboard country: USA) — при "
              "русской раскладке криптохвост кода маркировки "
              "портится необратимо.");
    } else if (check.punctuationSpoiled) {
        raise(FindingLevel::Fail, code.title + ": испорчены знаки препинания",
              mismatch() + " Цифры и латиница при этом целы — так выглядит "
                           "неверная раскладка клавиатуры сканера.",
              "В настройках сканера выставьте Keyboard country: USA. Обычные "
              "штрихкоды работают и без этого, а маркировка — нет.");
    } else {
        // A negative mismatchAt means that there is no position to show, so a general sentence
        // replaces the one built by mismatch.
        raise(FindingLevel::Fail, code.title + ": код прочитан с ошибкой",
              check.mismatchAt < 0 ? std::string("Принятое не совпало с эталоном.") : mismatch(),
              "Протрите окно сканера и повторите шаг. Если "
              "повторяется — проверьте кабель и режим работы "
              "сканера.");
    }
}

// Sets the three timing limits from the largest pause between keys seen in the run. They only
// follow a new maximum, so a quick frame after a slow one cannot tighten them and split the slower
// codes.
void ScannerWizard::learnTiming(const WizardFrame& frame) {
    // A frame without gaps says nothing about pace, and max_element over an empty range would give
    // an end iterator that must not be dereferenced.
    if (frame.gapsMs.empty())
        return;
    const int64_t largest = signedMs(*std::max_element(frame.gapsMs.begin(), frame.gapsMs.end()));
    // maxGapMs starts at -1, so even a largest gap of 0 counts as new in the first frame.
    if (largest <= proposal.maxGapMs)
        return;
    const int32_t old = proposal.maxGapMs;
    const int64_t limited = std::min<int64_t>(largest, std::numeric_limits<int32_t>::max());
    proposal.maxGapMs = int32_t(limited);
    // A largest gap of 12 ms gives 36 here and 2 * 36 + 40 = 112 for the time-out. A gap of 5 is
    // raised to 30 and gives 100; a gap of 100 is held at 250, and the time-out, 540 by the
    // formula, at 400. The product is taken in 64 bits because three times the 32-bit maximum
    // would overflow.
    proposal.burstGapMs = int32_t(std::clamp<int64_t>(3 * limited, 30, 250));
    proposal.frameTimeoutMs = std::min(2 * proposal.burstGapMs + 40, 400);
    // Warns only when the maximum first passes 60 ms: after a gap of 80, a gap of 95 finds old at
    // 80 and adds no second warning.
    if (largest > 60 && old <= 60)
        raise(FindingLevel::Warn, "Сканер печатает медленно",
              "Максимальная пауза между символами — " + str(largest) +
                  " мс. Это близко к скорости человека, отличить скан "
                  "от ручного набора сложнее.",
              "Уменьшите в настройках сканера межсимвольную "
              "задержку (Inter-character delay) до минимальной.");
}

std::string ScannerWizard::prompt() const {
    const WizardTestCode* code = current();
    return code ? code->title : "Настройка завершена";
}

// The extra sentence appears only while the first step still has to find the device; with a device
// given to start, the plain hint is shown.
std::string ScannerWizard::hint() const {
    const WizardTestCode* code = current();
    if (!code)
        return {};
    if (step == 0 && proposal.deviceId.empty())
        return code->hint + " Заодно касса поймёт, какое из устройств ввода — "
                            "сканер: дальше она будет слушать только его.";
    return code->hint;
}

// Counts what has been found so far without asking whether the run is finished, so a call in the
// middle describes only the steps already done.
std::string ScannerWizard::summary() const {
    const auto count = [this](FindingLevel level) {
        return std::count_if(findings.begin(), findings.end(),
                             [level](const WizardFinding& f) { return f.level == level; });
    };
    const int64_t warns = count(FindingLevel::Warn);
    const int64_t fails = count(FindingLevel::Fail);
    const std::string base = str(verified) + " из " + str(total()) + " кодов";
    // Failures go first and hide the number of warnings, since they call for a change in the
    // scanner itself. The closing sentence below is reached only with neither, so a run with a
    // skipped step does not get it.
    if (fails > 0)
        return "Прочитано верно " + base + ". " + str(fails) +
               " проблем(ы) требуют перенастройки самого сканера.";
    if (warns > 0)
        return "Прочитано верно " + base + ", есть " + str(warns) + " замечани(й) — стоит посмотреть.";
    return "Все проверки пройдены: " + base + ", замечаний нет.";
}

} // namespace scancore
