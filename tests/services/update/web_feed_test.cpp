// Web feeds against loopback stand-ins, over HTTPS with a CA made here and
// over plain http: the address rules, every outcome of a check, and the
// package download with its progress, reuse without a request, refusals and
// stops that leave no file.
#include "edo/core/sha256.h"
#include "services/update/package.h"
#include "services/update/update_check.h"
#include "tests/services/update/release_feed.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"
#include "tests/standins/edolite/trusted_standin.h"
#include "tests/standins/update/hostile_feed.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

namespace fs = std::filesystem;
namespace upd = brevanta::services::update;
using edo::testing::EdoLiteStandin;
using edo::testing::exists;
using edo::testing::readFile;

namespace {

using Reply = EdoLiteStandin::Reply;

Reply ok(const std::string& body, const std::string& type = "application/octet-stream") {
    return Reply{200, body, type, 0, {}};
}

class UpdateWebFeed : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("update-web");
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(key_.valid());
        std::mt19937 random(3);
        std::string bulk(300000, '\0');
        for (char& c : bulk)
            c = static_cast<char>(random());
        package_ = edo::testing::packageOf({{"ulmar_edo", bulk}});
        manifest_ = edo::testing::manifestFor("0.5.0", "p.zip", package_);
        https_ = std::make_unique<edo::testing::TrustedStandin>(root_);
        ASSERT_TRUE(https_->running());
        http_ = std::make_unique<EdoLiteStandin>();
        ASSERT_TRUE(http_->running());
    }
    void TearDown() override {
        upd::setFeedDeadlinesForTests({});
        https_.reset();
        http_.reset();
        fs::remove_all(root_);
    }

    // The manifest of a small package p.zip, as text and parsed into `m`.
    std::string smallManifest(upd::Manifest& m) const {
        const std::string package = edo::testing::packageOf({{"ulmar_edo", std::string(900, 'p')}});
        const std::string manifest = edo::testing::manifestFor("0.5.0", "p.zip", package);
        std::string error;
        EXPECT_TRUE(upd::parseManifest(manifest, m, error)) << error;
        return manifest;
    }

    // The feed's three files under `base` ("/" or "/upd/").
    void serve(EdoLiteStandin& server, const std::string& base, const std::string& manifest) {
        server.setReply(base + "manifest.json", ok(manifest, "application/json"));
        server.setReply(base + "manifest.sig", ok(key_.signHex(manifest) + "\n", "text/plain"));
        server.setReply(base + "p.zip", ok(package_));
    }

    std::string root_;
    edo::testing::ReleaseKey key_;
    std::string package_;
    std::string manifest_;
    std::unique_ptr<edo::testing::TrustedStandin> https_;
    std::unique_ptr<EdoLiteStandin> http_;
};

TEST_F(UpdateWebFeed, CheckGivesEveryOutcomeOverHttpsAndHttp) {
    const std::string gate =
        "версия 0.5.0 ставится только поверх 0.4.5 и новее — нужна промежуточная установка";
    const std::string gated = edo::testing::manifestFor("0.5.0", "p.zip", package_, "n", "0.4.5");
    const edo::testing::ReleaseKey other;
    struct Server {
        std::string scheme;
        EdoLiteStandin* standin;
    };
    for (const Server& s : {Server{"HTTPS", https_.get()}, Server{"http", http_.get()}}) {
        SCOPED_TRACE(s.scheme);
        EdoLiteStandin& server = *s.standin;
        const std::string origin = s.scheme + "://127.0.0.1:" + std::to_string(server.port());
        serve(server, "/upd/", manifest_);
        serve(server, "/", gated);
        server.setReply("/other/manifest.json", ok(manifest_));
        server.setReply("/other/manifest.sig", ok(other.signHex(manifest_)));
        server.setReply("/nosig/manifest.json", ok(manifest_));
        server.clearRequests();

        // Blanks around, capitals in the scheme, a path without its final '/'.
        upd::CheckResult r = upd::checkForUpdate("  " + origin + "/upd \n", "0.4.1", key_.publicHex());
        EXPECT_TRUE(r.ok && r.available) << r.error;
        EXPECT_EQ(r.manifest.size, static_cast<int64_t>(package_.size()));
        EXPECT_EQ(server.requestsTo("/upd/manifest.json").size(), 1u);
        EXPECT_EQ(server.requestsTo("/upd/manifest.sig").size(), 1u);
        EXPECT_EQ(server.requests().size(), 2u); // the package is not fetched by a check

        // No path at all: the files at the root.
        r = upd::checkForUpdate(origin, "0.4.1", key_.publicHex());
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.available);
        EXPECT_EQ(r.error, gate);
        EXPECT_EQ(server.requestsTo("/manifest.json").size(), 1u);

        struct Case {
            std::string path, keyHex, error;
        };
        const std::vector<Case> failures{
            {"/missing", key_.publicHex(), "сервер обновлений ответил 404 на manifest.json"},
            {"/nosig/", key_.publicHex(), "сервер обновлений ответил 404 на manifest.sig"},
            {"/other", key_.publicHex(), "подпись манифеста не сходится — выпуск не от «Улмара» или изменён"},
            {"/upd", "", "в программе нет ключа выпуска"},
        };
        for (const Case& c : failures) {
            r = upd::checkForUpdate(origin + c.path, "0.4.1", c.keyHex);
            EXPECT_FALSE(r.ok) << c.path;
            EXPECT_EQ(r.error, c.error) << c.path;
        }
    }
}

