#include "edo/formats/clarification_notice.h"

#include "edo/core/dates.h"
#include "edo/formats/seller_title.h"
#include "edo/formats/title_writing.h"
#include "edo/formats/upd_reader.h"

namespace edo {

namespace {

std::string orDash(const std::string& value) {
    return value.empty() ? "-" : value;
}

} // namespace

std::string participantElement(const std::string& elementName, const std::string& participantId,
                               pugi::xml_node party) {
    const pugi::xml_node organization = findElement(party, "СвЮЛУч");
    const pugi::xml_node entrepreneur = findElement(party, "СвИП");
    std::string content;
    const std::string orgInn = xmlAttrOf(organization, "ИННЮЛ");
    const std::string orgKpp = xmlAttrOf(organization, "КПП");
    const std::string personInn = xmlAttrOf(entrepreneur, "ИННФЛ");
    const pugi::xml_node fio = entrepreneur.child("ФИО");
    if (organization && orgInn.size() == 10 && !orgKpp.empty()) {
        content = "<ЮЛ" + xmlAttr("НаимОрг", orDash(xmlAttrOf(organization, "НаимОрг"))) +
                  xmlAttr("ИННЮЛ", orgInn) + xmlAttr("КПП", orgKpp) + "/>";
    } else if (entrepreneur && personInn.size() == 12 && fio) {
        content = "<ИП" + xmlAttr("ИННФЛ", personInn) + "><ФИО" +
                  xmlAttr("Фамилия", orDash(xmlAttrOf(fio, "Фамилия"))) +
                  xmlAttr("Имя", orDash(xmlAttrOf(fio, "Имя"))) +
                  xmlAttr("Отчество", xmlAttrOf(fio, "Отчество")) + "/></ИП>";
    }
    return "<" + elementName + xmlAttr("ИдУчастЭДО", participantId) + ">" + content + "</" + elementName +
           ">";
}

TitleFile buildClarificationNotice(const std::vector<uint8_t>& sellerTitle, const EdoLiteAnswer& answer,
                                   OpStatus& status) {
    status.clear();
    pugi::xml_document document;
    SellerTitleInfo seller;
    if (!readSellerTitle(sellerTitle, document, seller, status))
        return {};
    if (answer.sellerSignatures.empty()) {
        setStatus(
            status, CodeUnsupportedDocument,
            "Нет подписи продавца под накладной — без неё уведомление об уточнении не собрать. Отклоните "
            "документ в личном кабинете ЭДО Лайт.",
            "");
        return {};
    }
    if (answer.reason.empty()) {
        setStatus(status, CodeUnsupportedDocument, "Укажите причину отказа — её увидит продавец.", "");
        return {};
    }

    // One moment for the file id and the notice's date and time.
    const int64_t moment = answer.time > 0 ? answer.time : now();
    TitleFile notice;
    notice.fileId = "DP_UVUTOCH_" + seller.sellerId + "_" + seller.buyerId + "_" +
                    formatLocalTime(moment, "%Y%m%d") + "_" + newUuid();

    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
    xml += "<Файл" + xmlAttr("ИдФайл", notice.fileId) +
           xmlAttr("ВерсПрог", utf8Left(answer.programVersion, 40)) + xmlAttr("ВерсФорм", "1.03") + ">";
    xml += "<Документ" + xmlAttr("КНД", "1115113") + ">";
    xml += participantElement("УчастЭДО", seller.buyerId, seller.buyerNode);
    xml += "<СвУведУточ" + xmlAttr("ДатаПол", formatLocalTime(moment, "%d.%m.%Y")) +
           xmlAttr("ВремяПол", formatLocalTime(moment, "%H.%M.%S")) + ">";
    xml += "<СведПолФайл" + xmlAttr("ИмяПолФайла", seller.fileId) + "><ЭППолФайл>" +
           xmlEscape(answer.sellerSignatures.front()) + "</ЭППолФайл></СведПолФайл>";
    xml += "<ТекстУведУточ>" + xmlEscape(answer.reason) + "</ТекстУведУточ>";
    xml += "</СвУведУточ>";
    xml += participantElement("ОтпрДок", seller.sellerId, seller.sellerNode);
    xml += "<Подписант" + xmlAttr("Должн", answer.signerPosition) + ">" + fioElement(answer.signerName) +
           "</Подписант>";
    xml += "</Документ></Файл>";
    notice.xml = toCp1251Bytes(xml);
    return notice;
}

} // namespace edo
