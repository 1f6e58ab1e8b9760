// EdoService over a temporary database: construction trace lines, the
// default and legacy accounts, signer-profile normalisation and the lookups
// shared by the service's operations.
#include <gtest/gtest.h>

#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/core/upd_document.h"
#include "edo/operators/folder/folder_internal.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "edo/service/receipt_sink.h"
#include "service_test_support.h"

namespace {

using edo::testing::TempDir;

// Drives edo::EdoService through its public interface, over a database file in a temporary
// directory. The construction tests build their own service, because tracing has to be on before
// the constructor runs; the fixture tests each get a fresh one. Most of them edit the live
// configuration through config() and call rebuildOperators(), which turns accounts and signer
// profiles into sessions, so checks on sessions come after a rebuild. Lookups that read only the
// configuration, such as organizationFor() and accountTitle(), are checked without one.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db"); }
    // The service goes first, while the temporary directory still exists. The trace target is set
    // by a free function rather than on the service, so it has to be reset here or it would carry
    // over into the next test.
    void TearDown() override {
        service.reset();
        edo::setTraceFile("");
    }
    // Stores a document without line items for the account and returns its row id. A failed save
    // is reported as a non-fatal failure and the id is still returned, so a caller that depends on
    // the row checks the id itself.
    int64_t storeDocument(const std::string& accountId, const std::string& operatorDocId) {
        edo::UpdDocument document;
        document.number = "N-" + operatorDocId;
        edo::OpStatus status;
        const int64_t id =
            service->database()->saveIncomingDocument(accountId, operatorDocId, document, {}, status);
        EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
        return id;
    }
    static edo::OperatorAccount account(const std::string& id, const std::string& kind) {
        edo::OperatorAccount a;
        a.id = id;
        a.kind = kind;
        return a;
    }

    // Declared before the service so that it is constructed first and destroyed last: the
    // directory outlives the database opened inside it.
    TempDir dir;
    std::unique_ptr<edo::EdoService> service;
};

TEST(ServiceConstruction, TraceLinesInOrder) {
    TempDir dir;
    const std::string trace = dir / "trace.log";
    // Must precede the construction below, since the expected lines are written by the constructor
    // itself.
    edo::setTraceFile(trace);
    const std::string path = dir / "edo-tolvex.db";
    auto service = std::make_unique<edo::EdoService>(path);
    edo::setTraceFile("");
    // The built-in test provider is appended after the discovered ones, so it is left out of the
    // count that the trace reports: with three providers in the list, the line says 2.
    const size_t discovered = service->providers().size() - 1;
    EXPECT_EQ(service->providers().back()->id(), "test");
    EXPECT_TRUE(service->database()->isOpen());
    EXPECT_EQ(service->database()->setting("schema_version", ""), "1");
    ASSERT_EQ(service->sinks().size(), 1u);
    EXPECT_EQ(service->sinks()[0]->id(), "archive");

    const std::vector<std::string> expected = {
        "[edo] EdoService: открываю базу " + path,
        "[edo] EdoService: база открыта",
        "[edo] EdoService: создаю схему",
        "[edo] EdoService: схема готова",
        "[edo] EdoService: LocalItemCatalog",
        "[edo] EdoService: ArchiveSink",
        "[edo] EdoService: опрос криптопровайдеров",
        "[edo] refreshProviders: discoverCryptoProviders()",
        "[edo] refreshProviders: найдено провайдеров: " + std::to_string(discovered),
        "[edo] refreshProviders: makeTestProvider()",
        "[edo] refreshProviders: готово",
        "[edo] EdoService: готов",
    };
    // Lower layers add lines of their own; ours come in this order.
    const std::vector<std::string> lines = edo::testing::readLines(trace);
    // Matches the expected lines as a subsequence: the index moves on only when a line equals the
    // next expected one, and any other line is skipped. If two expected lines swap places, the
    // index stops short of 12 and the failure message prints the first line that was not found in
    // its turn.
    size_t at = 0;
    for (const std::string& line : lines) {
        if (at < expected.size() && line == expected[at])
            ++at;
    }
    EXPECT_EQ(at, expected.size()) << "missing: " << (at < expected.size() ? expected[at] : "");
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // "does not start with" check.
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("[edo] EdoService: статус подписи", 0), std::string::npos);
}

