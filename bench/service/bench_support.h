#pragma once
// What both benchmarks need: a temporary folder, a generated seller title
// and an operator that lists what it is given and answers nothing else. The
// folder is the service tests' own, the operator the tests' scriptable one.
#include <string>
#include <vector>

#include "edo/core/text.h"
#include "tests/edo/service/service_test_support.h"

namespace edo::bench {

using TempFolder = testing::TempDir;

inline std::string gtinOf(int line) {
    std::string digits = std::to_string(4600000000000LL + line);
    return std::string(14 - digits.size(), '0') + digits;
}

inline std::string codeOf(int line, int n) {
    return "01" + gtinOf(line) + "21S" + std::to_string(line) + "x" + std::to_string(n);
}

// A seller title of `lines` goods lines with `codesPerLine` marking codes each.
inline std::vector<uint8_t> sellerTitle(int lines, int codesPerLine, const std::string& number = "1") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Файл ИдФайл=\"bench\" ВерсФорм=\"5.03\">"
        "<Документ Функция=\"СЧФДОП\"><СвСчФакт НомерДок=\"" +
        number +
        "\" ДатаДок=\"13.12.2025\"><СвПрод><ИдСв><СвЮЛУч НаимОрг=\"Поставщик\" ИННЮЛ=\"7701234567\" "
        "КПП=\"770101001\"/></ИдСв></СвПрод><СвПокуп><ИдСв><СвЮЛУч НаимОрг=\"Покупатель\" "
        "ИННЮЛ=\"7712345678\" КПП=\"771201001\"/></ИдСв></СвПокуп></СвСчФакт><ТаблСчФакт>";
    for (int line = 1; line <= lines; ++line) {
        xml += "<СведТов НомСтр=\"" + std::to_string(line) + "\" НаимТов=\"Товар " + std::to_string(line) +
               "\" ОКЕИ_Тов=\"796\" КолТов=\"" + std::to_string(codesPerLine) +
               "\" ЦенаТов=\"10.00\" СтТовБезНДС=\"1.00\" НалСт=\"20%\" СтТовУчНал=\"1.20\"><ДопСведТов "
               "ГТИН=\"" +
               gtinOf(line) + "\"><НомСредИдентТов>";
        for (int n = 0; n < codesPerLine; ++n)
            xml += "<КИЗ>" + codeOf(line, n) + "</КИЗ>";
        xml += "</НомСредИдентТов></ДопСведТов></СведТов>";
    }
    xml += "</ТаблСчФакт></Документ></Файл>";
    return toBytes(xml);
}

// Lists what the benchmark puts into `incoming`; everything else is empty.
// (without logging the calls, which would grow with every iteration).
class ListingOperator : public testing::ScriptedOperator {
public:
    ListingOperator() { descriptor = {"bench", "Bench", "", false}; }
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod&, OpStatus& status) override {
        status.clear();
        return incoming;
    }
};

} // namespace edo::bench
