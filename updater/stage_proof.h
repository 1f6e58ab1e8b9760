#pragma once
// What ties the staging folder to the package whose SHA-256 the client
// proved: the client's list of the files it unpacked, each with the SHA-256
// of its bytes, itself proven by the SHA-256 of the whole list given on the
// command line. The updater installs a stage only when it holds exactly
// those files with those bytes: a planted file, a link or a changed file
// stops the update before anything is moved.
#include <string>
#include <vector>

namespace brevanta::updater {

struct StagedFile {
    std::string path; // below the staging folder, '/' separators
    std::string sha256;
};

// A relative path that stays below its folder: no empty, "." or ".." part,
// no leading or trailing '/', no control character. Every path the updater
// takes from a file (the stage list, the journal) passes it.
bool isInsidePath(const std::string& path);

// One line per file: 64 lower-case hexadecimal digits, two blanks, the path.
// False with the reason when the list cannot be read, its digest is not the
// one given, or a line does not read.
bool readStageList(const std::string& listPath, const std::string& listSha256, std::vector<StagedFile>& files,
                   std::string& error);

// True when the staging folder holds the listed files, each with its
// digest, and nothing else but folders; links are never followed.
bool proveStage(const std::string& stage, const std::vector<StagedFile>& files, std::string& error);

// The SHA-256 of a regular file, read without following a link; empty when
// it cannot be read.
std::string fileSha256(const std::string& path);

} // namespace brevanta::updater
