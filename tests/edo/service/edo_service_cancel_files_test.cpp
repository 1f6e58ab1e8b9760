// Cancellation offers announced once and answered through the document's
// operator; incoming unformalized files recorded, saved to disk under safe
// unique names without following links, and answered.
#include "acceptance_test_support.h"

#include <unistd.h>

namespace edo {
namespace {

using testing::ServiceHarness;
namespace fs = std::filesystem;

// State and cancel fields keep their defaults, so a row built here carries no offer until the test
// sets cancelOfferId.
IncomingDocumentInfo listed(const std::string& id, const std::string& number) {
    IncomingDocumentInfo row;
    row.id = id;
    row.number = number;
    return row;
}

// Syncs the same row repeatedly and watches the message count: 1 after two identical calls, 2 once
// the reason changes, still 2 after the withdrawal.
TEST(Cancellation, OfferIsAnnouncedOnceAndStoredWithItsReason) {
    ServiceHarness h;
    h.useScripted();
    const int64_t id = h.storeDocument("op-1", "D-1");
    IncomingDocumentInfo row = listed("D-1", "");
    row.cancelOfferId = "offer-1";
    row.cancelReason = "ошибка в цене\nвторая строка";
    h.service->syncCancellations(id, row);
    h.service->syncCancellations(id, row);
    ASSERT_EQ(h.messages.size(), 1u);
    // The row has an empty number, so the text falls back to id=D-1. The reason is shown whole,
    // including its line break.
    EXPECT_EQ(h.messages[0],
              "Контрагент предлагает аннулировать документ id=D-1 (причина: ошибка в цене\nвторая "
              "строка). Ответьте в карточке документа.");
    CancellationOffer offer = h.service->cancellationOffer(id);
    EXPECT_TRUE(offer.offered);
    EXPECT_FALSE(offer.byUs);
    EXPECT_EQ(offer.reason, "ошибка в цене\nвторая строка");
    // The stored form is offer id, then 0 or 1 for our own offer, then the reason, separated by
    // newlines. The reason has to come last and be read to the end, because it may contain
    // newlines itself, as this one does.
    EXPECT_EQ(h.db().setting(cancelOfferKey(id), ""), "offer-1\n0\nошибка в цене\nвторая строка");

    // The offer id stays the same, so comparing ids alone would miss this change. A different
    // reason counts as news and is announced and audited again.
    row.cancelReason = "другая";
    h.service->syncCancellations(id, row);
    EXPECT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='cancel_offer';"), 2);

    row.cancelOfferId.clear(); // withdrawn
    h.service->syncCancellations(id, row);
    EXPECT_FALSE(h.service->cancellationOffer(id).offered);
    EXPECT_EQ(h.messages.size(), 2u);
}

// An offer made by our side is still stored, so the card can show it, but it produces no message
// and cannot be answered by us.
TEST(Cancellation, OwnOfferIsNeitherAnnouncedNorAnswerable) {
    ServiceHarness h;
    h.useScripted();
    const int64_t id = h.storeDocument("op-1", "D-1");
    IncomingDocumentInfo row = listed("D-1", "5");
    row.cancelOfferId = "offer-1";
    row.cancelOfferedByUs = true;
    h.service->syncCancellations(id, row);
    EXPECT_TRUE(h.messages.empty());
    EXPECT_TRUE(h.service->cancellationOffer(id).byUs);
    OpStatus status;
    EXPECT_FALSE(h.service->answerCancellation(id, true, "", status));
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Предложения об аннулировании от контрагента по этому документу нет.");
    // A zero id is turned away with its own message, distinct from the one for a document without
    // a counterparty offer.
    EXPECT_FALSE(h.service->answerCancellation(0, true, "", status));
    EXPECT_EQ(status.message, "Документ не выбран.");
}

TEST(Cancellation, CancelledDocumentIsMarkedOnce) {
    // The status before cancellation decides the wording. After "signed" the goods are already in
    // stock, so the message adds a reminder to check the balances; after "received" it does not. A
    // fresh harness per pass keeps the message and audit counts at 1.
    for (const std::string before : {"received", "signed"}) {
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        h.db().setDocumentStatus(id, before);
        IncomingDocumentInfo row = listed("D-1", "77");
        row.state = DocCancelled;
        h.service->syncCancellations(id, row);
        // The second sync finds the document already cancelled and must add neither a message nor
        // an audit row.
        h.service->syncCancellations(id, row);
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0], before == "signed"
                                     ? "Документ № 77 аннулирован по согласию сторон. Товар по нему "
                                       "уже принят — проверьте остатки."
                                     : "Документ № 77 аннулирован по согласию сторон.");
        EXPECT_EQ(h.status(id), "cancelled");
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='cancelled';"), 1);
    }
}