TEST_F(UpdateWebFeed, NoReplyAndAnUntrustedServerAreNoConnection) {
    // A server whose certificate comes from a CA nobody trusts.
    fs::create_directories(root_ + "/foreign");
    const edo::testing::TestCa made = edo::testing::makeTestCa(root_ + "/foreign", "foreign");
    EdoLiteStandin untrusted(made.serverCertPath, made.serverKeyPath);
    ASSERT_TRUE(untrusted.running());
    serve(untrusted, "/", manifest_);
    // A port where nobody listens: the stand-in's, after it has gone.
    int closedPort = 0;
    {
        EdoLiteStandin gone;
        closedPort = gone.port();
    }
    for (const std::string feed : {"https://127.0.0.1:" + std::to_string(untrusted.port()),
                                   "http://127.0.0.1:" + std::to_string(closedPort)}) {
        const upd::CheckResult r = upd::checkForUpdate(feed, "0.4.1", key_.publicHex());
        EXPECT_FALSE(r.ok) << feed;
        EXPECT_EQ(r.error.rfind("нет связи с сервером обновлений: ", 0), 0u) << r.error;
        EXPECT_GT(r.error.size(), std::string("нет связи с сервером обновлений: ").size()) << feed;
    }
    EXPECT_TRUE(untrusted.requests().empty()); // nothing was asked of it
}

