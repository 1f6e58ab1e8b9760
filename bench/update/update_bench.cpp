// The package proof against sha256sum on the same 200 MB package, in one
// run, and the staging of that package with its peak memory (measured in a
// child process, so that the benchmark's own buffers do not count).
//
//   build/bench/update_bench [--benchmark_min_time=2]
//
// The last lines say how the proof's throughput compares with sha256sum's.
#include "edo/core/sha256.h"
#include "edo/core/zip.h"
#include "services/update/package.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Three benchmarks share one generated zip, built in a temporary folder on the first call of
// package(): one verifies it in this process, one runs the sha256sum program on it, one stages it
// in forked children. Reporter copies each run's byte rate into the map behind throughput(), keyed
// by benchmark name. After the runs, main reads two of those entries, prints their ratio and
// removes the folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace upd = brevanta::services::update;

// Payload bytes, 209,715,200 in all. The archive comes out slightly larger through its zip
// headers, so rates use manifest.size instead.
constexpr size_t kPackageSize = size_t(200) << 20;

struct Package {
    std::string folder;
    std::string path;
    upd::Manifest manifest;
};

// A 200 MB package of two stored members, written once per run.
const Package& package() {
    // Each benchmark calls package() before its timing loop, so the one-time build is never
    // measured.
    static const Package p = [] {
        Package made;
        char pattern[] = "/tmp/update-bench-XXXXXX";
        made.folder = ::mkdtemp(pattern);
        made.path = made.folder + "/package.zip";
        // The fixed seed gives the same payload in every run, which keeps results comparable.
        std::mt19937_64 random(7);
        std::string program(kPackageSize / 2, '\0');
        // Each half is 104,857,600 bytes, a multiple of 8, so the loop leaves no zero tail.
        for (size_t i = 0; i + 8 <= program.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(program.data() + i, &v, 8);
        }
        std::string archive = edo::writeZip({{"ulmar_edo", program}, {"data/blob.bin", program}});
        {
            // The inner scope closes and flushes the stream before anything reads the file by its
            // path.
            std::ofstream out(made.path, std::ios::binary);
            out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        }
        made.manifest.product = "ulmar-edo";
        made.manifest.version = "0.5.0";
        made.manifest.file = "package.zip";
        made.manifest.size = static_cast<int64_t>(archive.size());
        made.manifest.sha256 = edo::sha256(archive);
        return made;
    }();
    return p;
}

std::map<std::string, double>& throughput() {
    static std::map<std::string, double> values;
    return values;
}

void BM_VerifyPackage(benchmark::State& state) {
    const Package& p = package();
    for (auto _ : state) {
        std::string error;
        if (!upd::verifyPackage(p.path, p.manifest, error))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * p.manifest.size);
}
// UseRealTime bases the byte rate on wall time and appends "/real_time" to the name that main
// looks up.
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
    const Package& p = package();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's stdout to /dev/null, keeping digests out of the report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char program[] = "/usr/bin/sha256sum";
        std::string file = p.path;
        char* argv[] = {program, file.data(), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // posix_spawn returns an error number, and waitpid runs only when that is 0. A nonzero
        // status covers both a failing exit code and death by signal.
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("sha256sum did not run");
    }
    state.SetBytesProcessed(state.iterations() * p.manifest.size);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// Staging in a child: the time of the whole staging and the child's peak RSS.
void BM_StagePackage(benchmark::State& state) {
    const Package& p = package();
    const std::string stage = p.folder + "/stage";
    long peakKb = 0;
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // _exit skips the exit handlers and the stdio buffers inherited from the parent, whose
            // pending output could otherwise appear twice.
            std::string error;
            ::_exit(upd::stagePackage(p.path, stage, error) ? 0 : 1);
        }
        int status = 0;
        // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would mix in the
        // sha256sum processes.
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (status != 0)
            state.SkipWithError("staging failed");
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    // Linux gives ru_maxrss in kilobytes, so 51200 becomes 50.
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.SetBytesProcessed(state.iterations() * p.manifest.size);
}
BENCHMARK(BM_StagePackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each run's throughput for the comparison at the end.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // SetBytesProcessed creates this counter. When a name repeats, the last run's value
            // stays.
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                throughput()[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = throughput();
    // These keys must match the full registered names. Adding Iterations() to either benchmark,
    // for example, would change its name and the comparison line would silently disappear.
    const auto verify = t.find("BM_VerifyPackage/real_time");
    const auto sum = t.find("BM_Sha256sum/real_time");
    if (verify != t.end() && sum != t.end() && sum->second > 0)
        std::printf("verifyPackage / sha256sum throughput: %.2f (%.0f MB/s against %.0f MB/s)\n",
                    verify->second / sum->second, verify->second / 1e6, sum->second / 1e6);
    // With an error_code, a failed removal does not throw.
    std::error_code ec;
    fs::remove_all(package().folder, ec);
    benchmark::Shutdown();
    return 0;
}
