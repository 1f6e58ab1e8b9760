// The main() of a GoogleTest program some of whose files bring their own
// (see gtest_group.h). Without EDO_GTEST_MAIN in the environment it is
// GoogleTest's plain main(); with it, the main() of the file it names runs.
// A name the program does not hold runs nothing: exit 2 and the list.
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::map<std::string, edo::test::GtestMain>& groupMains() {
    static std::map<std::string, edo::test::GtestMain> mains;
    return mains;
}

std::string groupFileName(const char* file) {
    std::string name(file);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool edo::test::registerGtestMain(const char* file, GtestMain main) {
    const std::string name = groupFileName(file);
    if (!groupMains().emplace(name, main).second) {
        std::fprintf(stderr, "two main() of files named %s in one program\n", name.c_str());
        std::abort();
    }
    return true;
}

int main(int argc, char** argv) {
    const char* chosen = std::getenv("EDO_GTEST_MAIN");
    if (chosen == nullptr || *chosen == '\0') {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const auto found = groupMains().find(chosen);
    if (found == groupMains().end()) {
        std::fprintf(stderr, "%s: no main() of a file named %s (EDO_GTEST_MAIN); the files:\n", argv[0],
                     chosen);
        for (const auto& [name, run] : groupMains())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    return found->second(argc, argv);
}
