/*
 * Turns a Journal into text of one record per line and back, and names its two places in the
 * working folder. Values pass through encode on writing and decode on reading, so a line break
 * inside a path cannot begin a new record. readJournal first checks the header, the line forms and
 * the closing line, then every path with isInsidePath, and hands over the file entries only when
 * all of that holds.
 */
#include "updater/update_journal.h"

#include "edo/core/files.h"
#include "updater/stage_proof.h"

#include <algorithm>
#include <cstring>

namespace brevanta::updater {

namespace {

const char* const kHeader = "ulmar-edo-update-journal 1";

// A value on one line: '%', line feed and carriage return written as %25,
// %0A and %0D.
std::string encode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

std::string decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            if (code == "25" || code == "0A" || code == "0D") {
                out += code == "25" ? '%' : code == "0A" ? '\n' : '\r';
                // Together with the loop's own step this passes the whole code, so decoded text is
                // not decoded again: "%250A" becomes "%0A", not a line feed.
                i += 2;
                continue;
            }
        }
        // A '%' that starts none of the three codes stays as it is.
        out += text[i];
    }
    return out;
}

// A path as it may stand in a log line or a result: control bytes shown as
// '?', cut to a readable length.
std::string shownPath(const std::string& path) {
    size_t end = std::min<size_t>(path.size(), 300);
    // Steps back while the cut would fall inside a UTF-8 character: a two-byte letter at bytes 299
    // and 300 moves the end to 299 and is left out whole.
    while (end < path.size() && end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80)
        --end;
    std::string shown;
    for (size_t i = 0; i < end; ++i)
        shown += static_cast<unsigned char>(path[i]) < 0x20 || path[i] == 0x7f ? '?' : path[i];
    return end < path.size() ? shown + "…" : shown;
}

} // namespace

std::string journalPath(const std::string& work) {
    return work + "/journal";
}

std::string journalDonePath(const std::string& work) {
    return work + "/journal-done";
}

bool writeJournal(const std::string& path, const Journal& journal, std::string& error) {
    std::string text = std::string(kHeader) + "\n";
    text += "from " + encode(journal.from) + "\n";
    text += "expect " + encode(journal.expect) + "\n";
    text += "token " + encode(journal.token) + "\n";
    for (const Journal::Entry& entry : journal.files)
        text += std::string("file ") + (entry.existed ? "1 " : "0 ") + encode(entry.path) + "\n";
    // The closing line lets readJournal tell a whole journal from one that lost its tail.
    text += "end\n";
    edo::AtomicFileWrite write;
    if (write.stage(path, text, 0600) && write.commit())
        return true;
    error = write.error();
    return false;
}

bool readJournal(const std::string& path, Journal& journal, std::string* refusal) {
    // Only a regular file is read, opened without waiting and never through
    // a link: a pipe planted at the journal's name never holds the updater
    // (nor the start that waits for it).
    std::string text;
    if (!edo::readRegularFile(path, text, 64 << 20))
        return false;
    // Failures of form return with the caller's journal and refusal untouched; recoverInterrupted
    // tells them from a refused path by the empty refusal.
    Journal read;
    bool headed = false;
    bool ended = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false; // cut short
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!headed) {
            if (line != kHeader)
                return false;
            headed = true;
            continue;
        }
        if (line == "end") {
            ended = true;
            break;
        }
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        // "file 1 bin/x" gives the key "file" and the value "1 bin/x": the first character is the
        // existed flag, and the path starts at the third. A line without a blank has an empty
        // value, which a file line may not have.
        const std::string value = blank == std::string::npos ? std::string() : decode(line.substr(blank + 1));
        if (key == "from")
            read.from = value;
        else if (key == "expect")
            read.expect = value;
        else if (key == "token")
            read.token = value;
        else if (key == "file" && value.size() > 2 && (value[0] == '0' || value[0] == '1') && value[1] == ' ')
            read.files.push_back({value.substr(2), value[0] == '1'});
        else
            return false;
    }
    if (!ended)
        return false;
    // Paths are checked after decoding, so a line feed written as %0A is seen as a control
    // character and refused.
    for (const Journal::Entry& entry : read.files) {
        if (!isInsidePath(entry.path)) {
            if (refusal)
                *refusal = "в журнале путь вне папки программы: " + shownPath(entry.path);
            read.files.clear();
            journal = std::move(read);
            return false;
        }
    }
    journal = std::move(read);
    return true;
}

} // namespace brevanta::updater
