#pragma once
// The one check of a package member's path, before anything is written.
#include <string>

namespace brevanta::services::update {

// Where a member named `name` goes below the staging folder: '\' counts as
// '/', empty and "." parts drop out. False for an empty name, an absolute
// one, any "..", ':', NUL or other control byte, or a path that would leave
// the folder. A folder
// entry keeps its final '/'.
bool memberRelativePath(const std::string& name, std::string& relative);

} // namespace brevanta::services::update