TEST(Cancellation, AnswersGoThroughTheDocumentsOperator) {
    for (const bool accept : {true, false}) {
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        // Writes the offer straight into settings in the stored form, so the test depends on that
        // layout rather than on syncCancellations.
        h.db().setSetting(cancelOfferKey(id), "offer-1\n0\nцена");
        OpStatus status;
        ASSERT_NE(h.service->open(id, status), nullptr);
        ASSERT_TRUE(h.service->answerCancellation(id, accept, "не согласны", status)) << status.message;
        ASSERT_EQ(h.op->requests.size(), 1u);
        EXPECT_EQ(h.op->requests[0].kind, accept ? ReplyCancelAccept : ReplyCancelDecline);
        EXPECT_EQ(h.op->requests[0].orgInn, "7712345678");
        // The signature is kept under a name that depends on the answer, so consent and refusal
        // can be told apart later.
        EXPECT_FALSE(h.db().signature(id, accept ? "cancel_accept" : "cancel_decline").empty());
        // Either answer uses up the offer. Only consent changes the document to cancelled; a
        // refusal leaves it waiting in to_accept.
        EXPECT_FALSE(h.service->cancellationOffer(id).offered);
        EXPECT_EQ(h.status(id), accept ? "cancelled" : "to_accept");
        EXPECT_TRUE(h.saidContaining(accept ? "Согласие на аннулирование отправлено — документ аннулирован."
                                            : "Отказ в аннулировании отправлен."));
        EXPECT_EQ(h.count(std::string("SELECT COUNT(*) FROM audit_log WHERE action='") +
                          (accept ? "cancel_accepted" : "cancel_declined") + "';"),
                  1);
    }
    // The folder exchange cannot carry the answer: refused before any key is opened.
    ServiceHarness h;
    h.useFolder();
    const int64_t id = h.storeDocument("folder-1", "D-1");
    // An offer without a reason still ends with the second newline, leaving an empty last part.
    h.db().setSetting(cancelOfferKey(id), "offer-1\n0\n");
    OpStatus status;
    EXPECT_FALSE(h.service->answerCancellation(id, true, "", status));
    EXPECT_EQ(status.code, 13);
    // A refused answer must leave the offer in place, otherwise the user could no longer respond
    // to it.
    EXPECT_TRUE(h.service->cancellationOffer(id).offered);
}

IncomingFileInfo fileRow(const std::string& id, const std::string& title, int state, bool sign) {
    IncomingFileInfo file;
    file.id = id;
    file.title = title;
    file.state = state;
    file.signRequested = sign;
    file.sender.name = "ООО «Ромашка»";
    file.sender.inn = "7701234567";
    return file;
}

// Polls twice with changed states. F-1 moves from received to rejected, while F-3 is listed as
// received after being rejected and must not fall back.
TEST(IncomingFiles, SyncRecordsOnceAndStatusesOnlyRise) {
    ServiceHarness h;
    h.useScripted();
    // The empty title of F-1 makes the message use the id instead, and its sign request adds the
    // closing words asking for a signature.
    h.op->files = {fileRow("F-1", "", DocReceived, true), fileRow("F-2", "Акт", DocSigned, false),
                   fileRow("F-3", "Письмо", DocRejected, false)};
    OpStatus status;
    h.service->poll(status);
    EXPECT_TRUE(
        h.saidContaining("Входящий файл: «F-1» от ООО «Ромашка» · ИНН 7701234567 — просят подписать."));
    EXPECT_TRUE(h.saidContaining("Входящий файл: «Акт» от ООО «Ромашка» · ИНН 7701234567."));
    // Looks a row up by the operator's id. A file that was not recorded gives an empty string,
    // which fails the comparison instead of crashing the test.
    auto statusOf = [&](const std::string& docId) {
        for (const StoredIncomingFile& row : h.service->incomingFiles(0))
            if (row.operatorDocId == docId)
                return row.status;
        return std::string();
    };
    EXPECT_EQ(statusOf("F-1"), "received");
    EXPECT_EQ(statusOf("F-2"), "received"); // signed, but no signature was asked
    EXPECT_EQ(statusOf("F-3"), "rejected");

    const size_t said = h.messages.size();
    // F-2 is absent from this list and the other two are already known, so the audit count below
    // stays at 3 and no message is added.
    h.op->files = {fileRow("F-1", "", DocRejected, true), fileRow("F-3", "Письмо", DocReceived, false)};
    h.service->poll(status);
    EXPECT_EQ(h.messages.size(), said);
    EXPECT_EQ(statusOf("F-1"), "rejected");
    EXPECT_EQ(statusOf("F-3"), "rejected");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE entity='file_in' AND action='received';"), 3);

    // A failed listing is not always reported: code 23 leaves the messages untouched, while code
    // 12 adds exactly one naming the operator.
    h.op->filesCode = 23;
    h.service->poll(status);
    EXPECT_EQ(h.messages.size(), said);
    h.op->filesCode = 12;
    h.service->poll(status);
    EXPECT_EQ(h.messages.size(), said + 1);
    EXPECT_EQ(h.messages.back(), "Оператор «Оператор», входящие файлы: Список файлов не получен.");
}

