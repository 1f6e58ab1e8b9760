// The built-in simulator: the wizard's current test code, or the first one,
// typed as a scanner would, flawless or with a typical fault.
#include "scanner/scanner_bridge.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "scanner/scancore/function_keys.h"
#include "scanner/scanner_text.h"

namespace brevanta::app {

using scanner_text::toBytes;

namespace {

// The id is what simulate() compares with its branches, so the two must match; an id without a
// branch plays the code unchanged.
struct Scenario {
    const char* id;
    const char* title;
};

// In the order the card and the wizard show their buttons.
constexpr Scenario kScenarios[] = {
    {"perfect", "Исправный сканер"},
    {"prefix", "Добавляет STX/ETX"},
    {"truncate", "Обрезает длинный код"},
    {"nogs", "Не шлёт разделитель"},
    {"gs_sub", "Шлёт «|» вместо разделителя"},
    {"gs_f8", "Шлёт F8 вместо разделителя"},
    {"layout", "Другая раскладка"},
    {"double", "Бьёт код дважды"},
    {"slow", "Медленная передача"},
};

// Builds a new string, so inserted text is not searched again. An empty replacement removes the
// character: "A|B" with '|' replaced by "" gives "AB".
std::string replaceAll(std::string text, char from, const std::string& to) {
    std::string out;
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

} // namespace

QStringList ScannerBridge::simulations() const {
    QStringList ids;
    for (const Scenario& s : kScenarios)
        ids << QString::fromLatin1(s.id);
    return ids;
}

QString ScannerBridge::simulationTitle(const QString& scenario) const {
    for (const Scenario& s : kScenarios) {
        if (scenario == QLatin1String(s.id))
            return QString::fromUtf8(s.title);
    }
    return scenario;
}

void ScannerBridge::simulate(const QString& scenario) {
    // While no device is bound every frame counts as the bound scanner's,
    // so simulated frames are never foreign.
    const std::string savedBound = session_.boundDevice;
    session_.boundDevice.clear();
    // Puts the bound device back on each way out, the early return below included. savedBound is
    // declared first and so outlives this object, which holds only a reference to it.
    struct Restore {
        scancore::ScanSession& session;
        const std::string& bound;
        ~Restore() { session.boundDevice = bound; }
    } restore{session_, savedBound};

    const scancore::WizardTestCode* code = wizard_.current();
    if (!code) {
        if (scancore::wizardTestCodes().empty())
            return;
        code = &scancore::wizardTestCodes().front();
    }
    std::string text = code->payload;
    std::string suffix = "\r";
    int interval = 4;
    int frames = 1;
    const std::string id = toBytes(scenario);
    if (id == "prefix") {
        text = "\x02" + text + "\x03";
        suffix = "\r\n";
    } else if (id == "truncate") {
        // A 60-character code loses its last 20; one of 40 or fewer is played whole.
        if (text.size() > 40)
            text.resize(40);
    } else if (id == "nogs") {
        text = replaceAll(text, '\x1D', "");
    } else if (id == "gs_sub") {
        text = replaceAll(text, '\x1D', "|");
    } else if (id == "gs_f8") {
        // The marker stands for one key: playSimulatedScan() turns it back into a single F8
        // stroke.
        text = replaceAll(text, '\x1D', scancore::functionKeyMarker(8));
    } else if (id == "layout") {
        // Replaces punctuation and leaves letters, digits, spaces and control characters, the
        // separator among them: "01(04)" becomes "01?04?". The cast matters because isalnum must
        // not be given a negative char.
        for (char& c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x21 && b <= 0x7F && !std::isalnum(b))
                c = '?';
        }
    } else if (id == "double") {
        frames = 2;
    } else if (id == "slow") {
        interval = 90;
    }
    for (int i = 0; i < frames; ++i)
        playSimulatedScan(text, suffix, true, interval);
}

// Feeds the whole scan at once; the pace exists only in the time stamps, so nothing here waits.
void ScannerBridge::playSimulatedScan(const std::string& text, const std::string& suffix, bool asKeys,
                                      int intervalMs) {
    // Starts after the previous simulated scan even if the clock has not got that far. From 1000,
    // ten keys 4 ms apart are stamped 1200 to 1236, the clock is left at 1290, and an immediate
    // second scan starts at 1490.
    const qint64 start = std::max(now(), simulationClock_) + 200;
    session_.keyField = scancore::KeyField::None; // they type into no field
    qint64 t = start;
    const std::string bytes = text + suffix;
    if (asKeys) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            scancore::KeyStroke key;
            int number = 0;
            // Zero means this escape character begins no marker; it is then tried as an ordinary
            // character.
            const size_t marker = bytes[i] == '\x1B' ? scancore::functionKeyMarkerAt(bytes, i, &number) : 0;
            if (marker > 0) {
                key.scanCode = scancore::functionKeyScanCode(number);
                // The loop's own ++i takes the last step: a marker of 4 bytes at index 10 sets i
                // to 13, and reading goes on at 14.
                i += marker - 1;
            } else {
                const std::optional<scancore::KeyChord> chord = scancore::charToKey(bytes[i]);
                if (!chord)
                    continue; // no key types it: no record, no time
                key.scanCode = chord->scanCode;
                key.shift = chord->shift;
                key.ctrl = chord->ctrl;
            }
            key.timeMs = uint64_t(t);
            key.device = "SIM";
            session_.feedKey(key);
            t += intervalMs;
        }
    } else {
        // The bytes go in as one chunk with one time stamp, so t stays at the start and the
        // interval is not used.
        session_.feedSerial(bytes, "SIM", uint64_t(start));
    }
    simulationClock_ = t + 50;
}

} // namespace brevanta::app