TEST(ServiceConstruction, DatabaseThatDoesNotOpen) {
    TempDir dir;
    const std::string trace = dir / "trace.log";
    edo::setTraceFile(trace);
    // The parent folders do not exist, so the open fails. The constructor must still run to its
    // end and leave a usable object, only without creating the schema.
    edo::EdoService service(dir / "missing/folder/edo-tolvex.db");
    edo::setTraceFile("");
    EXPECT_FALSE(service.database()->isOpen());
    const std::string text = edo::testing::readText(trace);
    EXPECT_NE(text.find("[edo] EdoService: базу открыть НЕ удалось: "), std::string::npos);
    EXPECT_EQ(text.find("создаю схему"), std::string::npos);
    EXPECT_NE(text.find("[edo] EdoService: готов"), std::string::npos);
    // With no database to ask, the lookup falls back to the row id as text and the unsent check
    // answers false instead of failing.
    EXPECT_EQ(service.operatorDocId(5), "5");
    EXPECT_FALSE(service.hasUnsentTitle(5));
}

TEST_F(ServiceTest, DefaultAccountIsADisabledPlatformaAccount) {
    // The configuration holds no accounts and no legacy folders at this point, which is what makes
    // the rebuild create the default account.
    service->rebuildOperators();
    ASSERT_EQ(service->accounts().size(), 1u);
    const edo::OperatorAccount& a = service->accounts()[0];
    EXPECT_EQ(a.id, "operator-1");
    EXPECT_EQ(a.kind, "platforma-edo");
    EXPECT_EQ(a.title, "Платформа ЭДО (Платформа ОФД)");
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.settings.host, edo::operatorCatalog().front().defaultHost);
    EXPECT_EQ(a.settings.basePath, "/edm-");
    // The created account is also written into the configuration, so a later rebuild finds it
    // there.
    ASSERT_EQ(service->config().accounts.size(), 1u);
    EXPECT_EQ(service->config().accounts[0].id, "operator-1");
    ASSERT_EQ(service->sessions().size(), 1u);
    // A disabled account still gets a session and an operator object; the account's enabled flag
    // is passed on in the session's settings.
    EXPECT_FALSE(service->sessions()[0]->account.settings.enabled);
    EXPECT_EQ(service->sessions()[0]->op->info().id, "platforma-edo");
}

TEST_F(ServiceTest, LegacyFoldersBecomeAFolderAccount) {
    service->config().legacyIncomingFolder = "/data/in";
    service->config().legacyOutgoingFolder = "/data/out";
    service->rebuildOperators();
    ASSERT_EQ(service->accounts().size(), 1u);
    const edo::OperatorAccount& a = service->accounts()[0];
    EXPECT_EQ(a.id, "folder");
    EXPECT_EQ(a.kind, "folder");
    EXPECT_EQ(a.title, "Папка обмена (устарело)");
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.incoming, "/data/in");
    EXPECT_EQ(a.outgoing, "/data/out");
    auto* folder = dynamic_cast<edo::FolderOperator*>(service->operatorOfAccount("folder"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->inbox(), "/data/in");
    EXPECT_TRUE(service->sessions()[0]->account.settings.enabled);
    EXPECT_EQ(service->config().accounts.size(), 1u);

    // Only the outbox set is enough too.
    service->config().accounts.clear();
    service->config().legacyIncomingFolder.clear();
    // The first rebuild had put an account into the configuration, so the list had to be emptied
    // for the legacy folders to be considered again.
    service->rebuildOperators();
    EXPECT_EQ(service->accounts()[0].id, "folder");
}