TEST(FileNames, SafeNamesAndExtensions) {
    EXPECT_EQ(safeFileName("Счёт: 12/03 .. "), "Счёт_ 12_03");
    // Each forbidden character becomes one underscore, control bytes included: 0x01 and < give
    // two, > and | give two, and the last four give four.
    EXPECT_EQ(safeFileName("a\x01<b>|c?*\"\\"), "a__b__c____");
    std::string longTitle = "a";
    for (int i = 0; i < 100; ++i)
        longTitle += "ж";
    // The title is 1 + 100 * 2 = 201 bytes in UTF-8. The result keeps the "a" and 74 whole
    // letters, 1 + 74 * 2 = 149, because the cut falls between characters; a 150th byte would be
    // half a letter.
    EXPECT_EQ(safeFileName(longTitle).size(), 149u);
    EXPECT_EQ(safeFileName("..."), "");
    // A name shows as it is: format and bidirectional controls are dropped
    // (an RLO would show "счёт<RLO>fdp.desktop" as ending in ".pdf"), and a
    // leading dot never hides the file.
    const std::pair<std::string, std::string> shown[] = {
        {"счёт\u202Efdp.desktop", "счётfdp.desktop"},
        {"a\u200Bb\u200Ec\u200Fd\u2066e\u2069f\u061Cg\uFEFFh\u00ADi", "abcdefghi"},
        {"\U000E0041tag", "tag"},
        {".bashrc", "bashrc"},
        {"..\u202E.hidden", "hidden"},
        {"\u202E", ""},
        {"Акт №5 от 01.02.pdf", "Акт №5 от 01.02.pdf"},
        {"ok\u2014dash", "ok\u2014dash"}, // a dash is no format character
    };
    // These characters are removed outright, not turned into underscores, so a name made only of
    // them comes out empty and the caller needs a fallback.
    for (const auto& [title, name] : shown)
        EXPECT_EQ(safeFileName(title), name) << title;
    // The extension comes from the leading bytes. Empty content and "%PD", one byte short of the
    // PDF mark, both end as .bin.
    const std::vector<std::pair<std::string, std::string>> signatures = {
        {"%PDF-1.7", ".pdf"}, {"PK\x03\x04", ".zip"}, {"\xFF\xD8\xFF\xE0", ".jpg"},
        {"\x89PNG", ".png"},  {"<?xml ", ".xml"},     {"\xD0\xCF\x11\xE0", ".doc"},
        {"", ".bin"},         {"%PD", ".bin"}};
    for (const auto& [content, extension] : signatures)
        EXPECT_EQ(extensionForContent(toBytes(content)), extension) << content;
}

