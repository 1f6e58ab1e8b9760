#include "edo/formats/seller_title.h"

#include <mutex>
#include <random>

#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"

namespace edo {

namespace {

std::string nameByFunction(const std::string& function) {
    if (function == "СЧФДОП")
        return "Счет-фактура и документ об отгрузке товаров (выполнении работ), передаче имущественных прав "
               "(документ об оказании услуг)";
    if (function == "ДОП")
        return "Документ об отгрузке товаров (выполнении работ), передаче имущественных прав (документ об "
               "оказании услуг)";
    if (function == "СЧФ")
        return "Счет-фактура";
    return {};
}

std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// An EDO participant id as the format writes it: 4 to 46 Latin letters,
// digits and '-'. It goes into the answer's file id, and from there into
// file names and the headers of uploads.
bool isParticipantId(const std::string& id) {
    if (id.size() < 4 || id.size() > 46)
        return false;
    for (const char c : id) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// The title's file id is quoted whole and in part by the answer's file id:
// a line break, a quote or a path separator in it would reach a file name.
bool isPlainFileId(const std::string& id) {
    for (const char c : id) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// A refused value as it may be shown: control characters as '?'.
std::string shown(const std::string& text) {
    std::string out = text.substr(0, 100);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return out;
}

std::mutex& uuidMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<unsigned()>& uuidSource() {
    static std::function<unsigned()> source;
    return source;
}

} // namespace

bool readSellerTitle(const std::vector<uint8_t>& bytes, pugi::xml_document& document, SellerTitleInfo& info,
                     OpStatus& status) {
    info = SellerTitleInfo{};
    std::string text = bytesToString(bytes);
    if (xmlEncodingOf(bytes).find("1251") != std::string::npos)
        text = cp1251ToUtf8(text);
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        setStatus(status, CodeBadInput, "Накладная продавца не читается как XML.", "");
        return false;
    }

    const pugi::xml_node file = document.child("Файл");
    const pugi::xml_node doc = file.child("Документ");
    const pugi::xml_node invoice = doc.child("СвСчФакт");
    if (!file || !doc || !invoice) {
        setStatus(status, CodeUnsupportedDocument, "Это не титул продавца УПД — ответить на него нельзя.",
                  "");
        return false;
    }

    info.fileId = xmlAttrOf(file, "ИдФайл");
    info.formatVersion = xmlAttrOf(file, "ВерсФорм");
    info.function = xmlAttrOf(doc, "Функция");
    info.documentName = xmlAttrOf(doc, "НаимДокОпр");
    if (info.documentName.empty())
        info.documentName = nameByFunction(info.function);
    info.infoDate = xmlAttrOf(doc, "ДатаИнфПр");
    info.infoTime = xmlAttrOf(doc, "ВремИнфПр");
    info.number = xmlAttrOf(invoice, "НомерДок");
    if (info.number.empty())
        info.number = xmlAttrOf(invoice, "НомерСчФ");
    info.date = xmlAttrOf(invoice, "ДатаДок");
    if (info.date.empty())
        info.date = xmlAttrOf(invoice, "ДатаСчФ");
    info.operationKind = xmlAttrOf(findElement(doc, "СвПер"), "ВидОпер");
    info.corrected = invoice.child("ИспрДок") || invoice.child("ИспрСчФ");
    info.sellerNode = invoice.child("СвПрод");
    info.buyerNode = invoice.child("СвПокуп");

    // In a title's file id the receiver (the buyer) comes before the sender.
    const std::vector<std::string> pieces = splitAll(info.fileId, '_');
    if (pieces.size() >= 4) {
        info.buyerId = pieces[2];
        info.sellerId = pieces[3];
    }
    const pugi::xml_node exchange = file.child("СвУчДокОбор");
    if (exchange) {
        const std::string receiver = xmlAttrOf(exchange, "ИдПол");
        const std::string sender = xmlAttrOf(exchange, "ИдОтпр");
        if (!receiver.empty())
            info.buyerId = receiver;
        if (!sender.empty())
            info.sellerId = sender;
    }
    if (info.sellerId.empty() || info.buyerId.empty()) {
        setStatus(status, CodeUnsupportedDocument,
                  "В накладной не нашлись идентификаторы участников ЭДО — ответ некому адресовать.",
                  info.fileId);
        return false;
    }
    for (const std::string* id : {&info.sellerId, &info.buyerId}) {
        if (!isParticipantId(*id)) {
            setStatus(status, CodeBadInput,
                      "В накладной недопустимый идентификатор участника ЭДО: ожидаются от 4 до 46 латинских "
                      "букв, цифр и «-».",
                      shown(*id));
            return false;
        }
    }
    if (!isPlainFileId(info.fileId)) {
        setStatus(status, CodeBadInput,
                  "В накладной недопустимый идентификатор файла: в нём есть управляющий символ, кавычка или "
                  "разделитель папок.",
                  shown(info.fileId));
        return false;
    }
    return true;
}

std::string newUuid() {
    uint8_t bytes[16];
    {
        std::lock_guard<std::mutex> lock(uuidMutex());
        if (uuidSource()) {
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(uuidSource()() & 0xFF);
        } else {
            std::random_device device;
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(device() & 0xFF);
        }
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

void setUuidRandomSource(std::function<unsigned()> source) {
    std::lock_guard<std::mutex> lock(uuidMutex());
    uuidSource() = std::move(source);
}

} // namespace edo
