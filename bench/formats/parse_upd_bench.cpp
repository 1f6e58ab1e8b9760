// parseUpd of a generated seller title of 5,000 lines with 100,000 marking
// codes in windows-1251, against pugixml's own parse of the same document,
// with the peak heap use of one call. The titles (the argument) differ only
// in their codes' serials and how the codes write the characters XML escapes:
//   0 serials of digits only;
//   1 serials drawn from the GS1 character set with a fixed seed, where about
//     one code in four holds "&", "<" or ">", written "&amp;", "&lt;", "&gt;";
//   2 the same serials, one in four holding "&", "<", ">", '"' or "'" written
//     as a decimal character reference ("&#38;", "&#60;", "&#34;", ...);
//   3 the same with hexadecimal references, in either case ("&#x26;",
//     "&#x3C;", "&#x3c;", ...);
//   4 the serials of 1 followed by the crypto tail (group separator, "91",
//     the key's 4 characters, group separator, "92", a 44-character
//     signature), the separators written as the byte 0x1D;
//   5 the serials of 2 with the crypto tail, the separators written as
//     "&#29;" or "&#x1D;".
//
// The comparison (the reader within 3x of the parser on each title):
// - BM_ParseUpdAndFree: parseUpd on the title's bytes as received
//   (windows-1251) and the freeing of the record it fills.
// - BM_PugixmlAndFree: pugixml's load_buffer of the same bytes, with the
//   parse options parseUpd gives it (kUpdParseOptions) and the encoding forced
//   to UTF-8 as parseUpd forces it, and the freeing of its tree. Both sides
//   copy the bytes once for the parser.
// Run them side by side, for example
//   taskset -c 0,1 bench_parse_upd --benchmark_filter='AndFree/' --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true
// ('AndFree/2$' for one title) and compare the medians of each title.
// - BM_ParseUpdBesidePugixml: the same two calls in turn, one of each per
//   iteration, their order changing every iteration, so that a load on the
//   machine that comes and goes weighs on both sides alike; its counter
//   "ratio" is the median over the iterations of parseUpd's time over
//   pugixml's ("parseUpd_ms" and "pugixml_ms" the mean times). For example
//   taskset -c 0,1 bench_parse_upd --benchmark_filter='Beside' --benchmark_repetitions=5
//
// BM_OldComparisonPugixmlUtf8AndFree is the comparison as earlier figures
// were measured: pugixml on the UTF-8 form of the title (28% more bytes) with
// its default options, which parseUpd does not use. It is kept only so that
// those figures can be set beside new ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <unordered_map>

#include <malloc.h>
#include <sys/resource.h>

#include "edo/core/marking.h"
#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"

namespace {

// Heap accounting for the peak-memory figure: every operator new and every
// pugixml allocation goes through these functions. Counting is switched on
// only for the memory figure; outside it they are plain malloc and free, so
// that the accounting does not weigh on the timings. The sizes of the blocks
// allocated while counting are kept aside (in memory of their own, not
// counted) until the blocks are freed.
bool counting = false;
int64_t liveBytes = 0;
int64_t peakBytes = 0;

template <class T> struct MallocAllocator {
    using value_type = T;
    MallocAllocator() = default;
    template <class U> MallocAllocator(const MallocAllocator<U>&) {}
    T* allocate(size_t n) {
        if (void* p = std::malloc(n * sizeof(T)))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) { std::free(p); }
    bool operator==(const MallocAllocator&) const { return true; }
};

using BlockSizes = std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                                      MallocAllocator<std::pair<void* const, size_t>>>;

BlockSizes& countedBlocks() {
    static BlockSizes* blocks = new (std::malloc(sizeof(BlockSizes))) BlockSizes();
    return *blocks;
}

void* countedAlloc(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block || !counting)
        return block;
    countedBlocks()[block] = size;
    liveBytes += static_cast<int64_t>(size);
    peakBytes = std::max(peakBytes, liveBytes);
    return block;
}

void countedFree(void* pointer) {
    if (!pointer)
        return;
    BlockSizes& blocks = countedBlocks();
    if (!blocks.empty()) {
        if (auto it = blocks.find(pointer); it != blocks.end()) {
            liveBytes -= static_cast<int64_t>(it->second);
            blocks.erase(it);
        }
    }
    std::free(pointer);
}

constexpr int kLines = 5000;
constexpr int kCodesPerLine = 20;