// Drives downloads through the service with a scripted operator. Tests call record() first to get
// a local row id, then download() to save that file into folder.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.useScripted();
        // SetUp only composes the path; tests that need files or links in place beforehand create
        // the directory themselves.
        folder = h.dir / "files/in";
    }
    // Replaces the operator's list with this one file and polls so the service records it. Rows
    // from earlier calls stay in the database, and names and contents accumulate by id. Returns
    // the local row id, or 0 if nothing was recorded.
    int64_t record(const std::string& id, const std::string& title, const std::string& name,
                   const std::string& body) {
        h.op->files = {fileRow(id, title, DocReceived, false)};
        h.op->fileNames[id] = name;
        h.op->fileContents[id] = toBytes(body);
        OpStatus status;
        h.service->poll(status);
        for (const StoredIncomingFile& row : h.service->incomingFiles(0))
            if (row.operatorDocId == id)
                return row.id;
        return 0;
    }
    std::string download(int64_t id, OpStatus& status) {
        return h.service->downloadIncomingFile(id, folder, status);
    }

    ServiceHarness h;
    std::string folder;
};

TEST_F(DownloadTest, NamesFromTheSenderStayInsideTheFolder) {
    struct Case {
        std::string id, title, name, body, expected;
    };
    // The sender's name is tried first, then the title, then "Документ" with the id. F-3 and F-4
    // reduce to nothing because they are only dots. F-5 has its slashes replaced and leading dots
    // stripped. CON and lpt1 are Windows device names, refused in either case and even with an
    // extension. An extension is guessed from content only when the name has none, so report.final
    // keeps its own.
    const std::vector<Case> cases = {
        {"F-1", "Отчёт", "report", "%PDF-1", "report.pdf"},
        {"F-2", "Отчёт", "report.final", "x", "report.final"},
        {"F-3", "....", "", "x", "Документ F-3.bin"},
        {"F-4", "", "..", "%PDF", "Документ F-4.pdf"},
        {"F-5", "", "../../escape.pdf", "%PDF", "_.._escape.pdf"},
        {"F-6", "", "CON.pdf", "%PDF", "Документ F-6.pdf"},
        {"F-7", "", "lpt1", "%PDF", "Документ F-7.pdf"},
        {"F-8", "Счёт: 12/03", "", "<?xml", "Счёт_ 12_03.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int64_t id = record(c.id, c.title, c.name, c.body);
        ASSERT_GT(id, 0);
        OpStatus status;
        const std::string path = download(id, status);
        ASSERT_EQ(status.code, 0) << status.message;
        EXPECT_EQ(path, folder + "/" + c.expected);
        EXPECT_EQ(readFile(path), toBytes(c.body));
    }
    // From files/in, the raw name ../../escape.pdf would resolve to this very path.
    EXPECT_FALSE(fs::exists(h.dir.path() / "escape.pdf"));
}

TEST_F(DownloadTest, StoredOnceAndNeverOverwritten) {
    const int64_t first = record("F-1", "Скан", "scan.pdf", "%PDF first");
    const int64_t second = record("F-2", "Скан", "scan.pdf", "%PDF second");
    OpStatus status;
    EXPECT_EQ(download(first, status), folder + "/scan.pdf");
    EXPECT_EQ(download(second, status), folder + "/scan (2).pdf");
    // With the operator unreachable, repeat downloads have to be answered from the copies already
    // saved, each row returning its own path.
    h.op->online = false;
    EXPECT_EQ(download(first, status), folder + "/scan.pdf");
    EXPECT_EQ(download(second, status), folder + "/scan (2).pdf");
    EXPECT_EQ(std::count(h.op->calls.begin(), h.op->calls.end(), "downloadFile:F-1"), 1);
    // Exactly two entries means no duplicate and no leftover temporary file. Downloading also
    // leaves the row's status at received.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    EXPECT_EQ(h.db().incomingFile(first)->status, "received");

    // The scripted operator still lists files while offline; only fetching the content fails,
    // which is why the message can name the title.
    const int64_t offline = record("F-3", "Нет связи", "x.pdf", "%PDF");
    EXPECT_EQ(download(offline, status), "");
    EXPECT_EQ(status.code, 12);
    EXPECT_TRUE(h.saidContaining("Файл «Нет связи» не скачан: Нет связи с оператором."));
    h.op->online = true;
    h.op->fileContents["F-4"] = {};
    const int64_t empty = record("F-4", "Пусто", "e.pdf", "");
    EXPECT_EQ(download(empty, status), "");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(download(999, status), "");
    EXPECT_EQ(status.message, "Документ не найден.");
}

TEST_F(DownloadTest, LinksAreNeitherFollowedNorOverwritten) {
    fs::create_directories(folder);
    const std::string outside = h.dir / "outside.pdf";
    testing::writeBytes(outside, toBytes("precious"));
    fs::create_symlink(outside, folder + "/scan.pdf");
    // A check that follows links, such as fs::exists, reports this name as free, and writing
    // through it would create nowhere.pdf outside the folder. The name must count as taken, which
    // pushes the download to "scan (3).pdf".
    fs::create_symlink(h.dir / "nowhere.pdf", folder + "/scan (2).pdf"); // dangling
    const int64_t id = record("F-1", "Скан", "scan.pdf", "%PDF new");
    OpStatus status;
    EXPECT_EQ(download(id, status), folder + "/scan (3).pdf");
    EXPECT_EQ(readFile(outside), toBytes("precious"));
    EXPECT_FALSE(fs::exists(h.dir / "nowhere.pdf"));
    EXPECT_TRUE(fs::is_symlink(folder + "/scan.pdf"));
}

TEST_F(DownloadTest, AllNamesTakenIsRefused) {
    fs::create_directories(folder);
    testing::writeBytes(folder + "/scan.pdf", toBytes("other"));
    // Together with the plain name this occupies 99 names, the whole range the service tries
    // before giving up.
    for (int n = 2; n <= 99; ++n)
        testing::writeBytes(folder + "/scan (" + std::to_string(n) + ").pdf", toBytes("other"));
    const int64_t id = record("F-1", "Скан", "scan.pdf", "%PDF new");
    OpStatus status;
    EXPECT_EQ(download(id, status), "");
    EXPECT_EQ(status.code, 24);
    EXPECT_FALSE(fs::exists(folder + "/scan (100).pdf"));
    // Freeing a name in the middle shows that the search takes the first gap, and that the earlier
    // refusal does not block a retry.
    fs::remove(folder + "/scan (57).pdf");
    EXPECT_EQ(download(id, status), folder + "/scan (57).pdf");
}

TEST_F(DownloadTest, AnswersAndTheirRefusals) {
    const int64_t id = record("F-1", "Договор", "d.pdf", "%PDF");
    OpStatus status;
    // A refusal needs a reason, and its absence is caught before the operator is asked to prepare
    // anything.
    EXPECT_FALSE(h.service->answerIncomingFile(id, false, "", status));
    EXPECT_EQ(status.message, "Напишите причину отказа — её увидит отправитель.");
    EXPECT_TRUE(h.op->calls.end() == std::find(h.op->calls.begin(), h.op->calls.end(), "prepareFile:0"));

    h.op->prepareFailKind = ReplyBuyerTitle;
    EXPECT_FALSE(h.service->answerIncomingFile(id, true, "", status));
    // A failed attempt is audited and reported but leaves the status alone, so the same file can
    // be signed again below.
    EXPECT_EQ(h.db().incomingFile(id)->status, "received");
    EXPECT_EQ(
        h.count("SELECT COUNT(*) FROM audit_log WHERE action='sign_failed' AND payload='Оператор не собрал "
                "ответ.';"),
        1);
    EXPECT_TRUE(h.saidContaining("Подпись по файлу «Договор» не отправлен: Оператор не собрал ответ."));

    h.op->prepareFailKind = -1;
    ASSERT_TRUE(h.service->answerIncomingFile(id, true, "", status)) << status.message;
    EXPECT_EQ(h.db().incomingFile(id)->status, "signed");
    EXPECT_TRUE(h.saidContaining("Ответная подпись по файлу «Договор» отправлена."));
    // A reason is given this time, so the rejection can only come from the file being signed
    // already.
    EXPECT_FALSE(h.service->answerIncomingFile(id, false, "поздно", status));
    EXPECT_EQ(status.message, "Документ уже подписан.");

    const int64_t other = record("F-2", "Письмо", "p.pdf", "%PDF");
    h.op->nothingToSign = true;
    // The earlier acceptance has already submitted a reply, so the check compares against this
    // count rather than zero.
    const size_t signedBefore = h.op->submitted.size();
    ASSERT_TRUE(h.service->answerIncomingFile(other, false, "не наше", status));
    EXPECT_EQ(h.op->submitted.size(), signedBefore);
    // The refusal was recorded even though nothing was submitted for it, so a second answer is
    // turned away.
    EXPECT_FALSE(h.service->answerIncomingFile(other, false, "ещё", status));
    EXPECT_EQ(status.message, "По документу уже отправлен отказ.");
}

} // namespace
} // namespace edo
