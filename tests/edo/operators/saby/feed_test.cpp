// The change feed of the Saby connection against the loopback stand-in:
// the filter, paging by the last event, the whole window with its
// continuation after the page cap, the rows of both lists, and the
// downloads of documents, signatures and plain files.
#include "saby_test_support.h"

namespace {

using namespace saby_test;

// The builders derive everything from one id: "d1" becomes document d1 with number N-d1, event
// ev-d1 and file /disk/d1.xml. A test can therefore name the expected event, link or content
// without keeping it. The tests then compare the rows returned with the filters sent, which show
// where each page started.
class SabyFeed : public SabyConnected {
protected:
    // An incoming document whose one event carries a UPD with its signature.
    JsonValue upd(const std::string& id, int64_t at, const std::string& state = "Получен",
                  bool withSignature = true) {
        // The files go to the server first, because putFile returns the link that the attachment
        // needs.
        const std::string file = saby->putFile("/disk/" + id + ".xml", xmlOf(id));
        // An empty link stands for a document that came without a signature.
        const std::string signature = withSignature ? saby->putFile("/disk/" + id + ".p7s", "SIG-" + id) : "";
        return build::document(
            id, "N-" + id, "05.03.2024", state,
            {build::event("ev-" + id, build::sabyTime(at),
                          {build::attachment("att-" + id, "ON_NSCHFDOPPR_" + id + ".xml", file, signature,
                                             {{"ВерсияФормата", "5.03"}})})});
    }
    // An incoming document with one plain file.
    JsonValue plain(const std::string& id, int64_t at, const std::string& type = "ДокОтгрВх",
                    const std::string& state = "Получен") {
        // The same scheme with a PDF and no signature. The file name has no format prefix, so the
        // document belongs to the list of plain files.
        const std::string file = saby->putFile("/disk/" + id + ".pdf", "PDF-" + id);
        JsonValue document =
            build::document(id, "P-" + id, "04.03.2024", state,
                            {build::event("ev-" + id, build::sabyTime(at),
                                          {build::attachment("att-" + id, "акт " + id + ".pdf", file)})});
        // The type decides whether a signature is asked for: the tests expect it for "ДокОтгрВх"
        // and not for "КоррВх".
        document.set("Тип", type);
        return document;
    }
    // download reports the encoding named in this declaration and returns the bytes unchanged, so
    // the tests compare them with this same string.
    static std::string xmlOf(const std::string& id) {
        return "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл ИдФайл=\"" + id + "\"/>";
    }
    // Gives one filter per request in the order sent, so its size is the number of pages read
    // since the last clearCalls.
    std::vector<JsonValue> filters() const {
        std::vector<JsonValue> list;
        for (const auto& call : saby->callsOf("СБИС.СписокИзменений"))
            list.push_back(call.params.get("Фильтр"));
        return list;
    }
};

TEST_F(SabyFeed, FirstPageFilter) {
    // The period and our INN go in, and filter is the exact text expected on the wire, where the
    // order of the keys counts.
    struct Case {
        std::string name;
        edo::ListPeriod period;
        std::string inn;
        std::string filter;
    };
    edo::ListPeriod userPeriod;
    userPeriod.from = kNow - 86400;
    userPeriod.to = kNow;
    edo::ListPeriod zeroes;
    // Zero bounds have to act like bounds that were not given, and not as a date in 1970.
    zeroes.from = 0;
    zeroes.to = 0;
    const std::string window = edo::formatSabyDateTime(kNow - 2592000);
    // 2592000 seconds is 30 days: from 5 March 2024 back over a 29-day February to 4 February. The
    // check ties the literals below to kNow, so a change of kNow fails here first.
    ASSERT_EQ(window, "04.02.2024 14.07.09");
    const std::vector<Case> cases = {
        {"default window",
         {},
         "",
         R"({"ДатаВремяС":"04.02.2024 14.07.09","ПолныйСертификатЭП":"Нет","Навигация":{"РазмерСтраницы":"50"}})"},
        {"no bounds above zero", zeroes, "",
         R"({"ДатаВремяС":"04.02.2024 14.07.09","ПолныйСертификатЭП":"Нет","Навигация":{"РазмерСтраницы":"50"}})"},
        {"the user's period and our INN", userPeriod, "7712345678",
         R"({"ДатаВремяС":"04.03.2024 14.07.09","ДатаВремяПо":"05.03.2024 14.07.09","НашаОрганизация":)"
         R"({"СвЮЛ":{"ИНН":"7712345678","КПП":"771201001"}},"ПолныйСертификатЭП":"Нет",)"
         R"("Навигация":{"РазмерСтраницы":"50"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.inn = c.inn;
        // The KPP is filled in together with the INN, and our organization is left out of the
        // filter when the INN is empty.
        settings.kpp = c.inn.empty() ? "" : "771201001";
        saby->clearCalls();
        edo::OpStatus status;
        op->listIncoming(c.period, status);
        EXPECT_EQ(status.code, 0) << status.message;
        // The feed is empty, so there is one page and its filter is the first one.
        ASSERT_EQ(filters().size(), 1u);
        EXPECT_EQ(filters()[0].dump(), c.filter);
    }
}

// The events of a page come in no promised order: the next page starts
// after the newest of them by its time, not after the last one listed.
TEST_F(SabyFeed, NextPageStartsAfterTheNewestEvent) {
    // kNow is 14.07.09, so 500 seconds earlier is 13.58.49. The second event added below is put at
    // 13.00.00, before everything else on the page.
    JsonValue twice = upd("d2", kNow - 500);
    JsonValue events = twice.get("Событие");
    events.push(build::event("ev-d2-late", "05.03.2024 13.00.00"));
    twice.set("Событие", events);
    saby->addToFeed(upd("d1", kNow - 600));
    saby->addToFeed(twice);
    saby->addToFeed(upd("d3", kNow - 400));
    // With two documents a page, d1 and d2 make the first page and d3 the second.
    saby->edit([](SabyStandin::State& s) { s.pageSize = 2; });
    edo::OpStatus status;
    const auto rows = op->listIncoming({}, status);
    EXPECT_EQ(status.code, 0);
    // d2 has two events and still makes one row.
    EXPECT_EQ(rows.size(), 3u);
    const auto sent = filters();
    ASSERT_EQ(sent.size(), 2u);
    // The next page keeps the window's fields and adds the event and the document to go on from.
    // The start date is replaced as well, as the next check shows.
    EXPECT_EQ(keysOf(sent[1]), (std::vector<std::string>{"ДатаВремяС", "ПолныйСертификатЭП", "Навигация",
                                                         "ИдентификаторСобытия", "ИдентификаторДокумента"}));
    // "ev-d2-late" is listed last but is the oldest event of the page.
    EXPECT_EQ(sabyText(sent[1], "ДатаВремяС"), "05.03.2024 13.58.49"); // as Saby wrote it
    // The page holds ev-d1 at 13.57.09, ev-d2 at 13.58.49 and ev-d2-late at 13.00.00, so ev-d2 is
    // the newest. Going on from the last one listed would step back an hour and read the same
    // documents again.
    EXPECT_EQ(sabyText(sent[1], "ИдентификаторСобытия"), "ev-d2");
    EXPECT_EQ(sabyText(sent[1], "ИдентификаторДокумента"), "d2");
}

// "ЕстьЕще" promises another page, but without an event there is no position to ask from. Asking
// again with the same filter could repeat for ever, so the listing ends here with success.
TEST_F(SabyFeed, MoreWithoutEventsEndsTheListing) {
    saby->fail("СБИС.СписокИзменений",
               {{200, R"({"jsonrpc":"2.0","result":{"Документ":[{"Идентификатор":"x","Событие":[]}],)"
                      R"("Навигация":{"ЕстьЕще":"Да"}},"id":0})"}});
    edo::OpStatus status;
    EXPECT_TRUE(op->listIncoming({}, status).empty());
    EXPECT_EQ(status.code, 0);
    // One faulty reply was queued, so a second request would be seen here.
    EXPECT_EQ(filters().size(), 1u);
}

// A listing reads the feed to its end; stopped by the page cap, the next
// listing goes on from the last event reached, and after reaching the end
// the one after starts from the window's start again.
TEST_F(SabyFeed, WholeWindowWithContinuation) {
    // 1100 documents one second apart, in order of time. They come without signatures because the
    // rows alone matter here.
    for (int i = 0; i < 1100; ++i)
        saby->addToFeed(upd("d" + std::to_string(i), kNow - 100000 + i, "Получен", false));
    // 1100 documents make 22 pages of 50, two more than a listing reads: it stops after 20 pages,
    // which is 1000 documents.
    saby->edit([](SabyStandin::State& s) { s.pageSize = 50; });
    edo::ListPeriod period; // limit 100, as the service asks
    edo::OpStatus status;

    auto rows = op->listIncoming(period, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(rows.size(), 1000u); // no cut at the limit
    EXPECT_EQ(rows.back().id, "d999");
    EXPECT_EQ(filters().size(), 20u);

    // A period the user gives starts at its beginning and leaves the continuation alone.
    saby->clearCalls();
    // The start is well before the first document at kNow - 100000, so this listing also meets d0
    // first.
    edo::ListPeriod userPeriod;
    userPeriod.from = kNow - 200000;
    op->listIncoming(userPeriod, status);
    EXPECT_FALSE(filters().at(0).has("ИдентификаторСобытия"));
    EXPECT_EQ(sabyText(filters()[0], "ДатаВремяС"), edo::formatSabyDateTime(kNow - 200000));

    // A listing that fails keeps the position.
    saby->clearCalls();
    // One reply fails and the next listing is answered normally. Its first filter, checked below,
    // still names ev-d999, so the failure neither moved nor cleared the position.
    saby->fail("СБИС.СписокИзменений", {{500, "busy", "text/plain"}});
    EXPECT_TRUE(op->listIncoming(period, status).empty());
    EXPECT_EQ(status.code, 12);

    saby->clearCalls();
    rows = op->listIncoming(period, status);
    EXPECT_EQ(status.code, 0);
    // What is left is d1000 to d1099, 100 documents on two pages.
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().id, "d1000");
    ASSERT_EQ(filters().size(), 2u);
    EXPECT_EQ(sabyText(filters()[0], "ИдентификаторСобытия"), "ev-d999");
    EXPECT_EQ(sabyText(filters()[0], "ИдентификаторДокумента"), "d999");
    // The start date moves along with the event id: it is the time of d999, 999 seconds after the
    // first document.
    EXPECT_EQ(sabyText(filters()[0], "ДатаВремяС"), build::sabyTime(kNow - 100000 + 999));

    // The end was reached: the window starts again.
    saby->clearCalls();
    rows = op->listIncoming(period, status);
    // This listing stops at the cap again, so it leaves a new position after d999 for the next
    // one.
    EXPECT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front().id, "d0");
    EXPECT_FALSE(filters().at(0).has("ИдентификаторСобытия"));
    EXPECT_EQ(filters().size(), 20u);

    // Documents of a listing the service could not store are listed again:
    // the continuation goes back to where that listing started.
    saby->clearCalls();
    rows = op->listIncoming(period, status);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().id, "d1000");
    // The listing before this reached the end, so without this call the next one would begin at
    // d0. With it, d1000 to d1099 come once more.
    op->repeatLastListing();
    saby->clearCalls();
    rows = op->listIncoming(period, status);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().id, "d1000");
    EXPECT_EQ(sabyText(filters().at(0), "ИдентификаторСобытия"), "ev-d999");
    saby->clearCalls();
    // The repeated listing reached the end in its turn, so this one starts from the beginning of
    // the window. The request to repeat held for one listing.
    rows = op->listIncoming(period, status);
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front().id, "d0");
    // Here the listing to repeat began at the window's start, so going back means having no
    // position at all. Without this call the next listing would go on from d999.
    op->repeatLastListing();
    saby->clearCalls();
    rows = op->listIncoming(period, status);
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front().id, "d0");
    EXPECT_FALSE(filters().at(0).has("ИдентификаторСобытия"));

    // The file list keeps a position of its own.
    saby->clearCalls();
    // The document list has just stopped at the cap and holds a position after d999. A shared
    // position would therefore show up in this filter.
    op->listIncomingFiles(period, status);
    EXPECT_FALSE(filters().at(0).has("ИдентификаторСобытия"));
}

