// Replays every file of a seed corpus folder through the libFuzzer-style
// entry point of one fuzz target, so that the corpora run as ordinary tests
// with any compiler. Every target is linked into this one program, its entry
// point renamed to edo_fuzz_<target>.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define EDO_FUZZ_TARGET(name) extern "C" int edo_fuzz_##name(const uint8_t* data, size_t size);
#include "replay_targets.inc"
#undef EDO_FUZZ_TARGET

namespace {

struct ReplayTarget {
    const char* name;
    int (*entry)(const uint8_t* data, size_t size);
};

const ReplayTarget kTargets[] = {
#define EDO_FUZZ_TARGET(name) {#name, edo_fuzz_##name},
#include "replay_targets.inc"
#undef EDO_FUZZ_TARGET
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
        return 2;
    }
    const ReplayTarget* target = nullptr;
    for (const ReplayTarget& t : kTargets) {
        if (std::strcmp(t.name, argv[1]) == 0)
            target = &t;
    }
    if (!target) {
        std::fprintf(stderr, "no fuzz target %s; the targets are:\n", argv[1]);
        for (const ReplayTarget& t : kTargets)
            std::fprintf(stderr, "  %s\n", t.name);
        return 2;
    }
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        target->entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    std::printf("replayed %zu inputs of %s\n", count, target->name);
    return count > 0 ? 0 : 1;
}