TEST_F(UpdateWebFeed, RedirectsStayWhereTheyBegan) {
    serve(*https_, "/new/", manifest_);
    serve(*http_, "/new/", manifest_);
    serve(*https_, "/old/here/", manifest_);
    const std::string httpsPort = std::to_string(https_->port());
    const std::string httpPort = std::to_string(http_->port());
    const auto moveTo = [](edo::testing::EdoLiteStandin& server, const std::string& from,
                           const std::string& location, int status = 302) {
        Reply moved{status, "", "text/plain", 0, {}};
        moved.headers.emplace("Location", location);
        server.setReply(from, moved);
    };
    struct Case {
        std::string name;
        edo::testing::EdoLiteStandin* server; // where the feed begins
        std::string location;                 // for manifest.json
        std::string error;                    // empty: followed
        std::string reached = "/new/manifest.json";
    };
    const std::string http = "http://127.0.0.1:" + httpPort;
    const std::string https = "https://127.0.0.1:" + httpsPort;
    const std::vector<Case> cases{
        {"same host, a path", https_.get(), "/new/manifest.json", ""},
        {"same host, relative", https_.get(), "here/manifest.json", "", "/old/here/manifest.json"},
        {"same host, whole address", https_.get(), https + "/new/manifest.json", ""},
        {"same host in capitals, 307", http_.get(), "HTTP://127.0.0.1:" + httpPort + "/new/manifest.json",
         ""},
        {"https to http", https_.get(), http + "/new/manifest.json",
         "сервер обновлений перенаправил manifest.json на чужой адрес: " + http + "/new/manifest.json"},
        {"https to http, same port", https_.get(), "http://127.0.0.1:" + httpsPort + "/new/manifest.json",
         "сервер обновлений перенаправил manifest.json на чужой адрес: http://127.0.0.1:" + httpsPort +
             "/new/manifest.json"},
        {"another host", https_.get(), "https://localhost:" + httpsPort + "/new/manifest.json",
         "сервер обновлений перенаправил manifest.json на чужой адрес: https://localhost:" + httpsPort +
             "/new/manifest.json"},
        {"another host, no scheme", http_.get(), "//127.0.0.2:" + httpPort + "/new/manifest.json",
         "сервер обновлений перенаправил manifest.json на чужой адрес: //127.0.0.2:" + httpPort +
             "/new/manifest.json"},
        {"http to https", http_.get(), https + "/new/manifest.json",
         "сервер обновлений перенаправил manifest.json на чужой адрес: " + https + "/new/manifest.json"},
        {"another scheme", http_.get(), "ftp://127.0.0.1/new/manifest.json",
         "сервер обновлений перенаправил manifest.json на чужой адрес: ftp://127.0.0.1/new/manifest.json"},
        {"in a circle", http_.get(), "/old/manifest.json",
         "сервер обновлений перенаправляет manifest.json слишком много раз"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(*c.server, "/old/manifest.json", c.location,
               c.name.find("307") != std::string::npos ? 307 : 302);
        moveTo(*c.server, "/old/manifest.sig", "/new/manifest.sig");
        https_->clearRequests();
        http_->clearRequests();
        const std::string origin = c.server == https_.get() ? https : http;
        const upd::CheckResult r = upd::checkForUpdate(origin + "/old", "0.4.1", key_.publicHex());
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(c.server->requestsTo(c.reached).size(), 1u);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // Nothing went where the redirect pointed.
        edo::testing::EdoLiteStandin* other = c.server == https_.get() ? http_.get() : https_.get();
        EXPECT_TRUE(other->requests().empty());
        EXPECT_TRUE(c.server->requestsTo("/new/manifest.json").empty());
    }

    // A package moved within the feed's host is downloaded from there; one
    // moved elsewhere is refused with its target, and no file is left.
    serve(*https_, "/upd/", manifest_);
    upd::Manifest m;
    std::string error;
    ASSERT_TRUE(upd::parseManifest(manifest_, m, error));
    moveTo(*https_, "/upd/p.zip", "/new/p.zip", 301);
    https_->setReply("/new/p.zip", ok(package_));
    std::string path;
    EXPECT_TRUE(upd::downloadPackage(https + "/upd", m, root_ + "/dl", {}, path, error)) << error;
    EXPECT_EQ(readFile(path), package_);
    fs::remove_all(root_ + "/dl");
    moveTo(*https_, "/upd/p.zip", http + "/p.zip");
    http_->setReply("/p.zip", ok(package_));
    http_->clearRequests();
    EXPECT_FALSE(upd::downloadPackage(https + "/upd", m, root_ + "/dl", {}, path, error));
    EXPECT_EQ(error, "сервер обновлений перенаправил p.zip на чужой адрес: " + http + "/p.zip");
    EXPECT_TRUE(http_->requests().empty());
    EXPECT_FALSE(exists(root_ + "/dl/p.zip"));
    EXPECT_FALSE(exists(root_ + "/dl/p.zip.part"));
}

TEST_F(UpdateWebFeed, DownloadReportsProgressAndAProvenPackageIsNotFetchedAgain) {
    serve(*https_, "/upd/", manifest_);
    const std::string feed = "https://127.0.0.1:" + std::to_string(https_->port()) + "/upd";
    const upd::CheckResult checked = upd::checkForUpdate(feed, "0.4.1", key_.publicHex());
    ASSERT_TRUE(checked.ok) << checked.error;
    std::vector<std::pair<int64_t, int64_t>> reports;
    const upd::ProgressCallback progress = [&](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return true;
    };
    std::string path, error;
    ASSERT_TRUE(upd::downloadPackage(feed, checked.manifest, root_ + "/dl", progress, path, error)) << error;
    EXPECT_EQ(readFile(path), package_);
    EXPECT_FALSE(exists(path + ".part"));
    const auto size = static_cast<int64_t>(package_.size());
    ASSERT_GT(reports.size(), 1u); // piece by piece
    EXPECT_EQ(reports.back(), std::make_pair(size, size));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(https_->requestsTo("/upd/p.zip").size(), 1u);

    reports.clear();
    ASSERT_TRUE(upd::downloadPackage(feed, checked.manifest, root_ + "/dl", progress, path, error)) << error;
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(https_->requestsTo("/upd/p.zip").size(), 1u); // no request at all
}

TEST_F(UpdateWebFeed, FailedDownloadsLeaveNeitherPackageNorPartFile) {
    serve(*http_, "/", manifest_);
    const std::string feed = "http://127.0.0.1:" + std::to_string(http_->port());
    upd::Manifest m;
    std::string error;
    ASSERT_TRUE(upd::parseManifest(manifest_, m, error));
    struct Case {
        std::string name;
        Reply reply;
        bool stop;
        std::string error; // a prefix
    };
    const std::vector<Case> cases{
        {"404", Reply{404, "no", "text/plain", 0, {}}, false, "сервер обновлений ответил 404 на p.zip"},
        {"500", Reply{500, "later", "text/plain", 0, {}}, false, "сервер обновлений ответил 500 на p.zip"},
        {"stopped", ok(package_), true, "скачивание оборвалось: "},
        {"short", ok(package_.substr(0, 1000)), false,
         "размер пакета 1000 вместо " + std::to_string(package_.size())},
    };
    for (const Case& c : cases) {
        http_->setReply("/p.zip", c.reply);
        std::string path;
        int reports = 0;
        const bool got = upd::downloadPackage(
            feed, m, root_ + "/dl",
            [&](int64_t, int64_t) {
                ++reports;
                return !c.stop;
            },
            path, error);
        EXPECT_FALSE(got) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
        EXPECT_FALSE(exists(root_ + "/dl/p.zip")) << c.name;
        EXPECT_FALSE(exists(root_ + "/dl/p.zip.part")) << c.name;
        if (c.stop)
            EXPECT_EQ(reports, 1) << c.name; // ended at the first report
    }
    // Nobody at the address.
    int closedPort = 0;
    {
        EdoLiteStandin gone;
        closedPort = gone.port();
    }
    std::string path;
    EXPECT_FALSE(upd::downloadPackage("http://127.0.0.1:" + std::to_string(closedPort), m, root_ + "/dl", {},
                                      path, error));
    EXPECT_EQ(error.rfind("скачивание оборвалось: ", 0), 0u) << error;
    EXPECT_FALSE(exists(root_ + "/dl/p.zip.part"));
}

TEST_F(UpdateWebFeed, PackageNeverGrowsPastTheManifest) {
    edo::testing::HostileFeed feed;
    ASSERT_TRUE(feed.running());
    const std::string package = edo::testing::packageOf({{"ulmar_edo", std::string(900, 'p')}});
    upd::Manifest m;
    std::string error;
    ASSERT_TRUE(upd::parseManifest(edo::testing::manifestFor("0.5.0", "p.zip", package), m, error));
    const std::string size = std::to_string(m.size);
    const int64_t big = int64_t(200) << 20;
    using Stream = edo::testing::HostileFeed::Stream;
    struct Case {
        std::string name;
        Stream stream;
        std::string error;
    };
    const std::vector<Case> cases{
        {"200 MiB announced", Stream{big, big}, "размер пакета 209715200 вместо " + size},
        {"200 MiB, no length", Stream{-1, big}, "пакет больше, чем объявлено"},
        {"no end", Stream{-1, -1}, "пакет больше, чем объявлено"},
        {"no end, small pieces", Stream{-1, -1, 100}, "пакет больше, чем объявлено"},
        {"less announced", Stream{10, 10}, "размер пакета 10 вместо " + size},
        // Exactly as long, without a length: taken, and the proof decides.
        {"the size, no length", Stream{-1, m.size}, "SHA-256 пакета не сходится с манифестом"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string base = "/c" + std::to_string(i) + "/";
        feed.setStream(base + "p.zip", c.stream);
        int64_t most = 0;
        const upd::ProgressCallback progress = [&](int64_t done, int64_t) {
            most = std::max(most, done);
            return true;
        };
        std::string path;
        EXPECT_FALSE(upd::downloadPackage(feed.address() + base, m, root_ + "/dl", progress, path, error));
        EXPECT_EQ(error, c.error);
        EXPECT_LE(most, m.size);
        EXPECT_TRUE(fs::is_empty(root_ + "/dl"));
        // Far less than the server had to send: the transfer ended there.
        EXPECT_LT(feed.sent(base + "p.zip"), int64_t(64) << 20) << feed.sent(base + "p.zip");
    }
}

// A stop from another thread ends a transfer whatever the server does: one
// that sends a byte now and then, and one that sends its head and then
// nothing. Without it the transfer would wait for the read time-out (two
// minutes), or for ever.
TEST_F(UpdateWebFeed, StopEndsATransferAtOnce) {
    edo::testing::HostileFeed feed;
    ASSERT_TRUE(feed.running());
    upd::Manifest m;
    smallManifest(m);
    std::string error;
    using Stream = edo::testing::HostileFeed::Stream;
    Stream trickle{-1, -1, 1, 100};
    Stream silent{m.size, m.size};
    silent.stall = true;
    struct Case {
        std::string name;
        std::string path; // the file that hangs
        Stream stream;
        bool check; // a check, not a download
    };
    const std::vector<Case> cases{
        {"a byte now and then", "/a/p.zip", trickle, false},
        {"nothing after the head", "/b/p.zip", silent, false},
        {"a manifest that never comes", "/c/manifest.json", silent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed.setStream(c.path, c.stream);
        const std::string base = c.path.substr(0, 3);
        upd::TransferStop stop;
        bool got = true;
        std::string path;
        std::thread job([&] {
            if (c.check) {
                const upd::CheckResult r =
                    upd::checkForUpdate(feed.address() + base, "0.4.1", key_.publicHex(), &stop);
                got = r.ok;
                error = r.error;
            } else {
                got = upd::downloadPackage(feed.address() + base, m, root_ + "/dl", {}, path, error, &stop);
            }
        });
        ASSERT_TRUE(edo::testing::waitUntil([&] { return feed.requests(c.path) == 1; }, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto asked = std::chrono::steady_clock::now();
        stop.request();
        job.join();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("[ stop ] %s: %lld ms\n", c.name.c_str(), static_cast<long long>(took.count()));
        EXPECT_LT(took.count(), 5000);
        EXPECT_FALSE(got);
        EXPECT_EQ(error, c.check ? "нет связи с сервером обновлений: запрос остановлен"
                                 : "скачивание оборвалось: запрос остановлен");
        EXPECT_FALSE(exists(root_ + "/dl/p.zip.part"));
        EXPECT_FALSE(exists(root_ + "/dl/p.zip"));
    }
}

} // namespace

namespace {

// Every web transfer of a feed ends at its deadline by itself, with no stop
// asked: a manifest or a signature that trickles or never comes, and a
// package that trickles. Without a deadline each of these would run for as
// long as the server keeps sending (a byte now and then never runs out of
// the per-read time-out).
TEST_F(UpdateWebFeed, DeadlinesEndATransferThatNeverFinishes) {
    edo::testing::HostileFeed feed;
    ASSERT_TRUE(feed.running());
    upd::Manifest m;
    const std::string manifest = smallManifest(m);
    upd::FeedDeadlines short_;
    short_.file = std::chrono::milliseconds(1500);
    short_.packageBase = std::chrono::milliseconds(1000);
    short_.packageBytesPerSecond = 1 << 20; // a second more for the package
    upd::setFeedDeadlinesForTests(short_);
    using Stream = edo::testing::HostileFeed::Stream;
    const Stream trickle{-1, -1, 1, 100};
    Stream silent{m.size, m.size};
    silent.stall = true;
    feed.setFile("/d/manifest.json", manifest);
    feed.setFile("/d/manifest.sig", key_.signHex(manifest));
    struct Case {
        std::string name;
        std::string path; // the file that never finishes
        Stream stream;
        std::chrono::milliseconds deadline;
        std::string error;
        // Asked for first: a redirect to the path, answered late.
        std::string redirectFrom = {};
        std::chrono::milliseconds redirectDelay = {};
    };
    const std::string cut = "сервер не ответил целиком за 2 с — запрос прерван";
    const auto late = [](std::chrono::milliseconds deadline) { return deadline * 4 / 5; };
    const std::vector<Case> cases{
        {"a manifest that trickles", "/a/manifest.json", trickle, short_.file,
         "нет связи с сервером обновлений: " + cut},
        {"a manifest that never comes", "/b/manifest.json", silent, short_.file,
         "нет связи с сервером обновлений: " + cut},
        {"a signature that trickles", "/d/manifest.sig", trickle, short_.file,
         "нет связи с сервером обновлений: " + cut},
        {"a package that trickles", "/d/p.zip", trickle, upd::packageDeadline(m.size),
         "скачивание оборвалось: " + cut},
        // The hop after a redirect has only what is left of the deadline.
        {"a redirect answered late in the deadline, then a manifest that trickles", "/a/manifest.json",
         trickle, short_.file, "нет связи с сервером обновлений: " + cut, "/e/manifest.json",
         late(short_.file)},
        {"a redirect answered late in the deadline, then a package that trickles", "/d/p.zip", trickle,
         upd::packageDeadline(m.size), "скачивание оборвалось: " + cut, "/g/p.zip",
         late(upd::packageDeadline(m.size))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed.setStream(c.path, c.stream);
        if (!c.redirectFrom.empty())
            feed.setRedirect(c.redirectFrom, c.path, static_cast<int>(c.redirectDelay.count()));
        const std::string first = c.redirectFrom.empty() ? c.path : c.redirectFrom;
        const std::string base = feed.address() + first.substr(0, 3);
        const auto began = std::chrono::steady_clock::now();
        std::string got;
        std::atomic<bool> ended{false};
        // The test's own stop ends a transfer that does not end by itself.
        upd::TransferStop stop;
        std::thread job([&] {
            if (c.path.find("p.zip") == std::string::npos) {
                got = upd::checkForUpdate(base, "0.4.1", key_.publicHex(), &stop).error;
            } else {
                std::string path;
                upd::downloadPackage(base, m, root_ + "/dl", {}, path, got, &stop);
            }
            ended = true;
        });
        const bool byItself = edo::testing::waitUntil([&] { return ended.load(); },
                                                      static_cast<int>(c.deadline.count() / 1000) + 10);
        stop.request();
        job.join();
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(byItself) << "still running " << c.deadline.count() << " ms after it began";
        EXPECT_FALSE(exists(root_ + "/dl/p.zip.part"));
        EXPECT_FALSE(exists(root_ + "/dl/p.zip"));
        EXPECT_EQ(got, c.error);
        EXPECT_GE(took, c.deadline);
        EXPECT_LT(took, c.deadline + (c.redirectFrom.empty() ? std::chrono::seconds(5) : c.redirectDelay));
        EXPECT_GT(feed.requests(c.path), 0);
    }
    // The package's time grows with the size the manifest announces.
    upd::setFeedDeadlinesForTests({});
    const auto base = upd::kPackageDeadlineBase;
    const int64_t rate = upd::kPackageSlowestRate;
    struct Size {
        int64_t size;
        std::chrono::milliseconds deadline;
    };
    for (const Size& s :
         {Size{-1, base}, Size{0, base}, Size{1, base + std::chrono::seconds(1)},
          Size{rate, base + std::chrono::seconds(1)}, Size{rate + 1, base + std::chrono::seconds(2)},
          Size{int64_t(100) << 20, base + std::chrono::seconds((int64_t(100) << 20) / rate)}})
        EXPECT_EQ(upd::packageDeadline(s.size).count(), s.deadline.count()) << s.size;
}

// A deadline past any clock (the package deadline of a 2^50-byte package at
// the slowest rate) is capped before it is added to the clock: added whole,
// it ran over the clock's range and every transfer failed at once.
TEST_F(UpdateWebFeed, ADeadlinePastAnyClockStillLetsATransferRun) {
    const std::chrono::seconds pastAnyClock{34359738428};
    upd::FeedDeadlines endless;
    endless.file = pastAnyClock;
    endless.packageBase = pastAnyClock;
    upd::setFeedDeadlinesForTests(endless);
    serve(*http_, "/", manifest_);
    const std::string feed = "http://127.0.0.1:" + std::to_string(http_->port());
    const upd::CheckResult checked = upd::checkForUpdate(feed, "0.4.1", key_.publicHex());
    ASSERT_TRUE(checked.ok) << checked.error;
    std::string path, error;
    EXPECT_TRUE(upd::downloadPackage(feed, checked.manifest, root_ + "/dl", {}, path, error)) << error;
    EXPECT_EQ(readFile(path), package_);
}

} // namespace
