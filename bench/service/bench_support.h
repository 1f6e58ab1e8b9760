#pragma once
// What both benchmarks need: a temporary folder, a generated seller title
// and an operator that lists what it is given and answers nothing else.
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <vector>

#include "edo/core/text.h"
#include "edo/operators/operator_defaults.h"

namespace edo::bench {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "edo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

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
class ListingOperator : public OperatorDefaults {
public:
    OperatorInfo info() override { return {"bench", "Bench", "", false}; }
    bool isConfigured() override { return true; }
    SessionToken login(const std::string&, const std::shared_ptr<ICryptoProvider>&,
                       OpStatus& status) override {
        status.clear();
        return {"token", 0};
    }
    void checkSession(const SessionToken&, OpStatus& status) override { status.clear(); }
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod&, OpStatus& status) override {
        status.clear();
        return incoming;
    }
    DocumentContent download(const std::string&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void sendTitle(const std::string&, const std::string&, const Bytes&, const Bytes&,
                   OpStatus& status) override {
        status.clear();
    }
    std::string sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::string sendUnformalized(const UnformalizedOutgoing&, const Bytes&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void checkAccount(OpStatus& status) override { status.clear(); }
    FileToSign prepareReply(const std::string&, const ReplyRequest&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void submitReplySignature(const FileToSign&, const Bytes&, OpStatus& status) override { status.clear(); }
    std::vector<CounterpartyBox> findBoxes(const std::string&, const std::string&,
                                           OpStatus& status) override {
        status.clear();
        return {};
    }
    std::string invite(const std::string&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod&, OpStatus& status) override {
        status.clear();
        return {};
    }
    Bytes downloadFile(const std::string&, std::string&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::vector<CounterpartyContact> contacts(OpStatus& status) override {
        status.clear();
        return {};
    }
    std::string answerInvitation(const CounterpartyContact&, bool, OpStatus& status) override {
        status.clear();
        return {};
    }

    std::vector<IncomingDocumentInfo> incoming;
};

} // namespace edo::bench
