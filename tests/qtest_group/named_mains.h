// The table of main() functions a grouped test program holds, one per file,
// each under its file's name without folder and extension. Both kinds of
// grouped program (QtTest and GoogleTest) keep theirs here.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace edo::test {

inline std::string mainFileName(const char* file) {
    std::string name(file);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

// One table per kind of main(). Two files of one name in one program would
// make one unreachable: the program stops at its start instead, saying
// which (`what` names the kind in that message).
template <class Main>
class NamedMains {
public:
    static std::map<std::string, Main>& all() {
        static std::map<std::string, Main> mains;
        return mains;
    }

    static bool add(const char* file, Main main, const char* what) {
        const std::string name = mainFileName(file);
        if (!all().emplace(name, main).second) {
            std::fprintf(stderr, "two %s named %s in one program\n", what, name.c_str());
            std::abort();
        }
        return true;
    }
};

} // namespace edo::test
