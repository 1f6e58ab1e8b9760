#pragma once
// Staging with a given limit of the unpacked size, so that tests can try the
// limit without gigabytes.
#include <cstdint>
#include <string>
#include <vector>

#include "services/update/package.h"

namespace brevanta::services::update::internal {

// What staging does with a folder that exists already: the program's own
// staging folder is replaced; a folder named by the user is never emptied
// and must hold nothing.
enum class StageFolder { Replace, MustBeEmpty };

bool stageArchive(const std::string& archive, const std::string& stageDir, int64_t maxUnpacked,
                  std::string& error, StageFolder folder = StageFolder::Replace,
                  std::vector<StagedFile>* files = nullptr);

} // namespace brevanta::services::update::internal
