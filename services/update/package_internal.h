#pragma once
// Staging with a given limit of the unpacked size, so that tests can try the
// limit without gigabytes.
#include <cstdint>
#include <string>

namespace brevanta::services::update::internal {

bool stageArchive(const std::string& archive, const std::string& stageDir, int64_t maxUnpacked,
                  std::string& error);

} // namespace brevanta::services::update::internal
