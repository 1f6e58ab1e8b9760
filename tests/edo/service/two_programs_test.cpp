// Two programs on one data folder, as when the program is started twice: both
// poll the same inbox and refuse the same documents at the same time. Every
// document is stored once and answered once; the other program is told that
// it was answered, and no status ever moves back.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "acceptance_test_support.h"

namespace {

using namespace edo;
using namespace edo::testing;

constexpr int kDocuments = 100;
const char* const kAnsweredText = "По документу уже дан ответ — он открыт только для просмотра.";

std::string inboxName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "doc-%03d.xml", n);
    return name;
}

// One program: polls the shared inbox, then opens and refuses every document
// in turn, writing "<file> <code> <message>" per document into its result
// file and every notice into its notice file. Runs in a child process.
int runProgram(const fs::path& folder, int which, int startFd) {
    char go = 0;
    if (::read(startFd, &go, 1) != 1)
        return 90;
    ServiceHarness h(folder);
    h.useFolder();
    OpStatus status;
    h.service->poll(status);
    if (status.code != 0)
        return 91;
    std::ofstream results(folder / ("result-" + std::to_string(which) + ".txt"));
    for (int n = 0; n < kDocuments; ++n) {
        const int64_t id = h.db().documentId("folder-1", inboxName(n));
        OpStatus answer;
        if (id <= 0) {
            setStatus(answer, -1, "not stored", "");
        } else if (!h.service->open(id, answer)) {
            answer.code = answer.code ? answer.code : -2;
        } else {
            h.service->reject("Пересорт", answer);
            h.service->closeDocument();
        }
        results << inboxName(n) << ' ' << answer.code << ' ' << answer.message << '\n';
    }
    std::ofstream notices(folder / ("notices-" + std::to_string(which) + ".txt"));
    for (const std::string& text : h.messages)
        notices << text << '\n';
    return 0;
}

std::map<std::string, std::string> readResults(const fs::path& file) {
    std::map<std::string, std::string> results;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t blank = line.find(' ');
        results[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return results;
}

int64_t number(LocalDatabase& db, const std::string& sql) {
    Statement select(db.handle(), sql);
    return select.step() ? select.columnInt64(0) : -1;
}

// Every row as "a|b" lines.
std::string rows(LocalDatabase& db, const std::string& sql) {
    Statement select(db.handle(), sql);
    std::string result;
    while (select.step())
        result += select.columnText(0) + "|" + select.columnText(1) + "\n";
    return result;
}

TEST(TwoPrograms, EveryDocumentIsRefusedOnceAndTheOtherProgramIsTold) {
    TempDir shared;
    fs::create_directories(shared.path() / "inbox");
    for (int n = 0; n < kDocuments; ++n)
        writeBytes((shared.path() / "inbox" / inboxName(n)).string(), sellerTitle());

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> programs;
    for (int which = 0; which < 2; ++which) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(start[1]);
            _exit(runProgram(shared.path(), which, start[0]));
        }
        programs.push_back(pid);
    }
    ::close(start[0]);
    // Both begin at once.
    ASSERT_EQ(::write(start[1], "gg", 2), 2);
    ::close(start[1]);
    for (const pid_t pid : programs) {
        int exitStatus = 0;
        waitpid(pid, &exitStatus, 0);
        ASSERT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    }

    const auto first = readResults(shared.path() / "result-0.txt");
    const auto second = readResults(shared.path() / "result-1.txt");
    ASSERT_EQ(first.size(), size_t(kDocuments));
    ASSERT_EQ(second.size(), size_t(kDocuments));
    const std::string answered = std::string("24 ") + kAnsweredText;
    int refusedByFirst = 0;
    for (int n = 0; n < kDocuments; ++n) {
        const std::string& a = first.at(inboxName(n));
        const std::string& b = second.at(inboxName(n));
        // One refused it, the other was told it had been answered.
        EXPECT_TRUE((a == "0 " && b == answered) || (a == answered && b == "0 "))
            << inboxName(n) << ": [" << a << "] [" << b << "]";
        refusedByFirst += a == "0 " ? 1 : 0;
    }
    // Both polls stored every document, neither failed on the other's copy.
    for (const char* notices : {"notices-0.txt", "notices-1.txt"})
        EXPECT_EQ(readText((shared.path() / notices).string()).find("не сохранён"), std::string::npos)
            << readText((shared.path() / notices).string());

    LocalDatabase peer((shared.path() / "edo-tolvex.db").string());
    EXPECT_EQ(number(peer, "SELECT COUNT(*) FROM edo_document;"), kDocuments);
    EXPECT_EQ(number(peer, "SELECT COUNT(*) FROM edo_document WHERE status='rejected';"), kDocuments);
    // One notice, one signature and one refusal record per document.
    EXPECT_EQ(rows(peer, "SELECT doc_id FROM edo_outgoing_title WHERE role='rejection' GROUP BY doc_id "
                         "HAVING COUNT(*)<>1;"),
              "");
    EXPECT_EQ(number(peer, "SELECT COUNT(DISTINCT doc_id) FROM edo_outgoing_title WHERE role='rejection';"),
              kDocuments);
    EXPECT_EQ(rows(peer, "SELECT doc_id FROM edo_signature WHERE role='rejection' AND length(cms)>0 "
                         "GROUP BY doc_id HAVING COUNT(*)<>1;"),
              "");
    EXPECT_EQ(number(peer, "SELECT COUNT(*) FROM audit_log WHERE entity='receipt' AND action='rejected';"),
              kDocuments);
    // Every document went received -> to_accept -> rejected, and nothing after.
    EXPECT_EQ(rows(peer, "SELECT entity_id, group_concat(action, ' ') FROM (SELECT entity_id, action FROM "
                         "audit_log WHERE entity='document' AND action LIKE 'status:%' ORDER BY id) GROUP BY "
                         "entity_id HAVING group_concat(action, ' ')<>'status:to_accept status:rejected';"),
              "");
    // Each program got its share: they really ran side by side.
    RecordProperty("refusedByFirst", refusedByFirst);
}

