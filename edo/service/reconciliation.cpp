/*
 * Compares a delivered document with what was counted or scanned, and derives from the difference
 * what to answer the seller. A session copies the document's lines and indexes their codes; scans
 * and edits then change the lines, and the discrepancy list is recomputed from them. The decisions
 * made on that list, carried over at each recomputation, feed the outcome, the remarks, the answer
 * plan and the check before signing. Quantities are integers in thousandths of a unit, so one
 * piece is 1000. Code that changes lines without recomputing, as restoring saved scans does, must
 * be followed by a rebuild before the list is relied on.
 */
#include "edo/service/reconciliation.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "edo/core/dates.h"
#include "edo/core/marking.h"
#include "edo/core/money.h"
#include "edo/core/status_words.h"

namespace edo {

namespace {

// The separator keeps the two parts apart: GTIN "12" with serial "3" gives "12|3", while "1" with
// "23" gives "1|23". The code indexes and the set of scanned keys use this form, so a change here
// must reach all of them.
std::string codeKey(const std::string& gtin, const std::string& serial) {
    return gtin + "|" + serial;
}

std::string codeKey(const MarkCode& code) {
    return codeKey(code.gtin, code.serial);
}

// The key of a foreign code as scanned: its GTIN and serial, as the key of
// every other code.
std::string foreignKeyOf(const std::string& raw) {
    // Text that does not parse stands for itself, so it can still be compared and counted.
    const auto parsed = parseMarkingCode(raw);
    return parsed ? codeKey(*parsed) : raw;
}

// Quantities and sums come from documents, which may hold absurd values:
// arithmetic on them stops at the limits of int64 instead of overflowing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// value * factor / divisor (divisor > 0), truncated like int64 division.
int64_t saturatedScale(int64_t value, int64_t factor, int64_t divisor) {
    // The product of two 64-bit values fits in 128 bits, so only the quotient needs clamping.
    // Multiplying first keeps the fraction: 10000 * 2 / 3 gives 6666, whereas 2 / 3 taken first
    // would give 0.
    const __int128 result = static_cast<__int128>(value) * factor / divisor;
    if (result > kMax)
        return kMax;
    if (result < kMin)
        return kMin;
    return static_cast<int64_t>(result);
}

// value rounded half up to an integer, within the int64 range.
int64_t roundedSaturated(double value) {
    // The cast below drops the fraction, so adding a half first does the rounding: 2.5 becomes 3.0
    // and gives 3, 2.4 becomes 2.9 and gives 2.
    const double rounded = value + 0.5;
    // Converting a double outside the int64 range is undefined behaviour, so both ends are tested
    // before the cast. The upper bound is written as 2^63 because a double cannot hold the int64
    // maximum exactly. NaN fails every comparison, lands in this branch and becomes 0.
    if (!(rounded < 9223372036854775808.0)) // 2^63; also catches NaN
        return rounded != rounded ? 0 : kMax;
    if (rounded < -9223372036854775808.0)
        return kMin;
    return static_cast<int64_t>(rounded);
}

} // namespace

// A code without a case gives an empty string, so a new scan result needs its line here to be
// shown with a title.
std::string scanResultTitle(int code) {
    switch (code) {
    case ScanAccepted:
        return "принят";
    case ScanAlreadyScanned:
        return "уже сканировали";
    case ScanNotInDocument:
        return "кода нет в документе";
    case ScanForeignGoods:
        return "такого товара в документе нет";
    case ScanOverQuantity:
        return "превышено количество";
    case ScanUnreadable:
        return "код не распознан";
    case ScanTransportPackage:
        return "код транспортной упаковки";
    case ScanVolumeSort:
        return "объёмно-сортовой учёт";
    case ScanCheckOff:
        return "сверка выключена";
    default:
        return "";
    }
}

std::string discrepancyKindTitle(int kind) {
    switch (kind) {
    case DiscrepancyShortage:
        return "Недостача";
    case DiscrepancySurplus:
        return "Излишек";
    case DiscrepancyMismatch:
        return "Пересорт";
    case DiscrepancyDamaged:
        return "Брак";
    case DiscrepancyMarkUnreadable:
        return "Код маркировки не читается";
    case DiscrepancyMarkMissingGoods:
        return "Код есть, товара нет";
    case DiscrepancyMarkExtraGoods:
        return "Товар есть, кода в документе нет";
    case DiscrepancyMarkForeignOwner:
        return "Код принадлежит третьему лицу";
    default:
        return "";
    }
}

// The options offered for one kind of discrepancy. The list is never empty, and exactly one
// option, the first, carries the true flag. The leading number means the same resolution
// everywhere but its wording follows the kind: 3 asks for a decrease after a shortage and for an
// increase after a surplus.
std::vector<ResolutionOption> resolutionOptions(int kind) {
    switch (kind) {
    case DiscrepancyShortage:
        return {
            {3, "Запросить УКД на уменьшение",
             "Недовоз или бой в пути: стороны согласовали количество после отгрузки. НДС корректируется "
             "текущим периодом, задним числом ничего не переписывается.",
             true},
            {4, "Отклонить и запросить УПДи",
             "Поставщик отгрузил верно, а в документе опечатка. Исправление относится к исходному периоду: "
             "если он закрыт, потребуется корректировка отчётности.",
             false},
            {1, "Принять по документу, претензия отдельно",
             "Товар, которого физически нет, встанет на баланс. Для маркированного товара коды повиснут на "
             "вас — это налоговый риск.",
             false},
        };
    case DiscrepancySurplus:
        return {
            {1, "Принять по документу, излишек вернуть",
             "Излишек нельзя принять по текущему УПД: на него нет ни оснований, ни переданных кодов "
             "маркировки.",
             true},
            {3, "Запросить УКД на увеличение",
             "Оставляете излишек себе — нужен документ от поставщика. Обязательства меняются текущим "
             "периодом.",
             false},
            {4, "Запросить отдельный УПД на излишек",
             "Поставщик выпускает новый документ на разницу. Подходит, когда излишек — это отдельная "
             "поставка, приехавшая раньше срока.",
             false},
        };
    case DiscrepancyMismatch:
        return {
            {4, "Отклонить, запросить УПДи с верным составом",
             "Титул покупателя не может изменить состав позиций — только поставщик перевыпускает документ. "
             "До "
             "этого товар на баланс не ставится.",
             true},
            {5, "Отклонить документ целиком",
             "Уведомление об уточнении уходит поставщику, приёмка останавливается до нового документа.",
             false},
        };
    case DiscrepancyDamaged:
        return {
            {3, "Акт ТОРГ-2 и УКД на уменьшение",
             "Брак выявлен при приёмке: отказ от повреждённой части и корректировка текущим периодом. "
             "Фотофиксация обязательна.",
             true},
            {1, "Принять полностью, возврат отдельной поставкой",
             "Брак оформляется обратной реализацией со своим УПД. Подходит, когда брак выявлен позже "
             "приёмки.",
             false},
        };
    case DiscrepancyMarkUnreadable:
        return {
            {4, "Исключить позицию, запросить УПДи",
             "Товар без читаемого кода не встанет на баланс в ГИС МТ и не продастся на кассе. Отложите "
             "единицу "
             "и требуйте замену или перемаркировку.",
             true},
            {3, "Запросить УКД на уменьшение",
             "Если возвращаете единицу поставщику — количество уменьшается текущим периодом.", false},
        };
    case DiscrepancyMarkMissingGoods:
        return {
            {3, "УКД на уменьшение с исключением кодов",
             "Подпишете как есть — коды повиснут на вашем балансе, списывать придётся вручную и с "
             "объяснением.",
             true},
            {4, "Запросить УПДи без этих кодов",
             "Если поставщик ошибся в составе документа, а не в отгрузке.", false},
        };
    case DiscrepancyMarkExtraGoods:
        return {
            {4, "Запросить УПДи с добавлением кодов",
             "Права на этот код вам не передавали: в ГИС МТ он числится за поставщиком, продать его нельзя.",
             true},
            {5, "Отклонить документ", "Состав поставки не совпал с документом — разбирайтесь до подписания.",
             false},
        };
    case DiscrepancyMarkForeignOwner:
        return {
            {5, "Отклонить документ, зафиксировать инцидент",
             "Признак серого товара или ошибки в цепочке поставки. Разбор с поставщиком до подписания.",
             true},
        };
    default:
        // Kinds without a case of their own get this single option.
        return {
            {2, "Принять с замечанием",
             "Ошибка не влияет на сумму и НДС: опечатка в адресе или наименовании при верных ИНН, количестве "
             "и сумме вычету не мешает. Письмо поставщику формируется отдельно.",
             true},
        };
    }
}

// These are the two resolutions that lead answerPlan() to a refusal by way of outcome(), so the
// two places must change together.
bool resolutionRefuses(int resolution) {
    return resolution == ResolutionRequestCorrectedUpd || resolution == ResolutionReject;
}

// A range test on the numeric order of the enumeration: a resolution inserted between these two
// values becomes a remarked one without any edit here. remarksText() relies on it to choose what
// the seller is told.
bool resolutionRemarked(int resolution) {
    return resolution >= ResolutionAcceptWithRemark && resolution <= ResolutionReject;
}

namespace {

// At most `limit` characters of a UTF-8 text, "…" in place of the rest: a
// sentence that names a thousand discrepancies still fits a prompt.
std::string cutText(const std::string& text, size_t limit) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
        // between characters. With limit 2 and three two-byte letters, the third letter starts at
        // byte 4 and the first four bytes are kept.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // The count before the increment is compared, so a text of exactly `limit` characters
        // comes back whole, without the ellipsis.
        if (characters++ == limit)
            return text.substr(0, i) + "…";
    }
    return text;
}

