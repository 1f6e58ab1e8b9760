// Core helpers against their yardsticks, each pair measured in the same run:
//   parseJson: an object of 50,000 members vs an array of 50,000 values of the same size;
//   sha256: our digest of a 100 MB file vs sha256sum on that file;
//   readZip: a 100 MB deflated member vs zlib's own inflate of the same stream.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "edo/core/json.h"
#include "edo/core/sha256.h"
#include "edo/core/zip.h"

namespace {

// Builds its inputs once in function-local statics, times work on them with Google Benchmark, and
// turns the wall times into ratios. The inputs depend on one another: bigArchive wraps
// deflatedData, which compresses bigData, and bigFile writes that same bigData to disk, so the
// digest, archive and zlib runs share identical content. CollectingReporter keeps the seconds per
// iteration under each benchmark's function name. main looks those names up as string literals, so
// renaming a benchmark function means changing main as well.
constexpr size_t kMembers = 50000;
constexpr size_t kBigSize = size_t(100) << 20;

// {"k0000001":"v1234567",...} and ["k0000001:v1234567",...]: the same bytes per value.
const std::string& objectText() {
    static const std::string text = [] {
        std::string s = "{";
        char buf[64];
        for (size_t i = 0; i < kMembers; ++i) {
            // The modulo keeps the value at seven digits, so every member has the same width: i =
            // 1 gives v0007919, and i = 1263 gives 10001697, cut to v0001697. The keys come from i
            // itself and never repeat.
            std::snprintf(buf, sizeof buf, "%s\"k%07zu\":\"v%07zu\"", i ? "," : "", i, i * 7919 % 10000000);
            s += buf;
        }
        return s + "}";
    }();
    return text;
}

const std::string& arrayText() {
    static const std::string text = [] {
        std::string s = "[";
        char buf[64];
        for (size_t i = 0; i < kMembers; ++i) {
            std::snprintf(buf, sizeof buf, "%s\"k%07zu:\",\"v%07zu\"", i ? "," : "", i, i * 7919 % 10000000);
            s += buf;
        }
        return s + "]";
    }();
    return text;
}

// 100 MB of text-like data: words drawn from a small vocabulary, so that it
// deflates about as well as documents do.
const std::string& bigData() {
    static const std::string data = [] {
        static const char* words[] = {"Товар ",  "накладная ", "ИНН ",  "7701234567 ", "код ", "маркировки ",
                                      "0104601", "21ABCDEF ",  "цена ", "1234.56 ",    "НДС ", "20% ",
                                      "\n",      "<Строка ",   "/>",    "Кол=\"3\" "};
        // The fixed seed makes mt19937 yield the same sequence each time, so every run measures
        // the same bytes.
        std::mt19937 rng(5);
        std::string s;
        // The last pass can overshoot kBigSize by a word and up to five digits; the 64 spare bytes
        // absorb that without a reallocation, and resize then cuts the text to the exact size.
        s.reserve(kBigSize + 64);
        while (s.size() < kBigSize) {
            s += words[rng() % 16];
            if (rng() % 4 == 0)
                s += std::to_string(rng() % 100000);
        }
        s.resize(kBigSize);
        return s;
    }();
    return data;
}

const std::string& bigFile() {
    static const std::string path = [] {
        // The process id in the name keeps two benchmark processes running at once from writing
        // the same file.
        const std::string p =
            (std::filesystem::temp_directory_path() / ("edo-bench-" + std::to_string(getpid()))).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone gets its path.
        std::ofstream(p, std::ios::binary) << bigData();
        std::atexit([] { std::filesystem::remove(bigFile()); });
        return p;
    }();
    return path;
}

const std::string& deflatedData() {
    static const std::string out = [] {
        z_stream zs{};
        // Negative window bits give a raw deflate stream with no zlib header or trailer, the form
        // a ZIP member holds. BM_ZlibInflate must pass the same -15.
        deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound needs the initialised stream. A buffer of that size lets the single
        // Z_FINISH call below take all the input; the string is then shrunk to total_out.
        std::string s(deflateBound(&zs, bigData().size()), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bigData().data()));
        zs.avail_in = uInt(bigData().size());
        zs.next_out = reinterpret_cast<Bytef*>(s.data());
        zs.avail_out = uInt(s.size());
        deflate(&zs, Z_FINISH);
        s.resize(zs.total_out);
        deflateEnd(&zs);
        return s;
    }();
    return out;
}

// Low byte first, as ZIP stores its numbers: 0x1234 becomes 34 12. Bits above the sixteenth are
// lost, which is why put32 splits its value in two.
void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A one-member archive holding the deflated 100 MB.
const std::string& bigArchive() {
    static const std::string archive = [] {
        const std::string name = "big.txt";
        // ZIP records the checksum of the uncompressed bytes, not of the deflated stream.
        const uint32_t crc = edo::zipCrc32(bigData());
        std::string s = "PK\x03\x04";
        // Method 8 is deflate. Flags of 0 mean that the checksum and sizes stand in this header
        // rather than in a descriptor after the data. The fixed part is 30 bytes and the name 7,
        // so the data starts at offset 37.
        put16(s, 20), put16(s, 0), put16(s, 8), put32(s, 0), put32(s, crc);
        put32(s, uint32_t(deflatedData().size())), put32(s, uint32_t(bigData().size()));
        put16(s, uint16_t(name.size())), put16(s, 0);
        s += name + deflatedData();
        // Offset of the central directory, taken before its signature is appended because the end
        // record must point at that signature.
        const auto cd = uint32_t(s.size());
        s += "PK\x01\x02";
        put16(s, 20), put16(s, 20), put16(s, 0), put16(s, 8), put32(s, 0), put32(s, crc);
        put32(s, uint32_t(deflatedData().size())), put32(s, uint32_t(bigData().size()));
        // The sixteen zero bytes cover the extra and comment lengths, disk number, attributes and,
        // last, the local header's offset, which is 0 because the archive begins with it.
        put16(s, uint16_t(name.size())), put32(s, 0), put32(s, 0), put32(s, 0), put32(s, 0);
        s += name;
        // Measured before the end record is added: 46 fixed bytes plus the 7-byte name, 53 in all.
        const auto cdSize = uint32_t(s.size()) - cd;
        s += "PK\x05\x06";
        put32(s, 0), put16(s, 1), put16(s, 1), put32(s, cdSize), put32(s, cd), put16(s, 0);
        return s;
    }();
    return archive;
}