// The same, step by step: a program that opened the document before the other
// refused it neither moves its status back nor refuses it a second time.
TEST(TwoPrograms, OpeningAfterTheOthersRefusalKeepsItAndAnswersNothing) {
    TempDir shared;
    ServiceHarness one(shared.path());
    ServiceHarness two(shared.path());
    one.useFolder();
    two.useFolder();
    const int64_t id = one.storeDocument("folder-1", "doc.xml");
    OpStatus status;
    ASSERT_NE(two.service->open(id, status), nullptr) << status.message;
    ASSERT_NE(one.service->open(id, status), nullptr) << status.message;
    ASSERT_TRUE(one.service->reject("Пересорт", status)) << status.message;
    two.service->closeDocument();
    ASSERT_NE(two.service->open(id, status), nullptr) << status.message;
    EXPECT_EQ(two.status(id), "rejected");
    for (const bool refuse : {true, false}) {
        EXPECT_FALSE(refuse ? two.service->reject("Пересорт", status) : two.service->signAndSend(status));
        EXPECT_EQ(status.code, 24);
        EXPECT_EQ(status.message, kAnsweredText);
    }
    EXPECT_EQ(two.count("SELECT COUNT(*) FROM edo_outgoing_title;"), 1);
    EXPECT_EQ(two.status(id), "rejected");
}

// An operator that runs a step of the test when it is first asked to build an answer.
class HookedOperator : public ScriptedOperator {
public:
    FileToSign prepareReply(const std::string& id, const ReplyRequest& request, OpStatus& status) override {
        if (onPrepare)
            std::exchange(onPrepare, nullptr)();
        return ScriptedOperator::prepareReply(id, request, status);
    }
    std::function<void()> onPrepare;
};

// While one program is in the middle of its answer, the other is told that
// the document is answered and sends nothing.
TEST(TwoPrograms, AnswerInProgressElsewhereStopsBeforeAnythingIsSent) {
    TempDir shared;
    ServiceHarness one(shared.path());
    ServiceHarness two(shared.path());
    auto hooked = std::make_shared<HookedOperator>();
    one.op = hooked;
    one.useScripted();
    two.useScripted();
    const int64_t id = one.storeDocument("op-1", "D-1");
    OpStatus status;
    ASSERT_NE(one.service->open(id, status), nullptr);
    ASSERT_NE(two.service->open(id, status), nullptr);
    for (auto& h : {&one, &two}) {
        for (const ReceiptLine& line : h->service->openSession->lines)
            h->service->openSession->setFactQty(line.lineNo, line.qtyDoc);
        h->service->openSession->allowUnmapped = true;
    }
    // The first program's answer holds the document while its operator
    // builds the receipt notice; the second answers right then.
    std::vector<std::pair<bool, OpStatus>> meanwhile;
    hooked->onPrepare = [&] {
        for (const bool refuse : {false, true}) {
            OpStatus other;
            const bool ok = refuse ? two.service->reject("x", other) : two.service->signAndSend(other);
            meanwhile.emplace_back(ok, other);
        }
        OpStatus resend;
        meanwhile.emplace_back(two.service->resendSignature(id, resend), resend);
    };
    ASSERT_TRUE(one.service->signAndSend(status)) << status.message << " " << status.detail;
    ASSERT_EQ(meanwhile.size(), 3u);
    for (const auto& [ok, other] : meanwhile) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(other.code, 24);
        EXPECT_EQ(other.message, kAnsweredText);
    }
    EXPECT_TRUE(two.op->calls.empty()) << ::testing::PrintToString(two.op->calls);
    EXPECT_EQ(one.status(id), "signed");
    // The claim is gone with the answer: nothing is left in the settings.
    EXPECT_EQ(one.count("SELECT COUNT(*) FROM setting WHERE key LIKE 'answer_claim:%';"), 0);
}

} // namespace