// Limits only the sentence of answerPlanText(); the plan itself keeps the full remarks.
constexpr size_t kShownRemarks = 200;

// The line as a discrepancy's summary names it: by its goods, or by its
// number where the seller gave the goods no name.
std::string summaryName(const ReceiptLine& line) {
    if (!line.supplierName.empty())
        return line.supplierName;
    return "Строка " + std::to_string(line.sellerLineNo) + " (без наименования)";
}

// A discrepancy's summary: the line's name and what differs, made in one
// piece (a document of thousands of lines not yet accepted has one for
// every line, made again at every opening).
std::string summaryOf(const ReceiptLine& line, std::string_view what, const std::string& amount) {
    std::string text;
    // A named line is appended straight into the reserved buffer, which saves the temporary copy
    // that summaryName() would make. Both branches give the same wording.
    if (!line.supplierName.empty()) {
        text.reserve(line.supplierName.size() + what.size() + amount.size());
        text += line.supplierName;
    } else {
        text = summaryName(line);
    }
    text += what;
    text += amount;
    return text;
}

} // namespace

// Puts the plan into one sentence for the user. The kind alone selects the sentence; the remarks
// and the number of changed lines only fill in its details.
std::string answerPlanText(const AnswerPlan& plan) {
    const std::string remarks = cutText(plan.remarks, kShownRemarks);
    if (plan.kind == AnswerRefuse)
        return remarks.empty() ? "Будет отправлен отказ с уточнением."
                               : "Будет отправлен отказ с уточнением: " + remarks;
    if (plan.kind == AnswerAccept)
        return "Будет отправлено подтверждение приёмки без замечаний.";
    std::string details = remarks;
    // Lines can differ from the document without any remark, when the chosen resolution is not a
    // remarked one. The count then stands alone; otherwise it follows the remarks after "; ".
    if (plan.changedLines > 0)
        details += (details.empty() ? "" : "; ") + std::string("принято не по документу строк: ") +
                   std::to_string(plan.changedLines);
    return "Будет отправлено подтверждение приёмки с замечаниями: " + details;
}

