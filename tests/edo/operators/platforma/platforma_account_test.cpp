// Who we are at the service: the account check after login, the profile,
// our subscriber number, and the directory lookups with their cache.
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

const std::string kMemberships = "/subscriber/public/api/v3/memberships";
const std::string kProfile = "/security/public/api/v3/users/me";
const std::string kSubscribers = "/subscriber/public/api/v3/subscribers";

class PlatformaAccount : public PlatformaTest {
protected:
    void SetUp() override {
        PlatformaTest::SetUp();
        login();
    }
};

TEST_F(PlatformaAccount, CheckAccountLearnsBoxAndRequisites) {
    edo::OpStatus status;
    op->checkAccount(status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(settings.boxId, kOwnBox);
    EXPECT_EQ(settings.subscriber, "ООО «Тестовая организация»");
    EXPECT_EQ(settings.inn, "7712345678");
    EXPECT_EQ(settings.kpp, "771201001");

    // A known box is used as it is; the profile is read at every check.
    settings.boxId = "PF-7799999999-0001";
    settings.inn.clear();
    server->clearRequests();
    op->checkAccount(status);
    EXPECT_EQ(count("GET", kMemberships), 0u);
    EXPECT_EQ(count("GET", kProfile), 1u);
    EXPECT_EQ(settings.boxId, "PF-7799999999-0001");

    op->sessionToken = {};
    op->checkAccount(status);
    EXPECT_EQ(status.code, 11);
    EXPECT_EQ(status.message, "Нет активной сессии с Платформой ЭДО.");
}

TEST_F(PlatformaAccount, FirstFailureIsKept) {
    server->script("GET", kMemberships, {{500, "down"}});
    server->profileBody = R"({"organization":{"inn":"7712345678","kpp":"771201001","name":"Орг"}})";
    edo::OpStatus status;
    op->checkAccount(status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Не удалось определить GID абонента.");
    EXPECT_EQ(status.detail, "500 down");
    EXPECT_EQ(settings.inn, "7712345678"); // the profile was still read
    EXPECT_EQ(settings.subscriber, "Орг");
    // Both failing: the memberships failure is the one reported.
    settings.inn.clear();
    server->script("GET", kMemberships, {{500, "down"}});
    server->script("GET", kProfile, {{500, "profile down"}});
    op->checkAccount(status);
    EXPECT_EQ(status.message, "Не удалось определить GID абонента.");
    // The profile failing alone, with the box known to the directory: no failure.
    settings.boxId = kOwnBox;
    server->addSubscriber({kOwnBox, "1001", "7712345678", "771201001", "", "\"Из справочника\"", false});
    settings.subscriber.clear();
    server->script("GET", kProfile, {{500, "profile down"}});
    op->checkAccount(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings.subscriber, "Из справочника");
    EXPECT_EQ(settings.kpp, "771201001");
    // And unknown to it: the profile's failure.
    settings.boxId = "PF-7700000000-9";
    server->script("GET", kProfile, {{500, "profile down"}});
    op->checkAccount(status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Не удалось получить профиль учётной записи.");
    EXPECT_EQ(status.detail, "500 profile down");
}

TEST_F(PlatformaAccount, ProfilePlaces) {
    settings.boxId = kOwnBox;
    struct Case {
        std::string profile;
        std::string inn;
        std::string kpp;
        std::string subscriber;
    };
    for (const Case& c : std::vector<Case>{
             // The first "inn" anywhere ends the search with the whole reply.
             {R"({"user":{"inn":"500100732259"},"subscriber":{"inn":"7712345678","kpp":"1","name":"S"}})",
              "500100732259", "1", "S"},
             {R"({"organization":{"inn":7712345678,"kpp":"2","name":"O"}})", "7712345678", "2", "O"},
             {R"({"login":"ivanov","name":"Иванов"})", "", "", "Иванов"},
             {"{}", "", "", ""}}) {
        settings.inn.clear();
        settings.kpp.clear();
        settings.subscriber.clear();
        server->profileBody = c.profile;
        edo::OpStatus status;
        op->checkAccount(status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(settings.inn, c.inn.empty() ? "7712345678" : c.inn) << c.profile; // else from the box id
        EXPECT_EQ(settings.kpp, c.kpp);
        EXPECT_EQ(settings.subscriber, c.subscriber);
    }
    // A name never replaces one already known.
    settings.subscriber = "Известное";
    server->profileBody = R"({"inn":"7712345678","name":"Другое"})";
    edo::OpStatus status;
    op->checkAccount(status);
    EXPECT_EQ(settings.subscriber, "Известное");
}

TEST_F(PlatformaAccount, SubscriberLookupsAreBatchedAndCached) {
    std::vector<std::string> keys;
    for (int i = 0; i < 120; ++i) {
        const std::string gid = "2BE-" + std::to_string(i);
        keys.push_back(gid);
        server->addSubscriber(
            {gid, std::to_string(9000 + i), "77" + std::to_string(i), "", "", "\"Орг\"", false});
    }
    keys.push_back("");        // skipped
    keys.push_back("2BE-0");   // asked once
    keys.push_back("2BE-999"); // unknown
    server->script("GET", kSubscribers, {PlatformaStandin::pass(), {500, "{}"}});
    std::map<std::string, edo::PartyInfo> found = op->lookupSubscriber(keys, "gid");
    EXPECT_EQ(found.size(), 50u);
    auto batches = sent("GET", kSubscribers);
    ASSERT_EQ(batches.size(), 2u); // the second failed: the third is not asked
    EXPECT_EQ(queryPairs(batches[0].query).size(), 51u);
    EXPECT_EQ(queryPairs(batches[0].query)[0], "page_size=50");
    // Asked again: only what is still missing, in batches of 50.
    server->clearRequests();
    found = op->lookupSubscriber(keys, "gid");
    EXPECT_EQ(found.size(), 120u);
    batches = sent("GET", kSubscribers);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(queryPairs(batches[1].query).size(), 22u); // 20 and 2BE-999, with page_size
    EXPECT_EQ(found.at("2BE-7").inn, "777");
    // Everything known now comes from the cache; the unknown key is asked again.
    server->clearRequests();
    op->lookupSubscriber({"2BE-1", "2BE-2"}, "gid");
    EXPECT_EQ(count("GET", kSubscribers), 0u);
    op->lookupSubscriber({"2BE-999"}, "gid");
    EXPECT_EQ(count("GET", kSubscribers), 1u);
    // By subscriber number the key is the item's "id".
    found = op->lookupSubscriber({"9005"}, "id");
    ASSERT_EQ(found.count("9005"), 1u);
    EXPECT_EQ(found.at("9005").edoId, "2BE-5");
}

TEST_F(PlatformaAccount, SubscriberNumber) {
    settings.boxId = kOwnBox;
    server->memberships = {{"PF-7701111111-0009", "Чужая", "9", ""}, {kOwnBox, "Наша", "1001", ""}};
    edo::OpStatus status;
    EXPECT_EQ(op->subscriberNumber(status), "1001");
    EXPECT_EQ(op->subscriberNumber(status), "1001");
    EXPECT_EQ(count("GET", kMemberships), 1u);
    // Without a number in the memberships: the directory entry of our box.
    op->subscriberNumberCache.clear();
    server->memberships = {{kOwnBox, "Наша", "", ""}};
    server->addSubscriber({kOwnBox, "3003", "7712345678", "", "", "\"\"", false});
    server->clearRequests();
    EXPECT_EQ(op->subscriberNumber(status), "3003");
    EXPECT_EQ(sent("GET", kSubscribers).back().query, "gid=PF-7712345678-0001");
    // Neither: code 12 with the memberships answer as detail.
    op->subscriberNumberCache.clear();
    server->subscribers.clear();
    EXPECT_EQ(op->subscriberNumber(status), "");
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Не удалось определить номер абонента Платформы.");
    EXPECT_EQ(status.detail.substr(0, 4), "200 ");
}

} // namespace
} // namespace platforma_test