// How a title writes its codes (see the titles at the top).
struct TitleShape {
    const char* label;
    bool gs1;         // serials of the GS1 character set, else of digits
    char references;  // escaped characters as 'n'amed, 'd'ecimal or 'h'exadecimal references
    const char* tail; // the crypto tail's separator: "" for no tail
};

const TitleShape kTitles[] = {
    {"digit serials", false, 'n', ""},
    {"GS1 serials, named references", true, 'n', ""},
    {"GS1 serials, decimal references", true, 'd', ""},
    {"GS1 serials, hexadecimal references", true, 'h', ""},
    {"GS1 serials, crypto tail, GS as a byte", true, 'n', "\x1d"},
    {"GS1 serials, crypto tail, GS as a reference", true, 'd', "&#29;"},
};
constexpr int kTitleCount = static_cast<int>(std::size(kTitles));

// The codes of a title after its GTIN: "21", 13 digits or 13 characters of
// the GS1 character set, about one serial in four holding one of the
// characters XML escapes, written escaped; then the crypto tail, if any.
class Serials {
public:
    explicit Serials(const TitleShape& shape) : shape_(shape) {}

    int escapedCount = 0; // serials holding an escaped character

    std::string next(int line, int i) {
        if (!shape_.gs1)
            return "21" + std::to_string(1000000000000LL + line * 100 + i);
        static const std::string plain = "!\"%'()*+,-./0123456789:;=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_"
                                         "abcdefghijklmnopqrstuvwxyz";
        std::string chars[13];
        for (std::string& c : chars)
            c = plain[random_() % plain.size()];
        if (random_() % 4 == 0) {
            std::string written = escaped();
            chars[random_() % 13] = std::move(written);
            ++escapedCount;
        }
        std::string code = "21";
        for (const std::string& c : chars)
            code += c;
        if (*shape_.tail)
            code += separator() + "91" + drawn(4) + separator() + "92" + drawn(44);
        return code;
    }

private:
    // One of the characters XML escapes, written as the title writes them.
    std::string escaped() {
        if (shape_.references == 'n') {
            static const char* const named[] = {"&amp;", "&lt;", "&gt;"};
            return named[random_() % 3];
        }
        static const char* const decimal[] = {"&#38;", "&#60;", "&#62;", "&#34;", "&#39;"};
        static const char* const hex[] = {"&#x26;", "&#x3C;", "&#x3e;", "&#x22;", "&#x27;", "&#x3c;"};
        if (shape_.references == 'd')
            return decimal[random_() % 5];
        return hex[random_() % 6];
    }

    std::string separator() {
        if (std::string_view(shape_.tail) == "&#29;")
            return random_() % 2 ? "&#29;" : "&#x1D;";
        return shape_.tail;
    }

    // Characters of the crypto tail: letters, digits and the signature's "+/".
    std::string drawn(size_t count) {
        static const std::string set = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += set[random_() % set.size()];
        return text;
    }

    const TitleShape& shape_;
    std::mt19937 random_{20240315};
};