TEST_F(ServiceTest, SignatureNormalisation) {
    edo::EdoServiceConfig& config = service->config();
    config.certificate = "CERT-A";
    config.signer = "Иванов И. И.";
    config.position = "Директор";
    config.powerOfAttorney = "poa-1";
    // With no profiles in the list, the single-signer fields are gathered into one profile that is
    // bound to no account.
    service->rebuildOperators();
    ASSERT_EQ(config.signatures.size(), 1u);
    EXPECT_EQ(config.signatures[0].id, "sign-1");
    EXPECT_EQ(config.signatures[0].cert, "CERT-A");
    EXPECT_EQ(config.signatures[0].signer, "Иванов И. И.");
    EXPECT_EQ(config.signatures[0].position, "Директор");
    EXPECT_EQ(config.signatures[0].poa, "poa-1");
    EXPECT_TRUE(config.signatures[0].operatorId.empty());

    // Ids by position, empty positions filled, the default certificate chosen.
    config.signatures.assign(4, {});
    config.signatures[0].id = "mine";
    config.signatures[0].cert = "BOUND";
    config.signatures[0].operatorId = "acc-1";
    config.signatures[1].position = "";
    config.signatures[2].cert = "FREE";
    config.signatures[2].id = "";
    config.signatures[3].cert = "LATER";
    // Generated ids use the one-based position and count profiles that already have an id: index 1
    // becomes sign-2 although index 0 keeps "mine".
    service->normalizeSignatures();
    EXPECT_EQ(config.signatures[0].id, "mine");
    EXPECT_EQ(config.signatures[1].id, "sign-2");
    EXPECT_EQ(config.signatures[1].position, "Кладовщик");
    EXPECT_EQ(config.signatures[2].id, "sign-3");
    EXPECT_EQ(config.signatures[3].id, "sign-4");
    // CERT-A no longer belongs to any profile, so a new default is picked. BOUND is passed over
    // because it is tied to acc-1, index 1 has no certificate, and FREE at index 2 comes before
    // LATER.
    EXPECT_EQ(config.certificate, "FREE");

    config.signatures.resize(1);
    service->normalizeSignatures();
    // A bound profile is still taken as the default when no unbound one has a certificate.
    EXPECT_EQ(config.certificate, "BOUND");
    config.signatures[0].cert.clear();
    service->normalizeSignatures();
    // Once no profile has a certificate, the default is cleared rather than left at the stale
    // BOUND.
    EXPECT_TRUE(config.certificate.empty());
}

TEST_F(ServiceTest, AccountsWithoutCertificateTakeTheirProfile) {
    edo::EdoServiceConfig& config = service->config();
    config.accounts = {account("acc-1", "edo-lite"), account("acc-2", "edo-lite"),
                       account("acc-3", "edo-lite")};
    config.accounts[2].settings.cert = "OWN";
    edo::SignatureEntry bound;
    bound.cert = "BOUND";
    bound.operatorId = "acc-2";
    edo::SignatureEntry other;
    other.cert = "OTHER";
    other.operatorId = "acc-9";
    edo::SignatureEntry free;
    free.cert = "FREE";
    config.signatures = {other, bound, free};
    service->rebuildOperators();
    ASSERT_EQ(service->sessions().size(), 3u);
    // The account's own certificate wins, then a profile bound to the account, then an unbound
    // one. acc-1 has neither of the first two and gets FREE, even though OTHER stands earlier in
    // the list, because OTHER is bound to acc-9.
    EXPECT_EQ(service->sessions()[0]->account.settings.cert, "FREE");
    EXPECT_EQ(service->sessions()[1]->account.settings.cert, "BOUND");
    EXPECT_EQ(service->sessions()[2]->account.settings.cert, "OWN");
    // The configuration itself is not changed.
    EXPECT_TRUE(config.accounts[0].settings.cert.empty());

    // With only a profile bound to another account, that one is used.
    config.signatures = {other};
    service->rebuildOperators();
    EXPECT_EQ(service->sessions()[0]->account.settings.cert, "OTHER");
}

TEST_F(ServiceTest, OrganisationForAnAccount) {
    edo::EdoServiceConfig& config = service->config();
    config.ourOrganization.inn = "7700000001";
    config.ourOrganization.address = "Москва";
    config.ourOrganization.ogrn = "1027700000001";
    config.accounts = {account("same", "edo-lite"), account("other", "edo-lite"),
                       account("noinn", "edo-lite")};
    config.accounts[0].settings.inn = "7700000001";
    config.accounts[0].settings.kpp = "770001001";
    config.accounts[0].settings.subscriber = "ООО Подписчик";
    config.accounts[1].settings.inn = "5000000002";
    config.accounts[1].settings.kpp = "500001001";
    config.accounts[1].settings.orgName = "ООО Другая";
    config.accounts[1].settings.boxId = "2LT-XYZ";

    // The account's INN equals ours, so our details stay and the account only adds to them. The
    // name comes from the subscriber field, as orgName is not set.
    const edo::PartyInfo same = service->organizationFor("same");
    EXPECT_EQ(same.inn, "7700000001");
    EXPECT_EQ(same.kpp, "770001001");
    EXPECT_EQ(same.name, "ООО Подписчик");
    EXPECT_EQ(same.address, "Москва");

    // A different INN means another legal entity: our address and OGRN must not be mixed with its
    // INN, so they come back empty.
    const edo::PartyInfo other = service->organizationFor("other");
    EXPECT_EQ(other.inn, "5000000002");
    EXPECT_EQ(other.kpp, "500001001");
    EXPECT_EQ(other.name, "ООО Другая");
    EXPECT_EQ(other.edoId, "2LT-XYZ");
    EXPECT_TRUE(other.address.empty() && other.ogrn.empty() && other.bankAccount.empty() &&
                other.bik.empty());

    // An account without an INN, an unknown id and an empty id all give our organisation
    // unchanged.
    for (const char* id : {"noinn", "unknown", ""}) {
        const edo::PartyInfo unchanged = service->organizationFor(id);
        EXPECT_EQ(unchanged.inn, "7700000001") << id;
        EXPECT_TRUE(unchanged.kpp.empty()) << id;
        EXPECT_EQ(unchanged.ogrn, "1027700000001") << id;
    }
}