void BM_ParseJsonObject(benchmark::State& state) {
    const std::string& text = objectText();
    for (auto _ : state)
        benchmark::DoNotOptimize(edo::parseJson(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseJsonObject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseJsonArray(benchmark::State& state) {
    const std::string& text = arrayText();
    for (auto _ : state)
        benchmark::DoNotOptimize(edo::parseJson(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseJsonArray)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening and reading the file are part of the measured time, as they are for sha256sum. Each
// iteration starts a new hasher, while the 1 MiB buffer is allocated once outside the loop; the
// file fills it exactly 100 times.
void sha256File(benchmark::State& state, edo::Sha256::Engine engine) {
    const std::string& path = bigFile();
    std::vector<char> block(size_t(1) << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        edo::Sha256 h(engine);
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0)
            h.update(block.data(), n);
        std::fclose(f);
        benchmark::DoNotOptimize(h.finishHex());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}

void BM_Sha256File(benchmark::State& state) {
    sha256File(state, edo::Sha256::Engine::Auto);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain code, as on processors without SHA instructions.
void BM_Sha256FilePortable(benchmark::State& state) {
    sha256File(state, edo::Sha256::Engine::Portable);
}
BENCHMARK(BM_Sha256FilePortable)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration starts a shell and the tool, so process start-up counts too. The work happens in
// a child process, whose CPU time is not this thread's, hence the wall clock requested by
// UseRealTime.
void BM_Sha256sumFile(benchmark::State& state) {
    const std::string cmd = "sha256sum " + bigFile();
    for (auto _ : state) {
        std::FILE* p = popen(cmd.c_str(), "r");
        char buf[256];
        // Reads the output to its end, so the tool has finished writing before pclose waits for
        // it.
        while (std::fgets(buf, sizeof buf, p)) {
        }
        pclose(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
BENCHMARK(BM_Sha256sumFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadZip(benchmark::State& state) {
    const std::string& archive = bigArchive();
    std::vector<edo::ZipEntry> entries;
    std::string error;
    for (auto _ : state) {
        if (!edo::readZip(archive, entries, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
BENCHMARK(BM_ReadZip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibInflate(benchmark::State& state) {
    const std::string& in = deflatedData();
    for (auto _ : state) {
        // Allocating and zero-filling the output is inside the timed loop. Its size is exactly
        // that of the original data, so one inflate call can reach Z_STREAM_END.
        std::string out(kBigSize, '\0');
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, plus the seconds per byte of every benchmark.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as mean or median are left out, and the iteration check prevents
            // a division by zero. With repetitions, the last one reported replaces the earlier
            // ones.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                secondsPerIteration[run.run_name.function_name] =
                    run.real_accumulated_time / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> secondsPerIteration;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Build every input before timing starts.
    objectText();
    arrayText();
    bigFile();
    // Also builds deflatedData, which it embeds.
    bigArchive();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.secondsPerIteration;
    // Returns 0 for a benchmark that left no result, for example one excluded by a filter; the
    // check below then skips the ratio. Testing count first keeps operator[] from inserting an
    // empty entry.
    auto perByte = [&](const char* name, size_t bytes) {
        return t.count(name) ? t[name] / double(bytes) : 0.0;
    };
    // Each time is divided by its own text's length, since the two texts are not equally long.
    const double object = perByte("BM_ParseJsonObject", objectText().size());
    const double array = perByte("BM_ParseJsonArray", arrayText().size());
    if (object > 0 && array > 0)
        std::printf("parseJson object/array time per byte: %.2f (limit 3)\n", object / array);
    // Both sides handle the same number of bytes, so the throughput ratio is the inverse of the
    // time ratio: 0.5 s for sha256sum against 0.25 s for ours prints 2.00.
    if (t.count("BM_Sha256File") && t.count("BM_Sha256sumFile"))
        std::printf("sha256 throughput / sha256sum throughput: %.2f (at least 0.8)\n",
                    t["BM_Sha256sumFile"] / t["BM_Sha256File"]);
    if (t.count("BM_Sha256FilePortable") && t.count("BM_Sha256sumFile"))
        std::printf("sha256 (plain code) throughput / sha256sum throughput: %.2f\n",
                    t["BM_Sha256sumFile"] / t["BM_Sha256FilePortable"]);
    // This one is a plain time ratio, so lower is better, unlike the throughput lines above.
    if (t.count("BM_ReadZip") && t.count("BM_ZlibInflate"))
        std::printf("readZip / zlib inflate time: %.2f (limit 1.5)\n", t["BM_ReadZip"] / t["BM_ZlibInflate"]);
    benchmark::Shutdown();
    return 0;
}
