#pragma once
// The core's diagnostic lines: "[edo] " + message, appended to one trace file
// chosen at start-up and, when EDO_TRACE asks for it, copied to stderr.
#include <string>

namespace edo {

void setTraceFile(const std::string& path);
std::string& traceFilePath();
void trace(const std::string& message);

} // namespace edo