// One feed is read by both lists, and each document has to land in the right one or in neither.
// The outgoing, the deleted and the service documents must appear in neither.
TEST_F(SabyFeed, RowsOfBothLists) {
    JsonValue outgoing = upd("out", kNow - 900);
    outgoing.set("Направление", "Исходящий");
    JsonValue deleted = upd("del", kNow - 890);
    deleted.set("Удален", "Да");
    // Carries a UPD and a printed form. The UPD decides: the document is listed among the
    // documents and its PDF does not bring it into the file list as well.
    JsonValue both = upd("both", kNow - 880);
    {
        // The values are taken out, changed and set back from the inside out: attachment into
        // event, event into a new list, list into the document.
        JsonValue events = both.get("Событие");
        JsonValue event = events.at(0);
        JsonValue attachments = event.get("Вложение");
        attachments.push(
            build::attachment("pdf", "печатная форма.pdf", saby->putFile("/disk/both.pdf", "PDF")));
        event.set("Вложение", attachments);
        events = JsonValue::array();
        events.push(event);
        both.set("Событие", events);
    }
    // One attachment is marked as a service file and the other is recognized by its name, so
    // neither counts as a UPD or as a plain file.
    JsonValue service = build::document(
        "svc", "S", "05.03.2024", "Получен",
        {build::event("ev-svc", build::sabyTime(kNow - 870),
                      {build::attachment("s1", "квитанция.xml", saby->putFile("/disk/svc.xml", "x"), "",
                                         {{"Служебный", "Да"}}),
                       build::attachment("s2", "DP_IZVPOL_1.xml", saby->putFile("/disk/dp.xml", "x"))})});
    JsonValue onDocument = upd("ondoc", kNow - 860);
    {
        // The UPD link only among the document's own attachments.
        JsonValue attachments = JsonValue::array();
        attachments.push(onDocument.get("Событие").at(0).get("Вложение").at(0));
        onDocument.set("Вложение", attachments);
        JsonValue events = JsonValue::array();
        // The event is left without attachments, so the link can come from the document alone.
        events.push(build::event("ev-ondoc", build::sabyTime(kNow - 860)));
        onDocument.set("Событие", events);
    }
    // The rows follow the order of the feed. "done" comes twice with different states to show
    // which of the two is kept.
    for (const JsonValue& document :
         {outgoing, deleted, both, service, onDocument, upd("done", kNow - 850, "Выполнен"),
          upd("done", kNow - 840), plain("corr", kNow - 830, "КоррВх"),
          plain("asks", kNow - 820, "ДокОтгрВх", "Утвержден"), plain("waits", kNow - 810),
          plain("refused", kNow - 800, "КоррВх", "Отклонен")})
        saby->addToFeed(document);

    edo::OpStatus status;
    const auto documents = op->listIncoming({}, status);
    ASSERT_EQ(status.code, 0);
    std::vector<std::string> ids;
    for (const auto& row : documents)
        ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"both", "ondoc", "done"})); // listed twice, one row
    const edo::IncomingDocumentInfo& first = documents[0];
    EXPECT_EQ(first.kind, 0);
    EXPECT_EQ(first.number, "N-both");
    // Midnight UTC of 05.03.2024, the date written in the document.
    EXPECT_EQ(first.date, 1709596800);
    EXPECT_EQ(first.seller.inn, "7701234567");
    EXPECT_EQ(first.seller.name, "ООО «Ромашка»");
    EXPECT_EQ(first.buyer.inn, "7712345678");
    EXPECT_EQ(first.buyer.kpp, "771201001");
    // "Получен" gives state 0 and not answered, while "Выполнен" gives 5 and answered.
    EXPECT_EQ(first.state, 0);
    EXPECT_FALSE(first.answered);
    EXPECT_EQ(documents[2].state, 5); // the first listing of "done" decides its row
    EXPECT_TRUE(documents[2].answered);
    EXPECT_EQ(op->documentLinks.at("ondoc").first, saby->origin() + "/disk/ondoc.xml");
    EXPECT_EQ(op->documentLinks.at("ondoc").second, ""); // not looked for on the document

    // Reads the same feed from its start, as this list does not depend on the one above.
    const auto files = op->listIncomingFiles({}, status);
    ASSERT_EQ(status.code, 0);
    struct Expected {
        std::string id;
        bool signRequested;
        int state;
    };
    // "Получен" is read by type: "corr" asks for no signature and is already at 5, while "waits"
    // asks for one and stays at 0. "Утвержден" gives 3 for a document that asks for a signature,
    // and "Отклонен" gives 4 even where none was asked for.
    const std::vector<Expected> expected = {
        {"corr", false, 5}, {"asks", true, 3}, {"waits", true, 0}, {"refused", false, 4}};
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].id, expected[i].id);
        EXPECT_EQ(files[i].signRequested, expected[i].signRequested) << files[i].id;
        EXPECT_EQ(files[i].state, expected[i].state) << files[i].id;
        // The file name comes from the attachment, and the title is built from the document's
        // number.
        EXPECT_EQ(files[i].fileName, "акт " + files[i].id + ".pdf");
        EXPECT_EQ(files[i].title, "Документ P-" + files[i].id);
        EXPECT_EQ(files[i].sender.name, "ООО «Ромашка»");
    }
}