// Exact comparison with four status words; any other word counts as not final.
bool isFinalStatus(const std::string& status) {
    return status == kStatusSigned || status == kStatusCompleted || status == kStatusRejected ||
           status == kStatusCancelled;
}

// A package with a readable code counts as one code, however many items it holds. Packages whose
// text gave no code with a serial are not counted. setFactFromScans() divides by this number, so
// it must count the codes that scan() can accept.
int expectedCodeCount(const ReceiptLine& line) {
    return static_cast<int>(line.expectedCodes.size() + line.packageCodes.size());
}

// Wider than expectedCodeCount() > 0: a line that lists only packages without usable codes, or
// that is kept by volume and sort, is marked as well although it expects no scans.
bool isMarkedLine(const ReceiptLine& line) {
    return !line.expectedCodes.empty() || !line.packageCodes.empty() || !line.packages.empty() ||
           line.volumeSort;
}

ReconciliationSession::ReconciliationSession(UpdDocument doc, IItemCatalog* itemCatalog,
                                             Discrepancies discrepancies)
    : document(std::move(doc)), catalog(itemCatalog) {
    lines.reserve(document.lines.size());
    // Reads the member, not the parameter, which has already been moved from.
    for (const UpdLine& source : document.lines) {
        ReceiptLine line;
        line.lineNo = source.lineNo;
        line.sellerLineNo = source.sellerLineNo;
        line.supplierName = source.name;
        line.supplierSku = source.article;
        line.gtin = source.gtin;
        line.qtyDoc = source.quantity;
        line.unitCode = source.okei;
        line.unitName = source.unitName;
        line.price = source.price;
        line.vatRate = source.vatRate;
        line.tnvedCode = source.tnved;
        line.countryCode = source.countryCode;
        line.expectedCodes.assign(source.codes.begin(), source.codes.end());
        line.packages.assign(source.packages.begin(), source.packages.end());
        line.volumeSort = source.noCodes;
        // Only a package code that parses and has a serial can be matched by a scan later; the
        // others stay in `packages` as plain text.
        for (const std::string& package : source.packages) {
            const auto parsed = parseMarkingCode(package);
            if (parsed && !parsed->serial.empty())
                line.packageCodes.push_back(*parsed);
        }
        // A line with zero quantity and no unit is treated as a service: it needs no catalog item,
        // so the matching, the unmapped count and the signing check all pass over it.
        line.service = line.qtyDoc == 0 && line.unitCode.empty();
        lines.push_back(std::move(line));
    }
    // The indexes store places in `lines`, so they are built once the list is complete.
    buildIndexes();
    // What nothing accepted yet differs from: known from the start, as
    // signing would find it.
    if (discrepancies == Discrepancies::Now)
        rebuildDiscrepancies();

    mapSureMatches();
}

// `keep` flags lines by place whose mapping must stay; lines beyond its end are not kept, so an
// empty vector asks about every goods line. Matches overwrite what a line had, and unlike
// mapLine() nothing is saved back to the catalog.
void ReconciliationSession::mapSureMatches(const std::vector<bool>& keep) {
    if (!catalog)
        return;
    // Every goods line that has a sure match in the catalog is mapped to it,
    // all lines in one call.
    std::vector<ItemQuery> queries;
    std::vector<size_t> asked;
    queries.reserve(lines.size());
    asked.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].service || (i < keep.size() && keep[i]))
            continue;
        queries.push_back(queryFor(lines[i]));
        asked.push_back(i);
    }
    if (queries.empty())
        return;
    for (SureMatch& match : catalog->sureMatches(queries)) {
        // The query number comes from the catalog, so an answer outside the asked range is dropped
        // instead of being used as an index.
        if (match.query >= asked.size())
            continue;
        ReceiptLine& line = lines[asked[match.query]];
        line.itemRef = std::move(match.itemRef);
        line.itemName = std::move(match.itemName);
        line.unitRatio = match.unitRatio;
    }
}

