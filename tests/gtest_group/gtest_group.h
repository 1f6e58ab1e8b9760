#pragma once
// Lets GoogleTest files with a main() of their own (one that makes a Qt
// application first, or that serves a helper mode of the test) share one
// program with their folder's other files. Such a file writes
//   EDO_GTEST_MAIN(<file name>) { ... }
// in place of `int main(int argc, char** argv) { ... }`. Compiled on its own
// that is main(); in a shared program (EDO_GTEST_GROUP) it registers the
// function under the file's name, and gtest_group_main.cpp runs the one that
// the environment variable EDO_GTEST_MAIN names, with the program's own
// arguments; the test's --gtest_filter chooses the file's cases. The helper
// programs a test starts from its own argv[0] inherit the variable and so
// reach the same function.
#ifdef EDO_GTEST_GROUP

namespace edo::test {
using GtestMain = int (*)(int argc, char** argv);
// Records the main() of the source file `file`; always true.
bool registerGtestMain(const char* file, GtestMain main);
} // namespace edo::test

#define EDO_GTEST_MAIN(Name)                                                                                 \
    static int edoGtestMain_##Name(int argc, char** argv);                                                   \
    [[maybe_unused]] static const bool edoGtestMainRegistered_##Name =                                       \
        edo::test::registerGtestMain(__FILE__, &edoGtestMain_##Name);                                        \
    static int edoGtestMain_##Name(int argc, char** argv)

#else

#define EDO_GTEST_MAIN(Name) int main(int argc, char** argv)

#endif
