// The main() of a GoogleTest program some of whose files bring their own
// (see gtest_group.h). Without EDO_GTEST_MAIN in the environment it is
// GoogleTest's plain main(); with it, the main() of the file it names runs.
// A name the program does not hold runs nothing: exit 2 and the list.
#include "tests/gtest_group/gtest_group.h"
#include "tests/qtest_group/named_mains.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using GroupGtestMains = edo::test::NamedMains<edo::test::GtestMain>;

} // namespace

bool edo::test::registerGtestMain(const char* file, GtestMain main) {
    return GroupGtestMains::add(file, main, "main() of files");
}

int main(int argc, char** argv) {
    const char* chosen = std::getenv("EDO_GTEST_MAIN");
    if (chosen == nullptr || *chosen == '\0') {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const auto found = GroupGtestMains::all().find(chosen);
    if (found == GroupGtestMains::all().end()) {
        std::fprintf(stderr, "%s: no main() of a file named %s (EDO_GTEST_MAIN); the files:\n", argv[0],
                     chosen);
        for (const auto& [name, run] : GroupGtestMains::all())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    return found->second(argc, argv);
}