// Rebuilds every lookup from the current lines. All of them hold places in `lines`, so reordering,
// adding or removing lines makes them stale. emplace() keeps the first entry, so a code or GTIN
// found on several lines belongs to the earliest one.
void ReconciliationSession::buildIndexes() {
    lineOfCode_.clear();
    lineOfGtin_.clear();
    lineOfScan_.clear();
    // SIZE_MAX means that no document line has this number; lineAmount() tests the value against
    // the list size before using it.
    documentLineOf_.assign(lines.size(), SIZE_MAX);
    // Room made once: grown entry by entry, a large document's indexes were
    // rehashed a dozen times each.
    size_t codes = 0;
    size_t scans = 0;
    for (const ReceiptLine& line : lines) {
        codes += line.expectedCodes.size() + line.packageCodes.size();
        scans += line.scannedCodes.size();
    }
    lineOfCode_.reserve(codes);
    lineOfGtin_.reserve(lines.size()); // a line's codes share its GTIN, mostly
    lineOfScan_.reserve(scans);
    for (size_t i = 0; i < lines.size(); ++i) {
        const ReceiptLine& line = lines[i];
        if (!line.gtin.empty())
            lineOfGtin_.emplace(line.gtin, i);
        // Item codes and package codes share one map, so scanning a package finds its line just as
        // scanning an item does.
        for (const auto* list : {&line.expectedCodes, &line.packageCodes}) {
            for (const MarkCode& code : *list) {
                lineOfCode_.emplace(codeKey(code), i);
                if (!code.gtin.empty())
                    lineOfGtin_.emplace(code.gtin, i);
            }
        }
        // Lets a repeated scan name the line that already holds the code.
        for (const MarkCode& code : line.scannedCodes)
            lineOfScan_.emplace(codeKey(code), i);
        // The document line with the same number, first in document order.
        if (i < document.lines.size() && document.lines[i].lineNo == line.lineNo) {
            // Lines made by the constructor sit at the same place as their source, so the search
            // below, which would cost a pass over the document per line, is rarely needed.
            documentLineOf_[i] = i;
        } else {
            for (size_t k = 0; k < document.lines.size(); ++k) {
                if (document.lines[k].lineNo == line.lineNo) {
                    documentLineOf_[i] = k;
                    break;
                }
            }
        }
    }
}

// Carries the seller's INN, article and GTIN, the same values mapLine() hands over when it saves a
// choice, plus the name to search by.
ItemQuery ReconciliationSession::queryFor(const ReceiptLine& line) const {
    ItemQuery query;
    query.gtin = line.gtin;
    query.sku = line.supplierSku;
    query.supplierInn = document.seller.inn;
    query.name = line.supplierName;
    return query;
}

// Tries the place that a numbering from 1 would give, then searches, so lists numbered otherwise
// also work. The result points into `lines` and becomes invalid when that list is resized; it is
// null for an unknown number.
const ReceiptLine* ReconciliationSession::lineByNo(int lineNo) const {
    // The key is the line's place, so the line is found at once.
    if (lineNo >= 1 && static_cast<size_t>(lineNo) <= lines.size() &&
        lines[static_cast<size_t>(lineNo) - 1].lineNo == lineNo)
        return &lines[static_cast<size_t>(lineNo) - 1];
    for (const ReceiptLine& line : lines) {
        if (line.lineNo == lineNo)
            return &line;
    }
    return nullptr;
}

ReceiptLine* ReconciliationSession::lineByNo(int lineNo) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting the const away is allowed because the session itself is not const here.
    return const_cast<ReceiptLine*>(std::as_const(*this).lineByNo(lineNo));
}

int ReconciliationSession::sellerLineNo(int lineNo) const {
    const ReceiptLine* line = lineByNo(lineNo);
    // An unknown number is passed through unchanged, so a message can still name something.
    return line ? line->sellerLineNo : lineNo;
}

// Gives the line the share of its quantity that its scans prove. With 10000 in the document and 5
// expected codes, 2 scans give 10000 * 2 / 5 = 4000. Truncation does no harm at the end: of 3
// codes one scan gives 3333, but all three give exactly 10000, and no difference remains.
void ReconciliationSession::setFactFromScans(ReceiptLine& line) {
    const int64_t expected = expectedCodeCount(line);
    const int64_t scanned = static_cast<int64_t>(line.scannedCodes.size());
    if (expected > 0 && line.qtyDoc > 0)
        line.qtyFact = saturatedScale(line.qtyDoc, scanned, expected);
    else
        line.qtyFact = scanned * 1000;
}

// The list holds raw scans, so each is reduced to its key before comparing: two texts with the
// same GTIN and serial are one code.
bool ReconciliationSession::isForeignCode(const std::string& key) const {
    return std::any_of(foreignCodes.begin(), foreignCodes.end(),
                       [&](const std::string& code) { return foreignKeyOf(code) == key; });
}

