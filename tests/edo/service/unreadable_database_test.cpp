// A document database that is not a database SQLite can read: the file is
// kept as it is, the trace says why it was not read, and every operation that
// needs the database says so instead of working on without it.
#include <gtest/gtest.h>

#include <functional>

#include "acceptance_test_support.h"

namespace {

using namespace edo;
using namespace edo::testing;

TEST(UnreadableDatabase, IsKeptTracedAndReportedByEveryOperationThatNeedsIt) {
    TempDir dir;
    const std::string path = dir / "edo-tolvex.db";
    const std::string garbage = "legacy database bytes, not SQLite";
    writeBytes(path, toBytes(garbage));
    const std::string trace = dir / "trace.log";
    setTraceFile(trace);
    auto service = std::make_unique<EdoService>(path);
    setTraceFile("");
    const std::string text = readText(trace);
    EXPECT_NE(text.find("[edo] EdoService: базу открыть НЕ удалось: file is not a database"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("база открыта"), std::string::npos) << text;
    EXPECT_EQ(text.find("схема готова"), std::string::npos) << text;

    auto op = std::make_shared<ScriptedOperator>();
    IncomingDocumentInfo entry;
    entry.id = "D-1";
    op->incoming = {entry};
    setOperatorMaker([op](OperatorAccount&) -> std::shared_ptr<IEdoOperator> { return op; });
    OperatorAccount account;
    account.id = "op-1";
    account.kind = "scripted";
    service->config().accounts = {account};
    service->rebuildOperators();

    const std::string message = "База документов программы не открылась: " + path +
                                ". Файл оставлен как есть; работа с документами недоступна, пока его не "
                                "восстановят.";
    const std::vector<std::pair<std::string, std::function<bool(OpStatus&)>>> calls = {
        {"poll", [&](OpStatus& s) { return service->poll(s) > 0; }},
        {"fetchRange", [&](OpStatus& s) { return service->fetchRange(1, 2, true, s) > 0; }},
        {"importFile",
         [&](OpStatus& s) { return service->importFile(fixturePath("seller_title.xml"), s) > 0; }},
        {"open", [&](OpStatus& s) { return service->open(1, s) != nullptr; }},
        {"signAndSend", [&](OpStatus& s) { return service->signAndSend(s); }},
        {"reject", [&](OpStatus& s) { return service->reject("x", s); }},
        {"resendSignature", [&](OpStatus& s) { return service->resendSignature(1, s); }},
        {"answerCancellation", [&](OpStatus& s) { return service->answerCancellation(1, true, "", s); }},
        {"deliverSigned", [&](OpStatus& s) { return service->deliverSigned(1, s); }},
        {"downloadIncomingFile",
         [&](OpStatus& s) { return !service->downloadIncomingFile(1, dir / "x", s).empty(); }},
        {"answerIncomingFile", [&](OpStatus& s) { return service->answerIncomingFile(1, true, "", s); }},
    };
    for (const auto& [name, call] : calls) {
        OpStatus status;
        EXPECT_FALSE(call(status)) << name;
        EXPECT_EQ(status.code, 24) << name;
        EXPECT_EQ(status.message, message) << name;
        EXPECT_EQ(status.detail, "file is not a database") << name;
    }
    // Nothing was fetched that could not be stored.
    EXPECT_TRUE(op->calls.empty()) << ::testing::PrintToString(op->calls);
    service.reset();
    setOperatorMaker({});
    EXPECT_EQ(bytesToString(readFile(path)), garbage);
}

} // namespace
