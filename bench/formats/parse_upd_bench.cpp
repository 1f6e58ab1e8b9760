// parseUpd of a generated seller title of 5,000 lines with 100,000 marking
// codes in windows-1251, against pugixml's own parse of the same document,
// with the peak heap use of one parseUpd call.
//
// What each timed iteration holds:
// - BM_ParseUpd: the parseUpd call on the windows-1251 bytes (its copy of
//   the bytes into the record, pugixml's in-place parse, the reading of the
//   record, the freeing of the parser's tree).
// - BM_PugixmlParse: pugixml's load_buffer of the same document in UTF-8 (the
//   only form of it pugixml can decode): pugixml's own copy of the buffer
//   and the parse.
// The results (the record, pugixml's tree) are freed outside the timing in
// those two; the ...AndFree pairs time their freeing as well, for the cost
// a caller pays in all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>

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

std::string makeTitleUtf8() {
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
            xml += "<КИЗ>01" + gtin + "21" + std::to_string(1000000000000LL + n * 100 + i) + "</КИЗ>\n";
        xml += "</НомСредИдентТов>\n</ДопСведТов>\n<Акциз><БезАкциз>без акциза</БезАкциз></Акциз>"
               "<СумНал><СумНал>10000.00</СумНал></СумНал>\n</СведТов>\n";
    }
    xml +=
        "<ВсегоОпл СтТовБезНДСВсего=\"250000000.00\" СтТовУчНалВсего=\"300000000.00\"><СумНалВсего><СумНал>"
        "50000000.00</СумНал></СумНалВсего></ВсегоОпл>\n</ТаблСчФакт>\n<Подписант Должн=\"Директор\"><ФИО "
        "Фамилия=\"Петров\" Имя=\"Иван\"/></Подписант>\n</Документ>\n</Файл>\n";
    return xml;
}

const std::string& titleUtf8() {
    static const std::string text = makeTitleUtf8();
    return text;
}

const std::vector<uint8_t>& titleCp1251() {
    static const std::vector<uint8_t> bytes = edo::toBytes(edo::utf8ToCp1251(titleUtf8()));
    return bytes;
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

// One call of parse per iteration; the result it returns is freed inside the
// timing only when free is true.
template <class Parse> void timeParses(benchmark::State& state, bool free, Parse parse) {
    for (auto _ : state) {
        auto result = parse();
        benchmark::DoNotOptimize(*result);
        if (!free)
            state.PauseTiming();
        result.reset();
        if (!free)
            state.ResumeTiming();
    }
}

void parseUpdLoop(benchmark::State& state, bool free) {
    const std::vector<uint8_t>& bytes = titleCp1251();
    size_t codes = 0;
    timeParses(state, free, [&] {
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// pugixml alone on the same document (in UTF-8, which is what it reads).
void pugixmlLoop(benchmark::State& state, bool free) {
    const std::string& text = titleUtf8();
    timeParses(state, free, [&] {
        auto doc = std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result result =
            doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result)
            state.SkipWithError(result.description());
        return doc;
    });
    state.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_heap_MB"] = peakHeapMB([&] {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseUpd(benchmark::State& state) {
    parseUpdLoop(state, false);
}

void BM_PugixmlParse(benchmark::State& state) {
    pugixmlLoop(state, false);
}

void BM_ParseUpdAndFree(benchmark::State& state) {
    parseUpdLoop(state, true);
}

void BM_PugixmlParseAndFree(benchmark::State& state) {
    pugixmlLoop(state, true);
}

// pugixml alone on the bytes exactly as received (windows-1251), which is
// what parseUpd hands it for such a title: the lower bound of parseUpd.
void BM_PugixmlParseAsReceived(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = titleCp1251();
    for (auto _ : state) {
        pugi::xml_document doc;
        const pugi::xml_parse_result result =
            doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result)
            state.SkipWithError(result.description());
        benchmark::DoNotOptimize(doc);
    }
    state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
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
    pugi::set_memory_management_functions(countedAlloc, countedFree);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

BENCHMARK(BM_ParseUpd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUpdAndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParseAndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParseAsReceived)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMarkingCodeHelper)->Unit(benchmark::kMillisecond);
