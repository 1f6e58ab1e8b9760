// The main() of a program that holds several QtTest files (see
// qtest_group.h). The first argument names the test: its ctest name
// (EDO_QTEST_PREFIX and the file's name without ".cpp") or the file's name.
// The test runs as if it were a program of that name: argv[0] is replaced,
// so that the application's name, which names the test's temporary folders
// and its QtTest output, stays what it was when each file was a program.
#include "tests/qtest_group/named_mains.h"
#include "tests/qtest_group/qtest_group.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef EDO_QTEST_PREFIX
#define EDO_QTEST_PREFIX ""
#endif

namespace {

using GroupQtests = edo::test::NamedMains<edo::test::QtestMain>;

} // namespace

bool edo::test::registerQtest(const char* file, QtestMain main) {
    return GroupQtests::add(file, main, "QtTest files");
}

int main(int argc, char* argv[]) {
    const std::string prefix = EDO_QTEST_PREFIX;
    const std::string asked = argc > 1 ? argv[1] : "";
    std::string name = asked;
    if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0 && !GroupQtests::all().count(name))
        name.erase(0, prefix.size());
    const auto found = GroupQtests::all().find(name);
    if (argc < 2 || found == GroupQtests::all().end()) {
        std::fprintf(stderr, "%s: %s\nusage: %s <test> [QtTest arguments]; the tests:\n", argv[0],
                     argc < 2 ? "no test named" : ("no test " + asked).c_str(), argv[0]);
        for (const auto& [test, run] : GroupQtests::all())
            std::fprintf(stderr, "  %s%s\n", prefix.c_str(), test.c_str());
        return 2;
    }
    // The program's folder with the test's own program name.
    std::string self = argv[0];
    const auto slash = self.find_last_of('/');
    self = (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + prefix + name;
    std::vector<char*> args;
    args.push_back(self.data());
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return found->second(static_cast<int>(args.size()) - 1, args.data());
}