// Both events carry the same attachment id: the first has a file and a signature, the second a
// newer file without one.
TEST_F(SabyFeed, LaterEventsGiveTheLinks) {
    const std::string first = saby->putFile("/disk/v1.xml", "v1");
    const std::string second = saby->putFile("/disk/v2.xml", "v2");
    const std::string signature = saby->putFile("/disk/v1.p7s", "s1");
    saby->addToFeed(
        build::document("d", "1", "05.03.2024", "Получен",
                        {build::event("e1", build::sabyTime(kNow - 50),
                                      {build::attachment("a", "ON_NSCHFDOPPR_v1.xml", first, signature)}),
                         build::event("e2", build::sabyTime(kNow - 40),
                                      {build::attachment("a", "ON_NSCHFDOPPR_v2.xml", second)})}));
    edo::OpStatus status;
    ASSERT_EQ(op->listIncoming({}, status).size(), 1u);
    // The two halves of the pair are updated apart. The newer file link replaces the old one, and
    // the absent signature link does not erase the one from the first event.
    EXPECT_EQ(op->documentLinks.at("d"), (SabyEdoOperator::Link{second, signature}));

    // A later listing without a link keeps the stored one.
    saby->edit([](SabyStandin::State& s) { s.feed.clear(); });
    saby->addToFeed(
        build::document("d", "1", "05.03.2024", "Получен", {build::event("e3", build::sabyTime(kNow))}));
    // The document still gets its row although nothing in this answer shows a UPD.
    EXPECT_EQ(op->listIncoming({}, status).size(), 1u);
    const edo::DocumentContent content = op->download("d", status);
    EXPECT_EQ(textOf(content.bytes), "v2");
    EXPECT_EQ(textOf(content.signature), "s1");
}