std::string makeTitleUtf8(const TitleShape& shape, int& escaped) {
    Serials serials(shape);
    std::string xml;
    xml.reserve(16 << 20);
    xml += "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Файл ИдФайл=\"ON_NSCHFDOPPR_bench\" "
           "ВерсФорм=\"5.03\" ВерсПрог=\"bench\">\n<Документ КНД=\"1115131\" Функция=\"СЧФДОП\">\n"
           "<СвСчФакт НомерДок=\"Б-1\" ДатаДок=\"15.03.2024\"><СвПрод><ИдСв><СвЮЛУч НаимОрг=\"ООО Ромашка\" "
           "ИННЮЛ=\"7701234567\" КПП=\"770101001\"/></ИдСв><Адрес><АдрРФ Индекс=\"101000\" КодРегион=\"77\" "
           "Город=\"Москва\" Улица=\"Мясницкая\" Дом=\"10\"/></Адрес></СвПрод><СвПокуп><ИдСв><СвЮЛУч "
           "НаимОрг=\"ООО Лавка\" ИННЮЛ=\"7714833917\" КПП=\"771401001\"/></ИдСв></СвПокуп>"
           "<ДенИзм КодОКВ=\"643\" НаимОКВ=\"Российский рубль\"/></СвСчФакт>\n<ТаблСчФакт>\n";
    for (int n = 1; n <= kLines; ++n) {
        const std::string gtin = "046" + std::to_string(10000000000LL + n);
        xml +=
            "<СведТов НомСтр=\"" + std::to_string(n) + "\" НаимТов=\"Обувь кожаная, модель " +
            std::to_string(n) +
            "\" ОКЕИ_Тов=\"796\" НаимЕдИзм=\"шт\" КолТов=\"20\" ЦенаТов=\"2500.00\" СтТовБезНДС=\"50000.00\" "
            "НалСт=\"20%\" СтТовУчНал=\"60000.00\">\n<ДопСведТов ПрТовРаб=\"1\" АртикулТов=\"ART-" +
            std::to_string(n) + "\" ГТИН=\"" + gtin + "\">\n<НомСредИдентТов ИдентТрансУпак=\"0004601234" +
            std::to_string(10000000 + n) + "\">\n";
        for (int i = 0; i < kCodesPerLine; ++i)
            xml += "<КИЗ>01" + gtin + serials.next(n, i) + "</КИЗ>\n";
        xml += "</НомСредИдентТов>\n</ДопСведТов>\n<Акциз><БезАкциз>без акциза</БезАкциз></Акциз>"
               "<СумНал><СумНал>10000.00</СумНал></СумНал>\n</СведТов>\n";
    }
    xml +=
        "<ВсегоОпл СтТовБезНДСВсего=\"250000000.00\" СтТовУчНалВсего=\"300000000.00\"><СумНалВсего><СумНал>"
        "50000000.00</СумНал></СумНалВсего></ВсегоОпл>\n</ТаблСчФакт>\n<Подписант Должн=\"Директор\"><ФИО "
        "Фамилия=\"Петров\" Имя=\"Иван\"/></Подписант>\n</Документ>\n</Файл>\n";
    escaped = serials.escapedCount;
    return xml;
}

struct Title {
    std::string utf8;
    std::vector<uint8_t> cp1251;
    int escaped = 0; // codes holding an escaped character
};

const Title& title(int index) {
    static Title titles[kTitleCount];
    Title& t = titles[index];
    if (t.utf8.empty()) {
        t.utf8 = makeTitleUtf8(kTitles[index], t.escaped);
        t.cp1251 = edo::toBytes(edo::utf8ToCp1251(t.utf8));
    }
    return t;
}