TEST_F(ServiceTest, AccountAndDocumentLookups) {
    edo::EdoServiceConfig& config = service->config();
    config.accounts = {account("acc-1", "folder"), account("acc-2", "folder")};
    config.accounts[0].title = "Склад";
    config.accounts[1].settings.boxId = "2LT-OWN";
    config.accounts[0].enabled = false;
    EXPECT_EQ(service->accountTitle("acc-1"), "Склад");
    EXPECT_EQ(service->accountTitle("acc-2"), "acc-2");
    EXPECT_EQ(service->accountTitle("nobody"), "nobody");
    EXPECT_TRUE(service->ourBoxId(0).empty()); // no connections yet
    service->rebuildOperators();
    EXPECT_NE(service->operatorOfAccount("acc-1"), nullptr); // disabled accounts have connections too
    EXPECT_EQ(service->operatorOfAccount("nobody"), nullptr);

    const int64_t doc1 = storeDocument("acc-1", "OP-DOC-1");
    // This document belongs to an account that is not configured and has no operator id, which
    // exercises both fallbacks below.
    const int64_t doc9 = storeDocument("acc-9", "");
    ASSERT_GT(doc1, 0);
    EXPECT_EQ(service->operatorDocId(doc1), "OP-DOC-1");
    EXPECT_EQ(service->operatorDocId(doc9), std::to_string(doc9));
    EXPECT_EQ(service->operatorDocId(987654), "987654");
    EXPECT_EQ(service->operatorDocId(0), "0");

    // Own box id: the document's account (even when empty), else the first set one.
    EXPECT_TRUE(service->ourBoxId(doc1).empty());
    // No session exists for acc-9, so the sessions are searched: acc-1 has no box id and acc-2
    // supplies 2LT-OWN.
    EXPECT_EQ(service->ourBoxId(doc9), "2LT-OWN");

    EXPECT_TRUE(service->documentAccount().empty());
    service->setOpenDocumentId(doc1);
    EXPECT_EQ(service->documentAccount(), "acc-1");

    EXPECT_FALSE(service->hasUnsentTitle(doc1));
    // A stored buyer signature on a document not yet marked signed is what counts as an unsent
    // title. Changing the status below clears the condition without removing the signature.
    service->database()->saveSignature(doc1, "buyer", {0x30, 0x01}, "AB", "CN=AB");
    EXPECT_TRUE(service->hasUnsentTitle(doc1));
    service->database()->setDocumentStatus(doc1, "signed");
    EXPECT_FALSE(service->hasUnsentTitle(doc1));
    EXPECT_FALSE(service->hasUnsentTitle(0));
}

TEST_F(ServiceTest, NoticesAndFiles) {
    std::vector<std::string> said;
    // No callback is set yet, so this call must simply do nothing.
    service->notify("ignored without a callback: ", {12, "m", "d"});
    service->onMessage = [&](const std::string& text) { said.push_back(text); };
    service->notify("Оператор «A»: ", {12, "Нет связи.", ""});
    service->notify("", {12, "Нет связи.", "HTTP 502"});
    service->say("Готово.");
    // The text is prefix plus message, and the detail is added in square brackets only when it is
    // not empty.
    EXPECT_EQ(said,
              (std::vector<std::string>{"Оператор «A»: Нет связи.", "Нет связи. [HTTP 502]", "Готово."}));

    // The explicit length of 6 keeps the zero byte and the "c" after it, and binary mode keeps
    // \r\n as it is. The temporary stream closes at the end of the statement, so the bytes are on
    // file before they are read back.
    std::ofstream(dir / "raw.bin", std::ios::binary) << std::string("a\r\nb\0c", 6);
    EXPECT_EQ(edo::readFile(dir / "raw.bin"), (std::vector<uint8_t>{'a', '\r', '\n', 'b', 0, 'c'}));
    EXPECT_TRUE(edo::readFile(dir / "missing.bin").empty());
}

} // namespace