// Sorts one scanned text into a result code and records it where needed. Only two outcomes change
// the counts: an accepted code joins its line, and a code the document does not give joins
// `foreignCodes`. The order of the checks decides which message the user gets, so moving one
// changes the answer for codes that meet several conditions.
ScanResult ReconciliationSession::scan(const std::string& raw) {
    ScanResult result;
    result.raw = raw;
    // Fills the outer `result` by reference and also returns a copy, so it can end the function
    // or, as on acceptance, just set the fields.
    auto finish = [&result](int code, std::string message) {
        result.code = code;
        result.message = std::move(message);
        return result;
    };
    // Stands before `worked` is set: a scan with checking switched off does not mark the session
    // as worked on.
    if (checkMode == CheckNone)
        return finish(ScanCheckOff, "Сверка кодов выключена для этого документа.");
    worked = true;
    // Tested ahead of parsing, so a box gets its own explanation whatever the parser would make of
    // its code.
    if (isTransportPackageCode(raw))
        return finish(
            ScanTransportPackage,
            "Это код транспортной упаковки. Состав короба знает только ГИС МТ — нужен онлайн-запрос; "
            "пока сканируйте единицы товара внутри.");
    const auto parsed = parseMarkingCode(raw);
    // Without a serial a code names only the kind of goods, not one item, and cannot be ticked
    // off.
    if (!parsed || parsed->serial.empty())
        return finish(
            ScanUnreadable,
            "Код не распознан как код маркировки. Проверьте, передаёт ли сканер разделитель полей.");
    result.gtin = parsed->gtin;
    result.serial = parsed->serial;
    const std::string key = codeKey(*parsed);

    if (buildIndexesNeeded())
        buildIndexes();

    // Asked before the quantity check, so scanning an item again on a completed line reports a
    // repeat and not an excess.
    if (scannedKeys.count(key)) {
        const auto owner = lineOfScan_.find(key);
        // The line details are added only if the index knows the key; the answer itself does not
        // depend on them.
        if (owner != lineOfScan_.end() && owner->second < lines.size()) {
            const ReceiptLine& line = lines[owner->second];
            result.lineNo = line.lineNo;
            result.scanned = static_cast<int>(line.scannedCodes.size());
            result.expected = expectedCodeCount(line);
        }
        return finish(ScanAlreadyScanned, "Этот код уже отсканирован.");
    }

    // A code the document lists goes to the line that lists it, even when
    // another line carries the same GTIN; only an unlisted code falls back
    // to the first line of its GTIN.
    size_t index = SIZE_MAX;
    if (const auto exact = lineOfCode_.find(key); exact != lineOfCode_.end())
        index = exact->second;
    else if (!parsed->gtin.empty()) {
        if (const auto byGtin = lineOfGtin_.find(parsed->gtin); byGtin != lineOfGtin_.end())
            index = byGtin->second;
    }
    // Neither the code nor its GTIN occurs in the document.
    if (index == SIZE_MAX) {
        // A code scanned again is one code: counted once.
        if (!isForeignCode(key)) {
            foreignCodes.push_back(raw);
            rebuildDiscrepancies();
        }
        return finish(ScanForeignGoods,
                      "Такого товара в документе нет. Похоже на пересорт — код уйдёт в разбор расхождений.");
    }

    ReceiptLine& line = lines[index];
    result.lineNo = line.lineNo;
    result.expected = expectedCodeCount(line);
    // Decided before the listing test below; otherwise each scan on such a line would be put among
    // the foreign codes and create a discrepancy.
    if (line.volumeSort)
        return finish(ScanVolumeSort,
                      "Поставщик передал эту позицию без индивидуальных кодов (объёмно-сортовой учёт). "
                      "Доступна только сверка по количеству.");
    // A listed code was matched to the line that lists it above.
    const bool listed = lineOfCode_.count(key) > 0;
    // The goods are in the document but this item is not. It joins the same foreign list as
    // unknown goods; only the result code and the line details differ.
    if (!listed) {
        if (!isForeignCode(key)) {
            foreignCodes.push_back(raw);
            rebuildDiscrepancies();
        }
        return finish(ScanNotInDocument, "Кода нет в документе: права на этот экземпляр вам не передавали.");
    }
    const int scanned = static_cast<int>(line.scannedCodes.size());
    // A listed, unscanned code can still find its line full, because addScannedCode() stores codes
    // without comparing them with the document's list.
    if (scanned >= result.expected) {
        result.scanned = scanned;
        return finish(ScanOverQuantity, "Превышено количество по строке.");
    }
    // The line, the key set and the index must be updated together, as addScannedCode() also does;
    // a key missing from the set would let the same item count twice.
    line.scannedCodes.push_back(*parsed);
    scannedKeys.insert(key);
    lineOfScan_.emplace(key, index);
    // Only the full check lets scans set the quantity; in sampling the entered quantity stands.
    if (checkMode == CheckFull)
        setFactFromScans(line);
    result.scanned = scanned + 1;
    // The returned copy is ignored here: `result` is already filled, and the discrepancies still
    // have to be recomputed before it is returned.
    finish(ScanAccepted, line.supplierName + ": " + std::to_string(result.scanned) + " из " +
                             std::to_string(result.expected));
    rebuildDiscrepancies();
    return result;
}

void ReconciliationSession::setCheckMode(int mode) {
    worked = true;
    // Any value other than the two named modes becomes sampling.
    checkMode = mode == CheckNone || mode == CheckFull ? mode : CheckSampling;
    // Under full check a line with codes has what its scans prove.
    if (checkMode == CheckFull) {
        // This replaces quantities entered by hand, and a line with codes but no scans drops to 0.
        // Leaving the full check later does not bring the earlier quantities back.
        for (ReceiptLine& line : lines) {
            if (expectedCodeCount(line) > 0)
                setFactFromScans(line);
        }
    }
    // The mode itself changes which discrepancies exist, so the list is recomputed even if no
    // quantity moved.
    rebuildDiscrepancies();
}

