// A seller title in windows-1251 reads exactly as the same title converted to
// UTF-8 and declared so, whichever way the reader takes; the record always
// keeps the bytes as received.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"

namespace {

bool sameRecord(const edo::UpdDocument& a, const edo::UpdDocument& b) {
    return a.formatVersion == b.formatVersion && a.kind == b.kind && a.number == b.number &&
           a.date == b.date && a.seller == b.seller && a.buyer == b.buyer && a.shipper == b.shipper &&
           a.consignee == b.consignee && a.basis == b.basis && a.signerPosition == b.signerPosition &&
           a.signerName == b.signerName && a.lines == b.lines && a.totalWithoutVat == b.totalWithoutVat &&
           a.totalVat == b.totalVat && a.totalWithVat == b.totalWithVat && a.currency == b.currency;
}

// text with the encoding its declaration names replaced by "utf-8"; empty
// when the text does not start with a declaration naming one.
std::string declaredUtf8(const std::string& text) {
    if (text.rfind("<?xml", 0) != 0)
        return {};
    const size_t end = text.find("?>");
    const size_t at = text.find("encoding=");
    if (end == std::string::npos || at == std::string::npos || at > end)
        return {};
    const size_t open = text.find_first_of("\"'", at);
    if (open == std::string::npos || open > end)
        return {};
    const size_t close = text.find(text[open], open + 1);
    if (close == std::string::npos || close > end)
        return {};
    // Only a plain name, so that nothing else of the text changes.
    for (size_t i = open + 1; i < close; ++i) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return {};
    }
    return text.substr(0, open + 1) + "utf-8" + text.substr(close);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    edo::UpdDocument received;
    edo::OpStatus receivedStatus;
    const bool receivedOk = edo::parseUpd(bytes, received, receivedStatus);
    if (received.rawXml != bytes || receivedOk != (receivedStatus.code == 0))
        std::abort();
    if (received.encoding.find("1251") == std::string::npos)
        return 0;

    const std::vector<uint8_t> utf8 = edo::toBytes(declaredUtf8(edo::cp1251ToUtf8(bytes)));
    if (utf8.empty() || edo::xmlEncodingOf(utf8) != "utf-8")
        return 0;
    edo::UpdDocument converted;
    edo::OpStatus convertedStatus;
    const bool convertedOk = edo::parseUpd(utf8, converted, convertedStatus);
    if (receivedOk != convertedOk || receivedStatus.code != convertedStatus.code ||
        receivedStatus.message != convertedStatus.message)
        std::abort();
    // The parser's own description of a syntax error may name another place.
    if (receivedStatus.code != 15 && receivedStatus.detail != convertedStatus.detail)
        std::abort();
    if (!sameRecord(received, converted))
        std::abort();
    return 0;
}
