#include "edo/core/upd_document.h"

#include "edo/core/money.h"

namespace edo {

int UpdDocument::markedLineCount() const {
    int count = 0;
    for (const UpdLine& line : lines) {
        if (!line.codes.empty() || !line.packages.empty() || line.noCodes)
            ++count;
    }
    return count;
}

int64_t UpdDocument::linesTotalWithVat() const {
    int64_t sum = 0;
    for (const UpdLine& line : lines)
        sum = saturatedAdd(sum, line.sumWithVat);
    return sum;
}

std::string documentKindName(int kind) {
    switch (kind) {
    case 0:
        return "УПД";
    case 1:
        return "УПДи (исправленный)";
    case 2:
        return "УКД (корректировочный)";
    default:
        return "документ";
    }
}

} // namespace edo
