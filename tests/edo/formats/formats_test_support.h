#pragma once
// Shared helpers of the format tests: fixture files, golden comparison,
// a pinned time zone, clock and UUID source, and running xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/formats/seller_title.h"

extern char** environ;

namespace formats_test {

inline std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// The source tree, found from this header's own path; used when the test
// environment does not name the folders.
inline std::string sourceRoot() {
    std::string here = __FILE__;
    const size_t at = here.rfind("/tests/edo/formats/");
    return at == std::string::npos ? std::string(".") : here.substr(0, at);
}

inline std::string fixturePath(const std::string& relative) {
    return envOr("EDO_FIXTURES", (sourceRoot() + "/tests/fixtures").c_str()) + "/formats/" + relative;
}

// The published titles and schemas kept with the fixtures (see their README).
inline std::string samplePath(const std::string& relative) {
    return envOr("EDO_FIXTURES", (sourceRoot() + "/tests/fixtures").c_str()) + "/samples/" + relative;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text with every "?" removed: what is left of a value once the bytes
// that the code page could not take are dropped.
inline std::string withoutQuestionMarks(std::string text) {
    std::erase(text, '?');
    return text;
}

inline std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Compares with the golden file byte for byte; EDO_UPDATE_GOLDEN=1 rewrites
// the golden file instead (review the diff before keeping it).
inline void expectGolden(const std::vector<uint8_t>& actual, const std::string& relative) {
    const std::string path = fixturePath(relative);
    if (std::getenv("EDO_UPDATE_GOLDEN") != nullptr) {
        writeFile(path, actual);
        return;
    }
    const std::vector<uint8_t> expected = readFile(path);
    ASSERT_FALSE(expected.empty()) << "golden file missing: " << path;
    if (actual == expected)
        return;
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const auto around = [at](const std::vector<uint8_t>& bytes) {
        const size_t from = at > 40 ? at - 40 : 0;
        return edo::cp1251ToUtf8(
            std::string(bytes.begin() + static_cast<long>(std::min(from, bytes.size())),
                        bytes.begin() + static_cast<long>(std::min(at + 60, bytes.size()))));
    };
    ADD_FAILURE() << relative << " differs at byte " << at << " (sizes " << actual.size() << " and "
                  << expected.size() << ")\nactual:   " << around(actual)
                  << "\nexpected: " << around(expected);
}

inline void expectGolden(const std::string& actual, const std::string& relative) {
    expectGolden(bytesOf(actual), relative);
}

// Pins TZ for the test's lifetime.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneGuard() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Fixed clock behind edo::now.
class ClockGuard {
public:
    explicit ClockGuard(int64_t moment) {
        edo::setClock([moment] { return moment; });
    }
    ~ClockGuard() { edo::setClock({}); }
};

// Deterministic UUIDs: every one is made of the bytes 0x00, 0x11, ... 0xFF.
class UuidGuard {
public:
    UuidGuard() {
        edo::setUuidRandomSource([n = 0u]() mutable { return (n++ % 16u) * 0x11u; });
    }
    ~UuidGuard() { edo::setUuidRandomSource({}); }
};

struct ToolResult {
    int exitCode = -1;
    std::string output;
};

// Runs a program found on PATH without a shell; stdout and stderr together.
inline ToolResult runTool(std::vector<std::string> args) {
    const std::string outPath = "tool-output-" + std::to_string(getpid()) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolResult result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::vector<uint8_t> out = readFile(outPath);
    result.output.assign(out.begin(), out.end());
    std::remove(outPath.c_str());
    return result;
}

// Writes the bytes to a file in the working folder and runs xmllint on it,
// with the schema when one is given.
inline ToolResult xmllint(const std::vector<uint8_t>& xml, const std::string& name,
                          const std::string& schema = {}) {
    writeFile(name, xml);
    std::vector<std::string> args = {"xmllint", "--noout"};
    if (!schema.empty()) {
        args.push_back("--schema");
        args.push_back(schema);
    }
    args.push_back(name);
    return runTool(args);
}

} // namespace formats_test
