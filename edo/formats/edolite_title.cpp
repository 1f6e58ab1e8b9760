#include "edo/formats/edolite_title.h"

#include "edo/core/dates.h"
#include "edo/formats/seller_title.h"
#include "edo/formats/title_writing.h"

namespace edo {

namespace {

const char* contentTextFor(int resultCode) {
    switch (resultCode) {
    case 2:
        return "Товары (работы, услуги) приняты с расхождениями";
    default:
        return "Товары (работы, услуги) приняты без расхождений";
    }
}

} // namespace

TitleFile buildEdoLiteBuyerTitle(const std::vector<uint8_t>& sellerTitle, const EdoLiteAnswer& answer,
                                 OpStatus& status) {
    status.clear();
    pugi::xml_document document;
    SellerTitleInfo seller;
    if (!readSellerTitle(sellerTitle, document, seller, status))
        return {};
    if (seller.formatVersion != "5.03") {
        setStatus(status, CodeUnsupportedDocument,
                  "Ответ на УПД формата " +
                      (seller.formatVersion.empty() ? std::string("?") : seller.formatVersion) +
                      " программа не собирает (только 5.03) — подпишите его в личном кабинете ЭДО Лайт.",
                  "");
        return {};
    }
    if (answer.resultCode < 1 || answer.resultCode > 3) {
        setStatus(status, CodeNotPossible, "Неизвестный итог приёмки: " + std::to_string(answer.resultCode),
                  "");
        return {};
    }
    if (answer.resultCode == 3 && seller.corrected) {
        setStatus(status, CodeUnsupportedDocument,
                  "Исправленный УПД нельзя подписать с итогом «не приняты» — отклоните его.", "");
        return {};
    }

    // One moment for every date and time of the title, so that they agree
    // even when the clock passes midnight while the title is written.
    const int64_t moment = answer.time > 0 ? answer.time : now();
    TitleFile title;
    const std::string tail =
        seller.fileId.size() > 12 ? seller.fileId.substr(seller.fileId.size() - 12) : seller.fileId;
    title.fileId = "ON_NSCHFDOPPOK_" + seller.sellerId + "_" + seller.buyerId + "_" +
                   formatLocalTime(moment, "%Y%m%d") + "_" + newUuid() + "_" + tail;
    title.corrected = seller.corrected;

    std::string organization = answer.organizationName;
    if (!answer.inn.empty())
        organization += ", ИНН " + answer.inn;
    const std::string localDate = formatLocalTime(moment, "%d.%m.%Y");
    // The format allows no СодОпер when the goods were not accepted (result 3).
    const std::string content = answer.resultCode == 3       ? std::string()
                                : answer.contentText.empty() ? contentTextFor(answer.resultCode)
                                                             : answer.contentText;

    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
    xml += "<Файл" + xmlAttr("ИдФайл", title.fileId) + xmlAttr("ВерсФорм", "5.03") +
           xmlAttr("ВерсПрог", utf8Left(answer.programVersion, 40)) + ">";
    xml += "<Документ" + xmlAttr("КНД", "1115132") + xmlAttr("ДатаИнфПок", localDate) +
           xmlAttr("ВремИнфПок", formatLocalTime(moment, "%H.%M.%S")) +
           xmlAttr("НаимЭконСубСост", utf8Left(organization, 1000)) + ">";
    xml += "<ИдИнфПрод" + xmlAttr("ИдФайлИнфПр", seller.fileId) + xmlAttr("ДатаФайлИнфПр", seller.infoDate) +
           xmlAttr("ВремФайлИнфПр", seller.infoTime) + ">";
    if (answer.sellerSignatures.empty()) {
        xml += "<ЭП>---</ЭП>";
    } else {
        for (const std::string& signature : answer.sellerSignatures)
            xml += "<ЭП>" + xmlEscape(signature) + "</ЭП>";
    }
    xml += "</ИдИнфПрод>";
    xml += "<СодФХЖ4" + xmlAttr("НаимДокОпрПр", utf8Left(seller.documentName, 255)) +
           xmlAttr("Функция", seller.function) + xmlAttr("ПорНомДокИнфПр", seller.number) +
           xmlAttr("ДатаДокИнфПр", seller.date) + xmlAttr("ВидОпер", seller.operationKind) + ">";
    xml += "<СвПрин" + xmlAttr("СодОпер", utf8Left(content, 255)) + xmlAttr("ДатаПрин", localDate) + ">";
    xml += "<КодСодОпер" + xmlAttr("КодИтога", std::to_string(answer.resultCode)) + "/>";
    xml += "</СвПрин></СодФХЖ4>";
    xml += "<Подписант" + xmlAttr("Должн", answer.signerPosition) + xmlAttr("СпосПодтПолном", "1") + ">" +
           fioElement(answer.signerName) + "</Подписант>";
    xml += "</Документ></Файл>";
    title.xml = toCp1251Bytes(xml);
    return title;
}

} // namespace edo
