// Transport waybills, marking-system transfers and operator print forms:
// the code-23 answers of the folder and EDO Lite operators, and the paths
// through a scripted operator that keeps waybills.
#include <filesystem>
#include <fstream>

#include "edo/formats/upd_reader.h"
#include "edolite_service_support.h"

namespace {

using namespace edolite_service_test;

edo::TransportWaybill waybill(const std::string& id, const std::string& status, int64_t createdAt) {
    edo::TransportWaybill w;
    w.id = id;
    w.status = status;
    w.createdAt = createdAt;
    return w;
}

class WaybillsTest : public edolite_service_test::ServiceTest {
protected:
    int64_t storeDocument(const std::string& accountId, const std::string& operatorDocId) {
        const std::string xml =
            edo::testing::readText(std::string(std::getenv("EDO_FIXTURES")) + "/edolite/seller_503.xml");
        edo::UpdDocument document;
        edo::OpStatus status;
        EXPECT_TRUE(edo::parseUpd(edo::Bytes(xml.begin(), xml.end()), document, status)) << status.message;
        return service->database()->saveIncomingDocument(accountId, operatorDocId, document, {}, status);
    }
};

TEST_F(WaybillsTest, FolderAndEdoLiteKeepNoWaybills) {
    addAccount("box", "folder", "Папка");
    std::filesystem::create_directories(dir / "box-in");
    addEdoLite("lite");
    build();
    edo::OpStatus status;
    EXPECT_TRUE(service->transportDocs(status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Транспортные накладные ведёт Платформа ЭДО — добавьте подключение к ней.");
    EXPECT_TRUE(status.detail.empty());
    EXPECT_TRUE(messages.empty() || messages.back().find("Транспортные") == std::string::npos);

    // The EDO Lite print form is the shared refusal; a file import has none.
    const int64_t lite = storeDocument("lite", "d1");
    service->openOperatorPrintForm(lite, status);
    EXPECT_EQ(status.code, 23);
    const int64_t folderDocument = storeDocument("box", "upd-1.xml");
    EXPECT_TRUE(service->openOperatorPrintForm(folderDocument, status).empty());
    EXPECT_EQ(status.code, 23);
    const int64_t imported = storeDocument("file", "import-1");
    server->clearRequests();
    EXPECT_TRUE(service->openOperatorPrintForm(imported, status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Документ ввезён файлом — у оператора его печатной формы нет.");
    EXPECT_TRUE(server->requests().empty());

    edo::TitleTransferState state = service->chzTransfer(0, status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Документ не выбран.");
    state = service->chzTransfer(lite, status);
    EXPECT_EQ(status.code, 23);
}

TEST_F(WaybillsTest, ListFromEveryAccountThatKeepsThem) {
    addAccount("p1", "fake", "Первая");
    addAccount("p2", "fake", "Вторая");
    setups["p1"] = [](ScriptedOperator& op) { op.failure = {12, "Сервис накладных недоступен.", "503"}; };
    setups["p2"] = [](ScriptedOperator& op) {
        op.waybills = {waybill("w1", "DELIVERED", 300), waybill("w2", "CARGO_ON_WAY", 100),
                       waybill("w3", "CARGO_ON_WAY", 200)};
    };
    build();
    edo::OpStatus status;
    const auto list = service->transportDocs(status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "w3");
    EXPECT_EQ(list[1].id, "w2");
    EXPECT_EQ(list[2].id, "w1");
    for (const auto& w : list)
        EXPECT_EQ(w.accountId, "p2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Транспортные накладные (Первая): Сервис накладных недоступен. [503]");

    // Only failures: the last one stands.
    scripted.at("p2")->failure = {10, "Нет доступа.", "401"};
    service->transportDocs(status);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Нет доступа.");

    // A login that fails everywhere: code 23 with the login's message, without its detail.
    scripted.at("p1")->failure = {};
    scripted.at("p2")->failure = {};
    for (const auto& session : service->sessions())
        session->loggedIn = false;
    scripted.at("p1")->loginCode = 10;
    scripted.at("p1")->loginDetail = "refused";
    scripted.at("p2")->loginCode = 10;
    service->transportDocs(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Оператор не принял подпись.");
    EXPECT_TRUE(status.detail.empty());
}

TEST_F(WaybillsTest, AnswerTransport) {
    addAccount("p", "fake", "Платформа");
    build();
    edo::OpStatus status;
    EXPECT_FALSE(service->answerTransport("p", waybill("w1", "", 0), false, "", status));
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Напишите причину отказа в приёмке груза.");
    EXPECT_TRUE(scripted.at("p")->logins.empty());

    EXPECT_FALSE(service->answerTransport("p", waybill("w1", "", 0), true, "", status));
    EXPECT_EQ(status.code, 2);
    addSignature();
    ScriptedOperator& op = *scripted.at("p");
    op.prepared.id = "etrn:w1";
    op.prepared.content = {'T', 'I', 'T', 'L', 'E'};
    EXPECT_TRUE(service->answerTransport("p", waybill("w1", "", 0), true, "", status));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op.calls, (std::vector<std::string>{"prepareWaybill:accept:w1", "submit:etrn:w1"}));
    EXPECT_EQ(op.lastSignature, edo::Bytes{0x30});
    EXPECT_EQ(op.lastRequest.signerName, "Иванов Иван Иванович");
    EXPECT_EQ(op.lastRequest.signerPosition, "Кладовщик");
    EXPECT_EQ(messages.back(), "ЭТрН w1: груз принят, титул грузополучателя подписан.");

    op.calls.clear();
    op.prepared.nothingToSign = true;
    EXPECT_TRUE(service->answerTransport("p", waybill("w2", "", 0), false, "Бой тары", status));
    EXPECT_EQ(op.calls, (std::vector<std::string>{"prepareWaybill:refuse:w2"}));
    EXPECT_EQ(op.lastRequest.reason, "Бой тары");
    EXPECT_EQ(messages.back(), "ЭТрН w2: отказ в приёмке груза подписан.");

    op.prepared.nothingToSign = false;
    op.submitCode = 13;
    EXPECT_FALSE(service->answerTransport("p", waybill("w3", "", 0), true, "", status));
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(messages.back(), "Накладная w3: приёмка не отправлен: Оператор не принял подпись.");
    EXPECT_EQ(auditRows("etrn"),
              (std::vector<std::string>{"accepted|0|кассир|w1", "refused|0|кассир|w2 Бой тары",
                                        "accept_failed|0|кассир|w3 Оператор не принял подпись."}));
}

TEST_F(WaybillsTest, PrintFormSavedAsPdf) {
    addAccount("p", "fake");
    build();
    scripted.at("p")->pdf = {'%', 'P', 'D', 'F'};
    const std::string folder = dir / "Накладные/2026";
    edo::OpStatus status;
    const std::string path = service->transportPdf("p", "w1", "12/3", folder, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(path, folder + "/ЭТрН 12_3.pdf");
    EXPECT_EQ(edo::testing::readText(path), "%PDF");
    EXPECT_EQ(service->transportPdf("p", "w1", "12/3", folder, status), path);
    EXPECT_EQ(service->transportPdf("p", "w9", "", folder, status), folder + "/ЭТрН w9.pdf");

    // A folder that cannot be made: the write fails.
    std::ofstream(dir / "file") << "x";
    const std::string bad = service->transportPdf("p", "w1", "1", dir / "file/sub", status);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Файл не записан на диск.");
    EXPECT_EQ(status.detail, dir / "file/sub/ЭТрН 1.pdf");

    scripted.at("p")->failure = {12, "Печатная форма накладной не получена.", "404"};
    EXPECT_TRUE(service->transportPdf("p", "w1", "1", folder, status).empty());
    EXPECT_EQ(status.code, 12);
}

} // namespace