// Sets the received quantity to the document's on all lines except the marked ones under the full
// check, where scans have to prove the goods. Decisions already made survive only where their
// discrepancy still exists.
void ReconciliationSession::acceptAll() {
    worked = true;
    for (ReceiptLine& line : lines) {
        if (checkMode == CheckFull && isMarkedLine(line))
            continue;
        line.qtyFact = line.qtyDoc;
    }
    rebuildDiscrepancies();
}

// Takes the quantity in thousandths: 2.5 units is 2500. An unknown line returns false and leaves
// the session untouched. Under the full check the next accepted scan of the line computes the
// quantity anew and replaces this value.
bool ReconciliationSession::setFactQty(int lineNo, int64_t qty) {
    ReceiptLine* line = lineByNo(lineNo);
    if (!line)
        return false;
    worked = true;
    line->qtyFact = qty;
    rebuildDiscrepancies();
    return true;
}

// Ties a line to an item of the buyer's catalog. The discrepancies do not depend on the mapping,
// so they are not recomputed.
void ReconciliationSession::mapLine(int lineNo, const std::string& ref, const std::string& name,
                                    double unitRatio) {
    ReceiptLine* line = lineByNo(lineNo);
    if (!line)
        return;
    line->itemRef = ref;
    line->itemName = name;
    // A ratio that is zero, negative or NaN becomes 1.0.
    line->unitRatio = unitRatio > 0 ? unitRatio : 1.0;
    if (catalog && catalog->writable()) {
        // Saving is a convenience for later documents: if it fails, the line stays mapped in this
        // session and the error is not reported.
        OpStatus ignored;
        catalog->saveMapping(document.seller.inn, line->supplierSku, line->gtin, ref, line->unitRatio,
                             ignored);
    }
}

std::vector<ItemCandidate> ReconciliationSession::itemCandidates(int lineNo, OpStatus& status) {
    ReceiptLine* line = lineByNo(lineNo);
    // Without a catalog or a matching line the list is empty and `status` keeps what it held
    // before the call.
    if (!catalog || !line)
        return {};
    return catalog->findCandidates(queryFor(*line), status);
}

// Puts a stored scan back on its line without the tests of scan(): neither the document's list nor
// the expected count is consulted. It does not recompute the discrepancies, so the caller does
// that once after the last code; prepareForSigning() does it as well.
void ReconciliationSession::addScannedCode(int lineNo, const MarkCode& code) {
    if (buildIndexesNeeded())
        buildIndexes();
    // Found by its key, not by a walk over the lines: a saved receipt's
    // every scanned code comes through here at the opening.
    const ReceiptLine* found = lineByNo(lineNo);
    if (!found)
        return;
    // The pointer came from `lines`, so its distance from the start is the place the index needs.
    const size_t index = static_cast<size_t>(found - lines.data());
    // A code with neither part would give the key "|", which all such codes would share.
    if (code.gtin.empty() && code.serial.empty())
        return;
    const std::string key = codeKey(code);
    // A key already present means the code is on some line, perhaps another one, and it is not
    // added a second time.
    if (!scannedKeys.insert(key).second)
        return;
    ReceiptLine& line = lines[index];
    line.scannedCodes.push_back(code);
    lineOfScan_.emplace(key, index);
    if (checkMode == CheckFull)
        setFactFromScans(line);
}

// Values what was received. The document's own sum is preferred and scaled by quantity; the price
// serves only if there is no positive sum or document quantity. With a sum of 1000 for 3000, a
// receipt of 2000 is worth 666.67, rounded to 667.
int64_t ReconciliationSession::lineAmount(const ReceiptLine& line) const {
    const UpdLine* source = nullptr;
    // A line of this session finds its document line through the index.
    if (!lines.empty() && &line >= lines.data() && &line < lines.data() + lines.size()) {
        const size_t i = static_cast<size_t>(&line - lines.data());
        if (i < documentLineOf_.size() && documentLineOf_[i] < document.lines.size())
            source = &document.lines[documentLineOf_[i]];
    }
    if (!source) {
        // A line from elsewhere, such as a copy, or one without an index entry is looked up by its
        // number.
        for (const UpdLine& candidate : document.lines) {
            if (candidate.lineNo == line.lineNo) {
                source = &candidate;
                break;
            }
        }
    }
    int64_t amount = 0;
    if (source) {
        // The sum with VAT comes first; failing that, the net sum and the tax are added. If
        // neither is positive the amount stays 0 and the price is used.
        if (source->sumWithVat > 0)
            amount = source->sumWithVat;
        else if (saturatedAdd(source->sumWithoutVat, source->vatSum) > 0)
            amount = saturatedAdd(source->sumWithoutVat, source->vatSum);
    }
    if (amount > 0 && line.qtyDoc > 0) {
        // An unchanged quantity returns the document's sum to the last unit, without a detour
        // through double, which cannot hold every large int64 exactly.
        if (line.qtyFact == line.qtyDoc)
            return amount;
        return roundedSaturated(static_cast<double>(line.qtyFact) * static_cast<double>(amount) /
                                static_cast<double>(line.qtyDoc));
    }
    // The quantity is in thousandths, so 2500 at a price of 400 gives 2.5 * 400 = 1000.
    return roundedSaturated(static_cast<double>(line.qtyFact) / 1000.0 * static_cast<double>(line.price));
}

