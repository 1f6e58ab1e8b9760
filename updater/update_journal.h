#pragma once
// The journal of one update run: written whole before the first file is
// moved, it names the versions, the token of the result, and every file the
// run is about to place with whether an older copy stood there.
// While "journal" exists the run may have stopped half-way and is rolled
// back whole by whoever comes next; once the new version has passed its
// self-check the journal is renamed "journal-done" (a rename needs no room
// on the disk), and an interrupted run is then completed instead. Either
// is removed when the run has written its result.
#include <string>
#include <vector>

namespace brevanta::updater {

struct Journal {
    struct Entry {
        std::string path; // relative to the program folder, '/' separators
        bool existed = false;
    };
    std::string from;
    std::string expect;
    std::string token;
    std::vector<Entry> files;
};

std::string journalPath(const std::string& work);
std::string journalDonePath(const std::string& work);

// Written through the core's atomic write: whole or not at all.
bool writeJournal(const std::string& path, const Journal& journal, std::string& error);
// False when the file is missing, a link, or not a journal of this format.
// Also false when a file line names a path that leaves the program folder
// (the rule of the stage list, isInsidePath): nothing of such a journal may
// be followed. `refusal` then says which path, and `journal` receives the
// versions and the token alone (no files), so that the refusal can be
// reported to the update that wrote it.
bool readJournal(const std::string& path, Journal& journal, std::string* refusal = nullptr);

} // namespace brevanta::updater
