/*
 * Gathers keystrokes and serial bytes into frames and hands each finished frame on as a raw frame,
 * a scan or a foreign scan. feedKey and feedSerial fill the same buffer and share burstDevice and
 * lastKeyMs; a frame ends at its terminator, at a long gap between keys, or when tick finds the
 * input quiet, so tick has to be called regularly. All these ways lead to flush, which takes the
 * frame out of the shared state, has its keys judged, decodes it, and lets classifySource decide
 * which handler hears of it.
 */
#include "scanner/scancore/scan_session.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "scanner/scancore/decode_frame.h"
#include "scanner/scancore/function_keys.h"
#include "scanner/scancore/time_math.h"

namespace scancore {

namespace {

struct KeyRow {
    uint16_t scanCode;
    char plain;
    char shifted;
};

// Scan-code set 1 in the US layout, in the order in which characters are
// looked up for typing.
constexpr KeyRow kKeys[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '}, {0x37, '*', '*'}, {0x4A, '-', '-'},
    {0x4E, '+', '+'}, {0x53, '.', '.'},  {0x47, '7', '7'}, {0x48, '8', '8'}, {0x49, '9', '9'},
    {0x4B, '4', '4'}, {0x4C, '5', '5'},  {0x4D, '6', '6'}, {0x4F, '1', '1'}, {0x50, '2', '2'},
    {0x51, '3', '3'}, {0x52, '0', '0'},
};

const KeyRow* findKey(uint16_t scanCode) {
    for (const KeyRow& row : kKeys) {
        if (row.scanCode == scanCode)
            return &row;
    }
    return nullptr;
}

// Keypad digits of Alt codes, whatever the extended flag says.
int altDigit(uint16_t scanCode) {
    // Zero is a digit here, so "no digit" is -1 and callers test for >= 0.
    switch (scanCode) {
    case 0x52:
        return 0;
    case 0x4F:
        return 1;
    case 0x50:
        return 2;
    case 0x51:
        return 3;
    case 0x4B:
        return 4;
    case 0x4C:
        return 5;
    case 0x4D:
        return 6;
    case 0x47:
        return 7;
    case 0x48:
        return 8;
    case 0x49:
        return 9;
    default:
        return -1;
    }
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Knows capitals only: deviceModelId puts the path in upper case first.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string keyToText(const KeyStroke& key) {
    // The extended flag is not looked at, so the keypad Enter gives CR as well.
    if (key.scanCode == 0x1C)
        return "\r";
    if (key.scanCode == 0x0F)
        return "\t";
    if (!key.extended) {
        if (const int n = functionKeyNumber(key.scanCode))
            return functionKeyMarker(n);
    }
    const KeyRow* row = findKey(key.scanCode);
    if (!row)
        return {};
    // Ctrl keeps the low five bits of the character: ] is 0x5D and gives 0x1D, which is GS.
    // Characters below 0x40, such as digits, give nothing. With Alt held too, the key types its
    // ordinary character.
    if (key.ctrl && !key.alt) {
        const char upper = upperAscii(row->plain);
        if (upper >= 0x40 && upper <= 0x5F)
            return std::string(1, char(upper & 0x1F));
        return {};
    }
    bool shifted = key.shift;
    // Caps Lock turns Shift around for letters only, so both together give a small letter while
    // digits keep their shifted sign.
    if (key.capsLock && isLetter(row->plain))
        shifted = !shifted;
    return std::string(1, shifted ? row->shifted : row->plain);
}

// The reverse of keyToText for one character. CR and TAB are taken first, otherwise they would
// come out as Ctrl+M and Ctrl+I.
std::optional<KeyChord> charToKey(char c) {
    if (c == '\r')
        return KeyChord{0x1C, false, false};
    if (c == '\t')
        return KeyChord{0x0F, false, false};
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        // GS is 0x1D; plus 0x40 it is ], so the chord is Ctrl and the key 0x1B. 0x1E would need ^,
        // which no key types without Shift, and gives nullopt.
        const char wanted = upperAscii(char(byte + 0x40));
        for (const KeyRow& row : kKeys) {
            if (upperAscii(row.plain) == wanted)
                return KeyChord{row.scanCode, false, true};
        }
        return std::nullopt;
    }
    // The first row that fits wins, so digits come from the main keys and not the keypad, and *
    // becomes Shift+8, since that row stands before the keypad's.
    for (const KeyRow& row : kKeys) {
        if (row.plain == c)
            return KeyChord{row.scanCode, false, false};
        if (row.shifted == c)
            return KeyChord{row.scanCode, true, false};
    }
    return std::nullopt;
}

std::string deviceModelId(std::string_view devicePath) {
    std::string upper(devicePath);
    std::transform(upper.begin(), upper.end(), upper.begin(), upperAscii);
    const auto idAfter = [&upper](std::string_view tag) -> std::string {
        const size_t at = upper.find(tag);
        // A tag of four characters and four digits must fit: "vid_1a2b&pid_3c4d" gives
        // "1A2B:3C4D". If either number is missing or is not hexadecimal, the whole id is empty.
        if (at == std::string::npos || at + 8 > upper.size())
            return {};
        const std::string id = upper.substr(at + 4, 4);
        return std::all_of(id.begin(), id.end(), isHexDigit) ? id : std::string();
    };
    const std::string vendor = idAfter("VID_");
    const std::string product = idAfter("PID_");
    if (vendor.empty() || product.empty())
        return {};
    return vendor + ":" + product;
}

void ScanSession::feedKey(const KeyStroke& key) {
    if (key.alt) {
        if (const int digit = altDigit(key.scanCode); digit >= 0) {
            // Digits typed with Alt down are only collected; they become one byte in
            // commitAltCode, once a key without Alt, tick or flush ends the code.
            altDigits += char('0' + digit);
            altActive = true;
            lastKeyMs = key.timeMs;
            if (burstDevice.empty())
                burstDevice = key.device;
            return;
        }
    }
    if (altActive && !key.alt) {
        // Must come before this key's own text is added, or the two characters would change
        // places.
        commitAltCode();
        altActive = false;
    }
    const std::string text = keyToText(key);
    if (text.empty())
        return;
    if (!buffer.empty() && lastKeyMs != 0) {
        const uint64_t gap = key.timeMs > lastKeyMs ? key.timeMs - lastKeyMs : 0;
        // With a burst gap of 60, keys 60 ms apart stay in one frame and 61 ms apart do not. The
        // splitting gap belongs to neither frame and is not stored; a clock that runs backwards
        // counts as a gap of 0.
        if (signedMs(gap) > profile.burstGapMs)
            flush(lastKeyMs);
        else
            gaps.push_back(gap);
    }
    // Stands after the possible flush, which empties burstDevice. The device of the first key
    // stays the frame's device, even if another one types into it.
    if (burstDevice.empty() || buffer.empty())
        burstDevice = key.device;
    if (buffer.empty()) {
        frameOfKeys_ = true;
        frameField_ = keyField;
        // Reads lastKeyMs before it is overwritten below; 0 stands for no earlier key.
        framePauseMs_ = lastKeyMs != 0 && key.timeMs > lastKeyMs ? key.timeMs - lastKeyMs : 0;
        // Copied now, because flush overwrites lastFrameFast_ with this frame's own speed before
        // the run is judged.
        fastBefore_ = lastFrameFast_;
    }
    lastKeyMs = key.timeMs;
    buffer += text;
    if (!profile.terminator.empty()) {
        // Compared with the end of the whole buffer, so a terminator of several keys closes the
        // frame at its last key. With a terminator set, a lone CR does not close it.
        if (endsWith(buffer, profile.terminator))
            flush(key.timeMs);
    } else if (text == "\r" || text == "\n") {
        flush(key.timeMs);
    }
}

bool ScanSession::closedByFraming(std::string_view frame) const {
    if (!profile.terminator.empty())
        return endsWith(frame, profile.terminator);
    return !frame.empty() && (frame.back() == '\r' || frame.back() == '\n');
}

// Returns the position just after the frame end, or npos when there is none yet. Without a
// terminator, "12\r\n34\r" gives 4 from 0, and npos from 4, since the last CR may still be
// followed by LF.
size_t ScanSession::serialFrameEnd(const std::string& bytes, size_t from) const {
    if (!profile.terminator.empty()) {
        const size_t at = bytes.find(profile.terminator, from);
        return at == std::string::npos ? at : at + profile.terminator.size();
    }
    const size_t at = bytes.find_first_of("\r\n", from);
    if (at == std::string::npos || bytes[at] == '\n')
        return at == std::string::npos ? at : at + 1;
    if (at + 1 == bytes.size())
        return std::string::npos; // the next chunk may bring the LF
    return bytes[at + 1] == '\n' ? at + 2 : at + 1;
}

void ScanSession::feedSerial(std::string_view chunk, const std::string& device, uint64_t timeMs) {
    if (chunk.empty())
        return;
    if (burstDevice.empty() || buffer.empty())
        burstDevice = device;
    frameOfKeys_ = false;
    lastKeyMs = timeMs;
    // The unfinished rest goes in front of the new chunk, so a frame end split between two chunks
    // is still found.
    std::string bytes = std::move(buffer);
    bytes.append(chunk);
    buffer.clear();
    size_t from = 0;
    if (skippingFrame) {
        // The start of this frame was lost: the rest of it goes too.
        const size_t end = serialFrameEnd(bytes, 0);
        if (end == std::string::npos) {
            // Only what may begin its end is kept (a CR, or part of the terminator).
            const size_t keep = std::min(bytes.size(), std::max<size_t>(profile.terminator.size(), 1));
            buffer = bytes.substr(bytes.size() - keep);
            return;
        }
        skippingFrame = false;
        burstDevice = device;
        from = end;
    }
    // Every frame end in the bytes closes a frame; a chunk may hold many.
    for (size_t end = serialFrameEnd(bytes, from); end != std::string::npos;
         end = serialFrameEnd(bytes, from)) {
        // "A\rB\rC" without a terminator gives two frames and leaves C in the buffer for the next
        // chunk or for tick.
        buffer.assign(bytes, from, end - from);
        from = end;
        if (burstDevice.empty())
            burstDevice = device;
        flush(timeMs);
    }
    buffer.assign(bytes, from, std::string::npos);
    // Tested after the whole frames are taken out, so a large chunk of many short frames is not
    // dropped.
    if (buffer.size() > kMaxSerialFrameBytes) {
        // No code is that long: noise, or a flood without frame ends. It is
        // dropped, and so are the bytes up to the next frame end.
        buffer.clear();
        gaps.clear();
        burstDevice.clear();
        skippingFrame = true;
        return;
    }
    if (!buffer.empty() && burstDevice.empty())
        burstDevice = device;
}

void ScanSession::dropSerialFrame() {
    // A frame that ends in CR without a terminator is whole already (it only
    // waited for a possible LF): it comes, the loss is after it.
    if (profile.terminator.empty() && !buffer.empty() && buffer.back() == '\r')
        flush(lastKeyMs);
    buffer.clear();
    gaps.clear();
    burstDevice.clear();
    // Stays set until feedSerial meets a frame end, tick finds a pause, or reset is called.
    skippingFrame = true;
}

void ScanSession::tick(uint64_t nowMs) {
    const bool quiet = elapsedMs(lastKeyMs, nowMs) > profile.frameTimeoutMs;
    // Done before the flush below, so that a code typed with Alt at the very end still belongs to
    // its frame.
    if (altActive && quiet) {
        commitAltCode();
        altActive = false;
    }
    if (skippingFrame && quiet) {
        // A pause ends the frame whose start was lost; its rest is not a frame.
        skippingFrame = false;
        buffer.clear();
        burstDevice.clear();
        return;
    }
    if (!buffer.empty() && quiet)
        flush(lastKeyMs);
}

void ScanSession::flush(uint64_t timeMs) {
    // Comes before the test for an empty buffer, as the pending Alt code may be all the frame
    // holds.
    commitAltCode();
    if (buffer.empty()) {
        gaps.clear();
        return;
    }
    // The frame is moved to locals and the members are cleared before a handler runs, so the
    // handler finds the session ready for the next frame. The clear calls are needed: a moved-from
    // string or vector need not be empty.
    const std::string frame = std::move(buffer);
    const std::string device = std::move(burstDevice);
    const std::vector<uint64_t> frameGaps = std::move(gaps);
    buffer.clear();
    burstDevice.clear();
    gaps.clear();
    const bool ofKeys = std::exchange(frameOfKeys_, false);
    lastFrameFast_ = atScannerSpeed(frameGaps);
    // Stays Scan for serial frames, and for keys when judgeKeys is off.
    frameKind = RunKind::Scan;
    if (judgeKeys && ofKeys) {
        KeyRun run;
        run.gaps = frameGaps;
        run.closingKey = closedByFraming(frame);
        run.pauseBeforeMs = framePauseMs_;
        run.fastBefore = fastBefore_;
        run.fromBound = !boundDevice.empty() && device == boundDevice;
        run.exclusive = profile.exclusiveCapture;
        run.field = frameField_;
        frameKind = judgeRun(run);
    }
    // A frame of nothing but CR, LF and TAB reaches no handler, yet it has already set frameKind
    // and lastFrameFast_, which the next frame uses.
    if (frame.find_first_not_of("\r\n\t") == std::string::npos)
        return;
    // Gets the frame with its framing and before the source is known, so a person's typing arrives
    // here as well.
    if (onRawFrame)
        onRawFrame(frame, device, timeMs, frameGaps);
    if (!onScan && !onForeign)
        return;
    ScanEvent event = decodeFrame(profile, frame, device);
    event.source = classifySource(frame, device, frameGaps, event);
    // A run the judge calls a person's is no scan, whichever device typed it.
    if (frameKind != RunKind::Scan && event.source != ScanSource::ForeignScan)
        event.source = ScanSource::Typing;
    switch (event.source) {
    case ScanSource::Bound:
    case ScanSource::SameModel:
    case ScanSource::Fingerprint:
        // minLength counts the bytes of the decoded text, not the keys, and does not apply to
        // foreign scans.
        if (onScan && int64_t(event.text.size()) >= profile.minLength)
            onScan(event);
        break;
    case ScanSource::ForeignScan:
        if (onForeign)
            onForeign(event);
        break;
    default:
        break;
    }
}

// Drops an unfinished frame without calling a handler. The profile, the bound device and frameKind
// stay as they are; with lastKeyMs at 0, the next key has neither gap nor pause.
void ScanSession::reset() {
    skippingFrame = false;
    frameOfKeys_ = false;
    lastFrameFast_ = false;
    buffer.clear();
    gaps.clear();
    altDigits.clear();
    burstDevice.clear();
    altActive = false;
    lastKeyMs = 0;
}

void ScanSession::commitAltCode() {
    if (altDigits.empty())
        return;
    // Long runs of digits only need to be known as "above 255".
    unsigned value = 0;
    // The cap keeps long input from overflowing and from falling back into range: once at 1000,
    // the value stays there. "029" gives byte 29, which is GS; 0 and 256 add nothing.
    for (char d : altDigits)
        value = std::min(value * 10 + unsigned(d - '0'), 1000u);
    altDigits.clear();
    if (value >= 1 && value <= 255)
        buffer += char(value);
}

// Goes by the median, so one stall does not make a scan slow: gaps 5, 5, 80, 5 give 5. For an even
// count it takes the upper middle: 10 and 50 give 50, which is not fast. A single key has no gap
// and is not fast.
bool atScannerSpeed(const std::vector<uint64_t>& gaps) {
    if (gaps.empty())
        return false;
    std::vector<uint64_t> sorted = gaps;
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle <= 30;
}

// The tests run from the surest sign to the weakest, and the first that holds decides. A frame
// without gaps, as serial bytes leave it, can only be Bound or Typing: the other results need
// speed or at least six keys.
ScanSource ScanSession::classifySource(const std::string& frame, const std::string& device,
                                       const std::vector<uint64_t>& frameGaps, const ScanEvent& event) const {
    if (boundDevice.empty() || device == boundDevice)
        return ScanSource::Bound;
    const uint64_t largest = frameGaps.empty() ? 0 : *std::max_element(frameGaps.begin(), frameGaps.end());
    const bool fast = atScannerSpeed(frameGaps);
    const std::string boundModel = deviceModelId(boundDevice);
    if (!boundModel.empty() && boundModel == deviceModelId(device) && fast)
        return ScanSource::SameModel;
    const int64_t keys = int64_t(frameGaps.size()) + 1;

    if (profile.configured && profile.transport == ScannerTransport::Hid && !device.empty()) {
        const int64_t maxGap = profile.maxGapMs < 0 ? profile.burstGapMs / 3 : profile.maxGapMs;
        // The limit follows the profile but stays within 20 to 40 ms: a largest gap of 4 gives 18,
        // raised to 20; 10 gives 30; 20 gives 50, cut to 40.
        const int64_t limit = std::clamp<int64_t>(2 * maxGap + 10, 20, 40);
        const int64_t minKeys = std::max<int64_t>(profile.minLength, 6);
        std::string_view body = frame;
        bool framed = true;
        if (!profile.terminator.empty()) {
            framed = endsWith(body, profile.terminator);
            // The terminator is cut off first, because the suffix stands before it.
            if (framed)
                body.remove_suffix(profile.terminator.size());
        }
        framed = framed && body.substr(0, profile.prefix.size()) == profile.prefix &&
                 endsWith(body, profile.suffix);
        // Unlike the median used elsewhere, the largest gap counts here: one slow key is enough to
        // fail.
        if (framed && keys >= minKeys && signedMs(largest) <= limit && event.kind != CodeKind::Unknown)
            return ScanSource::Fingerprint;
    }
    // The closing key counts too, so seven digits and Enter make eight.
    if (keys >= 8 && fast)
        return ScanSource::ForeignScan;
    return ScanSource::Typing;
}

} // namespace scancore
