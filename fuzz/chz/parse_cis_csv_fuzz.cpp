// Any codes report is either refused with the one error of an unreadable
// archive or read into rows that each carry a code; an input that is not a
// ZIP archive is read as the CSV text of a report's only entry, so that the
// CSV reader is explored as well as the archive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edo/core/zip.h"
#include "services/chz/chz_error.h"
#include "services/chz/chz_report.h"

using namespace brevanta::services::chz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string archive =
        input.compare(0, 2, "PK") == 0 ? input : edo::writeZip({{"report.csv", input}, {"more.csv", input}});
    ChzCisReport report;
    try {
        report = parseCisCsv(archive, [](int, const std::string& text) {
            if (text.empty())
                std::abort();
        });
    } catch (const ChzError& e) {
        if (std::string(e.what()).rfind("Файл выгрузки не распакован: ", 0) != 0 || e.code != 0)
            std::abort();
        return 0;
    }
    for (const ChzCodeRow& row : report.codes) {
        if (row.cis.empty())
            std::abort();
    }
    if (report.isEmptyBalanceAnswer() && report.errors.empty())
        std::abort();
    for (const std::string& error : report.errors) {
        if (error.empty())
            std::abort();
    }
    if (!report.tableFound && !report.codes.empty())
        std::abort();
    return 0;
}