int ReconciliationSession::unmappedCount() const {
    int count = 0;
    for (const ReceiptLine& line : lines) {
        // The same condition as in validateForSigning(), so zero here means that its mapping check
        // will pass.
        if (!line.service && line.itemRef.empty())
            ++count;
    }
    return count;
}

// `lineCount` limits only the copied lines: the discrepancies and the total still cover the whole
// receipt, so the total can exceed the sum of the lines in the snapshot.
ReceiptSnapshot ReconciliationSession::snapshot(size_t lineCount) const {
    ReceiptSnapshot snap;
    snap.receiptId = receiptId;
    snap.seller = document.seller;
    // The session's organization takes precedence as buyer once it has an INN or a name; otherwise
    // the document's buyer is used.
    snap.buyer = (!organization.inn.empty() || !organization.name.empty()) ? organization : document.buyer;
    snap.number = document.number;
    snap.date = document.date;
    snap.basis = document.basis;
    snap.checkMode = checkMode;
    snap.lines.assign(lines.begin(),
                      lines.begin() + static_cast<std::ptrdiff_t>(std::min(lineCount, lines.size())));
    snap.discrepancies = discrepancies;
    for (const ReceiptLine& line : lines)
        snap.total = saturatedAdd(snap.total, lineAmount(line));
    return snap;
}

// Every discrepancy is listed as signing will judge it, from the first edit
// on: the screen's card, its counts and whether the document can be signed
// all come from this one list, so none of them can promise what signing
// then refuses.
void ReconciliationSession::rebuildDiscrepancies() {
    // Collected in a separate list, because the old one is still needed for the decisions it
    // holds.
    std::vector<Discrepancy> rebuilt;
    // Counted first: one allocation for the list, and none left over.
    size_t count = foreignCodes.empty() ? 0 : 1;
    for (const ReceiptLine& line : lines) {
        const int expected = expectedCodeCount(line);
        // Under the full check a line with codes reports what is missing as codes, not also as a
        // shortage. With 7 of 10 codes scanned and a quantity of 7000 against 10000, the user
        // decides on one entry instead of two for the same goods.
        const bool codeRule = checkMode == CheckFull && expected >= 1;
        const int64_t d = line.qtyFact - line.qtyDoc;
        // These conditions repeat those of the loop below. They only size the allocation, so the
        // two should be changed together.
        count += (d < 0 && !codeRule) || d > 0 ? 1 : 0;
        count += checkMode == CheckFull && expected > static_cast<int>(line.scannedCodes.size()) ? 1 : 0;
    }
    rebuilt.reserve(count);
    for (const ReceiptLine& line : lines) {
        const int expected = expectedCodeCount(line);
        const int scanned = static_cast<int>(line.scannedCodes.size());
        const bool codeRule = checkMode == CheckFull && expected >= 1;
        const int64_t d = line.qtyFact - line.qtyDoc;
        if (d < 0 && !codeRule) {
            Discrepancy item;
            item.lineNo = line.lineNo;
            item.kind = DiscrepancyShortage;
            item.delta = d;
            item.summary = summaryOf(line, ": недостача ", formatQuantity(-d));
            rebuilt.push_back(std::move(item));
        } else if (d > 0) {
            Discrepancy item;
            item.lineNo = line.lineNo;
            item.kind = DiscrepancySurplus;
            item.delta = d;
            item.summary = summaryOf(line, ": излишек ", formatQuantity(d));
            rebuilt.push_back(std::move(item));
        }
        // Independent of the quantity entries above, so a line can have both a surplus and missing
        // codes.
        if (checkMode == CheckFull && expected > 0 && scanned < expected) {
            Discrepancy item;
            item.lineNo = line.lineNo;
            item.kind = DiscrepancyMarkMissingGoods;
            // Counts codes, not goods: 7 of 10 found gives -3000. Where 5 codes cover 10 units,
            // one missing code is -1000 here although the received quantity falls by 2000.
            item.delta = static_cast<int64_t>(scanned - expected) * 1000;
            item.summary = summaryName(line) + ": не найдено " + std::to_string(expected - scanned) + " из " +
                           std::to_string(expected) + " кодов";
            rebuilt.push_back(std::move(item));
        }
    }
    if (!foreignCodes.empty()) {
        // Distinct codes: a receipt saved before codes were counted once
        // may hold one code several times.
        std::set<std::string> distinct;
        for (const std::string& code : foreignCodes)
            distinct.insert(foreignKeyOf(code));
        Discrepancy item;
        // All foreign codes share one entry under number 0, as they belong to no line; resolve()
        // reaches it with that number.
        item.lineNo = 0;
        item.kind = DiscrepancyMarkExtraGoods;
        item.summary = "Отсканировано кодов, которых нет в документе: " + std::to_string(distinct.size());
        rebuilt.push_back(std::move(item));
    }
    // A decision stays with its line as long as the kind is the same.
    std::map<std::pair<int, int>, const Discrepancy*> decided;
    // Keeps pointers into the old list, which therefore must not be replaced before the loop below
    // has copied from it.
    for (const Discrepancy& earlier : discrepancies) {
        if (earlier.resolution != ResolutionNone)
            decided.emplace(std::make_pair(earlier.lineNo, earlier.kind), &earlier);
    }
    // The size of the difference is not compared: a decision on a shortage of 3 still holds when
    // it shrinks to 1. If the shortage disappears and returns later, the decision is gone, because
    // the list in between did not hold it.
    for (Discrepancy& item : rebuilt) {
        const auto earlier = decided.find({item.lineNo, item.kind});
        if (earlier == decided.end())
            continue;
        item.resolution = earlier->second->resolution;
        item.reason = earlier->second->reason;
        item.user = earlier->second->user;
        item.decidedAt = earlier->second->decidedAt;
    }
    discrepancies = std::move(rebuilt);
}

