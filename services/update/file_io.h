#pragma once
// Whole-file reading and writing for the update core, with the system's
// reason on failure.
#include <string>

namespace brevanta::services::update {

// False when the file cannot be opened or read to its end (a folder included).
bool readWholeFile(const std::string& path, std::string& bytes);

// Creates or empties the file (never through a link) with the mode and
// writes the bytes. False with errno set on failure.
bool writeWholeFile(const std::string& path, const std::string& bytes, unsigned mode);

// The system's text for an error code.
std::string systemText(int code);

} // namespace brevanta::services::update