int titleOf(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

// Peak heap bytes allocated during one call of work() and not yet freed.
template <class Work> double peakHeapMB(Work work) {
    counting = true;
    peakBytes = liveBytes;
    const int64_t before = liveBytes;
    work();
    const int64_t peak = peakBytes - before;
    counting = false;
    return static_cast<double>(peak) / 1e6;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One call of parse per iteration, the freeing of what it returns included.
// The page faults per call are shown beside the time: memory touched anew
// costs more than the work on it on some machines.
template <class Parse> void timeParses(benchmark::State& state, Parse parse) {
    const long faults = minorFaults();
    for (auto _ : state) {
        auto result = parse();
        benchmark::DoNotOptimize(*result);
        result.reset();
    }
    state.counters["page_faults"] = static_cast<double>(minorFaults() - faults) /
                                    static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BM_ParseUpdAndFree(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = title(titleOf(state)).cp1251;
    size_t codes = 0;
    timeParses(state, [&] {
        auto doc = std::make_unique<edo::UpdDocument>();
        edo::OpStatus status;
        if (!edo::parseUpd(bytes, *doc, status))
            state.SkipWithError(status.message.c_str());
        codes = 0;
        for (const edo::UpdLine& line : doc->lines)
            codes += line.codes.size();
        return doc;
    });
    state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["codes"] = static_cast<double>(codes);
    // The record itself (lines, codes, the bytes as received) is part of the peak.
    state.counters["peak_heap_MB"] = peakHeapMB([&] {
        edo::UpdDocument doc;
        edo::OpStatus status;
        edo::parseUpd(bytes, doc, status);
    });
    state.counters["escaped_codes"] = title(titleOf(state)).escaped;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(kTitles[titleOf(state)].label);
}

// pugixml alone on text, parsed with options; freeing its tree included.
void pugixmlLoop(benchmark::State& state, const void* text, size_t size, unsigned int options) {
    const auto parse = [&](pugi::xml_document& doc) {
        const pugi::xml_parse_result result = doc.load_buffer(text, size, options, pugi::encoding_utf8);
        if (!result)
            state.SkipWithError(result.description());
    };
    timeParses(state, [&] {
        auto doc = std::make_unique<pugi::xml_document>();
        parse(*doc);
        return doc;
    });
    state.counters["input_MB"] = static_cast<double>(size) / 1e6;
    state.counters["peak_heap_MB"] = peakHeapMB([&] {
        pugi::xml_document doc;
        parse(doc);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_PugixmlAndFree(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = title(titleOf(state)).cp1251;
    pugixmlLoop(state, bytes.data(), bytes.size(), edo::kUpdParseOptions);
    state.SetLabel(kTitles[titleOf(state)].label);
}

void BM_ParseUpdBesidePugixml(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = title(titleOf(state)).cp1251;
    const auto timed = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const auto parseUpd = [&] {
        auto doc = std::make_unique<edo::UpdDocument>();
        edo::OpStatus status;
        if (!edo::parseUpd(bytes, *doc, status))
            state.SkipWithError(status.message.c_str());
        benchmark::DoNotOptimize(*doc);
        doc.reset();
    };
    const auto pugixml = [&] {
        auto doc = std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result result =
            doc->load_buffer(bytes.data(), bytes.size(), edo::kUpdParseOptions, pugi::encoding_utf8);
        if (!result)
            state.SkipWithError(result.description());
        benchmark::DoNotOptimize(*doc);
        doc.reset();
    };
    std::vector<double> ratios;
    double parseUpdTotal = 0;
    double pugixmlTotal = 0;
    for (auto _ : state) {
        const bool parseUpdFirst = ratios.size() % 2 == 0;
        double parseUpdTime = 0;
        double pugixmlTime = 0;
        if (parseUpdFirst)
            parseUpdTime = timed(parseUpd);
        pugixmlTime = timed(pugixml);
        if (!parseUpdFirst)
            parseUpdTime = timed(parseUpd);
        parseUpdTotal += parseUpdTime;
        pugixmlTotal += pugixmlTime;
        ratios.push_back(parseUpdTime / pugixmlTime);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    if (n != 0)
        state.counters["ratio"] = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    state.counters["parseUpd_ms"] = parseUpdTotal / static_cast<double>(std::max<size_t>(n, 1));
    state.counters["pugixml_ms"] = pugixmlTotal / static_cast<double>(std::max<size_t>(n, 1));
    state.SetLabel(kTitles[titleOf(state)].label);
}

void BM_OldComparisonPugixmlUtf8AndFree(benchmark::State& state) {
    const std::string& text = title(0).utf8;
    pugixmlLoop(state, text.data(), text.size(), pugi::parse_default);
}

// The marking-code reader alone on the same 100,000 codes, to show its share
// of parseUpd's time.
void BM_ReadMarkingCodeHelper(benchmark::State& state) {
    std::vector<std::string> codes;
    for (int n = 1; n <= kLines; ++n) {
        const std::string gtin = "046" + std::to_string(10000000000LL + n);
        for (int i = 0; i < kCodesPerLine; ++i)
            codes.push_back("01" + gtin + "21" + std::to_string(1000000000000LL + n * 100 + i));
    }
    edo::MarkCode code;
    for (auto _ : state) {
        for (const std::string& raw : codes) {
            benchmark::DoNotOptimize(edo::readMarkingCode(raw, code));
            benchmark::DoNotOptimize(code);
        }
    }
    state.counters["codes"] = static_cast<double>(codes.size());
}

} // namespace

void* operator new(size_t size) {
    if (void* p = countedAlloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    countedFree(p);
}

int main(int argc, char** argv) {
    // A call's memory, tens of MB for the larger titles, is taken from the
    // heap and kept there for the next call, on both sides alike. With the C
    // library's own limits, a side whose peak passes twice its largest block
    // gives the memory back after every call and touches it anew in the
    // next: thousands of page faults per call, which on some virtual
    // machines cost ten times the parse (the counter page_faults shows them).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    pugi::set_memory_management_functions(countedAlloc, countedFree);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

BENCHMARK(BM_ParseUpdAndFree)->DenseRange(0, kTitleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlAndFree)->DenseRange(0, kTitleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUpdBesidePugixml)->DenseRange(0, kTitleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OldComparisonPugixmlUtf8AndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMarkingCodeHelper)->Unit(benchmark::kMillisecond);