// One call decides every discrepancy of the line, so a surplus and missing codes on it get the
// same resolution, reason and time. False means that the line has none, though the session still
// counts as worked on.
bool ReconciliationSession::resolve(int lineNo, int resolution, const std::string& reason,
                                    const std::string& user) {
    bool any = false;
    worked = true;
    const int64_t at = now();
    for (Discrepancy& item : discrepancies) {
        if (item.lineNo != lineNo)
            continue;
        item.resolution = resolution;
        item.reason = reason;
        item.user = user;
        item.decidedAt = at;
        any = true;
    }
    return any;
}

// The strictest decision wins: a rejection ends the search at once, then comes a corrected
// document, then an adjustment, then acceptance. Undecided entries weigh nothing here, so the
// result is final only once validateForSigning() has passed.
int ReconciliationSession::outcome() const {
    bool corrected = false;
    bool adjustment = false;
    for (const Discrepancy& item : discrepancies) {
        if (item.resolution == ResolutionReject)
            return OutcomeRefuse;
        corrected = corrected || item.resolution == ResolutionRequestCorrectedUpd;
        adjustment = adjustment || item.resolution == ResolutionRequestUkd;
    }
    return corrected ? OutcomeRequestCorrected : adjustment ? OutcomeRequestAdjustment : OutcomeAccept;
}

// Joins the remarked decisions as "summary — reason", separated by "; ". Entries that are
// undecided or whose resolution carries no remark are left out.
std::string ReconciliationSession::remarksText() const {
    std::string text;
    for (const Discrepancy& item : discrepancies) {
        if (!resolutionRemarked(item.resolution))
            continue;
        if (!text.empty())
            text += "; ";
        text += item.summary;
        if (!item.reason.empty())
            text += " — " + item.reason;
    }
    return text;
}

AnswerPlan ReconciliationSession::answerPlan() const {
    AnswerPlan plan;
    plan.remarks = remarksText();
    const int decided = outcome();
    // Both outcomes are sent as a refusal. The changed lines are not counted for it, since the
    // sentence about a refusal does not mention them.
    if (decided == OutcomeRequestCorrected || decided == OutcomeRefuse) {
        plan.kind = AnswerRefuse;
        return plan;
    }
    // Counted even where no remark was made, so a quantity that differs from the document rules
    // out an acceptance without remarks.
    for (const ReceiptLine& line : lines) {
        if (line.qtyFact != line.qtyDoc)
            ++plan.changedLines;
    }
    plan.kind = plan.remarks.empty() && plan.changedLines == 0 ? AnswerAccept : AnswerAcceptWithRemarks;
    return plan;
}

// Recomputes first, because the lines may have changed without it, as after addScannedCode(); the
// validation is const and judges the list as it stands.
bool ReconciliationSession::prepareForSigning(OpStatus& status) {
    rebuildDiscrepancies();
    return validateForSigning(status, allowUnmapped);
}

// Stops at the first obstacle and describes only that one, with mappings checked before decisions.
// A true result leaves `status` cleared.
bool ReconciliationSession::validateForSigning(OpStatus& status, bool allowUnmappedLines) const {
    status.clear();
    // Without a catalog there is nothing to map to, so the mapping is not required.
    if (catalog && !allowUnmappedLines) {
        for (const ReceiptLine& line : lines) {
            if (line.service || !line.itemRef.empty())
                continue;
            // A line without a name is not named by empty quotes.
            const std::string named =
                line.supplierName.empty() ? " (без наименования)" : " («" + line.supplierName + "»)";
            // The message shows the seller's line number, as printed in the document, while the
            // detail carries the session's own number, the one lineByNo() takes.
            setStatus(status, CodeUnmappedLine,
                      "Строка " + std::to_string(line.sellerLineNo) + named +
                          " не сопоставлена с вашей номенклатурой.",
                      "line=" + std::to_string(line.lineNo));
            return false;
        }
    }
    for (const Discrepancy& item : discrepancies) {
        if (item.resolution != ResolutionNone)
            continue;
        // For the entry about foreign codes the detail reads "line=0", which matches no particular
        // goods line.
        setStatus(status, CodeUndecidedDiscrepancy, "Не принято решение по расхождению: " + item.summary,
                  "line=" + std::to_string(item.lineNo));
        return false;
    }
    return true;
}

} // namespace edo
