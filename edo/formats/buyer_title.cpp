/*
 * Writes the buyer's answer to a seller's document as one XML string and re-encodes it at the end.
 * Both public builders go through buildAnswer, which writes the shared frame and lets the kind
 * choose the function code and the blocks in between. The seller's document supplies only the
 * format version and the number and date that the answer refers to; the rest comes from the input.
 */
#include "edo/formats/buyer_title.h"

#include "edo/core/dates.h"
#include "edo/core/money.h"
#include "edo/formats/title_writing.h"

namespace edo {

namespace {

enum class Kind { Title, Clarification };

std::string indent(int blanks) {
    return std::string(static_cast<size_t>(blanks), ' ');
}

// `reason` is written only for a clarification; the accepted lines and the note only for a title.
std::vector<uint8_t> buildAnswer(const UpdDocument& doc, const BuyerTitleInput& input, Kind kind,
                                 const std::string& reason) {
    // Formatted once, so the answer date and the acceptance date agree.
    const std::string answerDate = formatDate(input.time);
    std::string xml;
    // Only a size estimate to save reallocations: ten accepted lines reserve 1664 bytes, and a
    // longer text still fits.
    xml.reserve(1024 + input.acceptedLines.size() * 64);
    xml += "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
    // The file id takes the receiver before the sender. The format version repeats the seller's,
    // with 5.03 when the document has none.
    xml += "<Файл" +
           xmlAttr("ИдФайл", titleFileId("ON_NSCHFDOPPOK", input.receiverId, input.senderId, input.time)) +
           xmlAttr("ВерсПрог", input.programVersion) +
           xmlAttr("ВерсФорм", doc.formatVersion.empty() ? "5.03" : doc.formatVersion) + ">\n";
    xml += indent(2) + "<Документ" + xmlAttr("КНД", "1115131") +
           xmlAttr("Функция", kind == Kind::Title ? "ПОЛ" : "УВУТОЧ") + xmlAttr("ДатаИнфПок", answerDate) +
           ">\n";
    // Left out only when both ids are empty; one known id is enough to write the element.
    if (!input.senderId.empty() || !input.receiverId.empty())
        xml += indent(4) + "<СвУчДокОбор" + xmlAttr("ИдОтпр", input.senderId) +
               xmlAttr("ИдПол", input.receiverId) + "/>\n";
    if (kind == Kind::Title) {
        xml += indent(4) + "<СвПер>\n";
        xml += indent(6) + "<СвПрин" + xmlAttr("СодОпер", "Товары приняты") +
               xmlAttr("ДатаПрин", answerDate) + "/>\n";
        xml += indent(4) + "</СвПер>\n";
    }
    xml += indent(4) + "<СвСчФактПрод" + xmlAttr("НомерСчФ", doc.number) +
           xmlAttr("ДатаСчФ", formatDate(doc.date)) + "/>\n";
    xml += indent(4) + "<СвПокуп" + partyAttributes(input.buyer) + "/>\n";
    if (kind == Kind::Title) {
        // Without differing lines the wrapper is left out too, so no empty element appears.
        if (!input.acceptedLines.empty()) {
            xml += indent(4) + "<СведФакт>\n";
            // The numbers are joined in directly, as digits need no escaping. The quantity is in
            // thousandths: 2500 stands for 2.5 units.
            for (const AcceptedLine& line : input.acceptedLines)
                xml += indent(6) + "<СтрФакт НомСтр=\"" + std::to_string(line.lineNo) + "\" КолПринято=\"" +
                       formatQuantity(line.quantity) + "\"/>\n";
            xml += indent(4) + "</СведФакт>\n";
        }
        // Free text must be escaped, or a "<" or "&" in it would break the markup.
        if (!input.note.empty())
            xml += indent(4) + "<Примечание>" + xmlEscape(input.note) + "</Примечание>\n";
    } else {
        xml += indent(4) + "<ПричУточ>" + xmlEscape(reason) + "</ПричУточ>\n";
    }
    xml += indent(4) + "<Подписант" + xmlAttr("Должн", input.signerPosition) +
           xmlAttr("ФИО", input.signerName) + xmlAttr("ИдДовер", input.powerOfAttorney) + "/>\n";
    xml += indent(2) + "</Документ>\n";
    xml += "</Файл>\n";
    // Conversion comes last, so that the whole text matches the encoding named in the XML
    // declaration.
    return toCp1251Bytes(xml);
}

} // namespace

std::vector<uint8_t> buildBuyerTitle(const UpdDocument& doc, const BuyerTitleInput& input) {
    return buildAnswer(doc, input, Kind::Title, {});
}

std::vector<uint8_t> buildBuyerClarification(const UpdDocument& doc, const BuyerTitleInput& input,
                                             const std::string& reason) {
    return buildAnswer(doc, input, Kind::Clarification, reason);
}

} // namespace edo