TEST_F(SabyFeed, DownloadsOfListedAndUnlistedDocuments) {
    saby->addToFeed(upd("d1", kNow - 60));
    edo::OpStatus status;
    op->listIncoming({}, status);
    // The listing's own call is cleared so that the check after the download sees what the
    // download did.
    saby->clearCalls();
    edo::DocumentContent content = op->download("d1", status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(textOf(content.bytes), xmlOf("d1"));
    EXPECT_EQ(content.encoding, "windows-1251");
    EXPECT_EQ(textOf(content.signature), "SIG-d1");
    EXPECT_TRUE(saby->calls().empty()); // the feed's links, no reading
    // A file on the service's own host is requested with the session header. Compare the foreign
    // host below, where it must be absent.
    EXPECT_EQ(saby->server().requestsTo("/disk/d1.xml").at(0).header("X-SBISSessionID"), op->sessionId);

    // Never listed: read once; nothing found is remembered too.
    JsonValue read = upd("d2", kNow);
    // Copies the attachments from the event to the document itself, the level at which the last
    // attachments of a read document are found.
    read.set("Вложение", read.get("Событие").at(0).get("Вложение"));
    saby->setDocument(read);
    saby->setDocument(build::document("d3", "3", "05.03.2024", "Получен", {}));
    content = op->download("d2", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(textOf(content.signature), "SIG-d2");
    // The second attempt must give the same error from memory, without reading the document again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        content = op->download("d3", status);
        EXPECT_EQ(status.code, 15);
        EXPECT_EQ(status.message, "В документе Saby нет УПД по формату ФНС.");
        EXPECT_EQ(status.detail, "d3");
        EXPECT_TRUE(content.bytes.empty());
    }
    // One reading for d2 and one for d3, although d3 was asked for twice.
    EXPECT_EQ(saby->callsOf("СБИС.ПрочитатьДокумент").size(), 2u);

    // A document that is not there: the call's status, nothing remembered.
    op->download("d4", status);
    EXPECT_EQ(status.code, 13);
    // Remembering a failed call as "no UPD" would block the document for good, so nothing is
    // stored and a later attempt can ask again.
    EXPECT_FALSE(op->documentLinks.count("d4"));
}

// Only a UPD without a signature link has no signature; a signature link
// that does not download fails the document, so the next poll tries again.
TEST_F(SabyFeed, SenderSignatureThatDoesNotDownloadFailsTheDocument) {
    saby->addToFeed(upd("signed", kNow - 30));
    saby->addToFeed(upd("unsigned", kNow - 20, "Получен", false));
    edo::OpStatus status;
    op->listIncoming({}, status);
    // The XML stays available and just the signature fails, so the test sees a half-successful
    // download.
    saby->server().setReply("/disk/signed.p7s", {503, "busy", "text/plain"});
    edo::DocumentContent content = op->download("signed", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Файл из Saby не загружен.");
    EXPECT_EQ(status.detail, "503 " + saby->origin() + "/disk/signed.p7s");
    // The XML is withheld too, or the caller could store the document as one that came unsigned.
    EXPECT_TRUE(content.bytes.empty());

    content = op->download("unsigned", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(content.bytes.empty());
    EXPECT_TRUE(content.signature.empty());

    // The stored link is still there, so the same call succeeds without another listing.
    saby->server().setReply("/disk/signed.p7s", {200, "SIG-signed", "application/octet-stream"});
    content = op->download("signed", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(textOf(content.signature), "SIG-signed");
}

TEST_F(SabyFeed, FileOnAForeignHostGoesWithoutTheSession) {
    // A second server with an origin of its own plays the foreign file host, while the feed still
    // comes from the first.
    SabyStandin foreign(&ca);
    const std::string link = foreign.putFile("/store/upd.xml", xmlOf("f"));
    saby->addToFeed(build::document("f", "1", "05.03.2024", "Получен",
                                    {build::event("ev-f", build::sabyTime(kNow - 10),
                                                  {build::attachment("a", "ON_NSCHFDOPPR_f.xml", link)})}));
    edo::OpStatus status;
    op->listIncoming({}, status);
    const edo::DocumentContent content = op->download("f", status);
    ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
    EXPECT_EQ(textOf(content.bytes), xmlOf("f"));
    const auto got = foreign.server().requestsTo("/store/upd.xml");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("X-SBISSessionID"), "");
    // The session id is searched for in the values of all headers, so sending it under another
    // name would fail as well.
    for (const auto& [name, value] : got[0].headers)
        EXPECT_EQ(value.find(op->sessionId), std::string::npos) << name;
}

TEST_F(SabyFeed, PlainFilesAndTheirNames) {
    saby->addToFeed(plain("p1", kNow - 10));
    edo::OpStatus status;
    op->listIncomingFiles({}, status);
    // The name goes in as the caller knows it and comes back changed when the attachment has one
    // of its own.
    std::string name = "как в базе.pdf";
    EXPECT_EQ(textOf(op->downloadFile("p1", name, status)), "PDF-p1");
    EXPECT_EQ(name, "акт p1.pdf");
    EXPECT_TRUE(saby->callsOf("СБИС.ПрочитатьДокумент").empty());

    // Read when not listed; a nameless file keeps the given name.
    JsonValue read = build::document("p2", "2", "05.03.2024", "Получен", {});
    JsonValue attachments = JsonValue::array();
    // This attachment comes first but has a format name, so it has to be passed over in favour of
    // the nameless file after it.
    attachments.push(build::attachment("x", "ON_NSCHFDOPPOK.xml", saby->putFile("/disk/x.xml", "x")));
    attachments.push(build::attachment("y", "", saby->putFile("/disk/p2.bin", "BIN")));
    read.set("Вложение", attachments);
    saby->setDocument(read);
    name = "сохранённое.bin";
    EXPECT_EQ(textOf(op->downloadFile("p2", name, status)), "BIN");
    EXPECT_EQ(name, "сохранённое.bin");

    // A document without attachments gives code 15, as a download without a UPD does, but with a
    // message of its own.
    saby->setDocument(build::document("p3", "3", "05.03.2024", "Получен", {}));
    EXPECT_TRUE(op->downloadFile("p3", name, status).empty());
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "В документе Saby нет файла.");
    EXPECT_EQ(status.detail, "p3");
}

TEST_F(SabyFeed, DocumentState) {
    saby->setDocument(build::document("d", "1", "05.03.2024", "Утвержден", {}));
    edo::OpStatus status;
    // "Утвержден" gives 5 here, while the file list above shows 3 for a document that asks for a
    // signature.
    EXPECT_EQ(op->documentState("d", status), 5);
    EXPECT_EQ(status.code, 0);
    // A failed reading returns 0, which is also the state of a document just received, so the
    // caller has to check the status before using the number.
    EXPECT_EQ(op->documentState("none", status), 0);
    EXPECT_EQ(status.code, 13);
}

} // namespace
