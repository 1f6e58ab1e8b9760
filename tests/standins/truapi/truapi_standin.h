#pragma once
// A loopback HTTPS server on 127.0.0.1 (port chosen at run time) that plays
// the marking system's True API as the stock loads use it: the challenge and
// the signed sign-in (the signature checked with openssl and the GOST
// engine against the certificate the test names), the dispenser's codes
// reports, the warehouse balance, participants and v4 product cards. Every
// request is logged; faults are scripted per path (a status with its body
// and headers, a reply held back, no answer at all). Its CA is made at test
// time and trusted by the program's HTTPS client while the stand-in lives.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/standins/edolite/test_ca.h"

namespace edo::testing {

class TrueApiStandin {
public:
    struct Request {
        std::string method;
        std::string path; // after the base path, before the query
        std::string query;
        std::string body;
        std::string authorization;
    };
    // One scripted answer that takes the place of the normal one.
    struct Fault {
        int status = 500;
        std::string body;
        std::string contentType = "application/json";
        httplib::Headers headers;
        int holdMs = 0;        // answer this late (ended early when the stand-in goes)
        bool noAnswer = false; // close the connection without a reply
    };
    struct BalanceEntry {
        std::string gtin;
        std::string partNumber;
        double quantity = 0;
    };

    // The CA's files go into `folder`.
    explicit TrueApiStandin(const std::string& folder);
    ~TrueApiStandin();
    TrueApiStandin(const TrueApiStandin&) = delete;
    TrueApiStandin& operator=(const TrueApiStandin&) = delete;

    bool running() const { return port_ > 0; }
    // "https://127.0.0.1:<port>/api/v3/true-api".
    std::string baseUrl() const;
    const TestCa& ca() const { return ca_; }

    // Sign-in: the certificate whose signature is accepted (PEM path); with
    // requireInn a sign-in without "inn" is refused with 403.
    void setSignerCertificate(const std::string& certPem);
    void setRequireInn(bool require);
    // What a sign-in returns: a JWT with that "exp" (0: a UUID token), and
    // "expireDate" when not empty.
    void setTokenReply(int64_t jwtExp, const std::string& expireDate);
    // Tokens issued so far stop being accepted (the next operation gets 401).
    void revokeTokens();
    int signIns() const;

    // Codes reports: the statuses a task answers in turn (the last one
    // repeats), and the archive of each group's result file.
    void setTaskStatuses(std::vector<std::string> statuses);
    void setResultEntry(const std::string& json); // "" gives the normal SUCCESS entry
    void setReport(const std::string& pg, std::string archive);

    // Balance, paged by 1000 from page 0; or from page 1 after a 400 on page
    // 0; or the same full page for every page number.
    void setBalance(std::vector<BalanceEntry> entries);
    void setBalancePagesFromOne(bool fromOne);
    void setBalanceRepeatsPage(bool repeats);

    void setParticipant(const std::string& inn, const std::string& json);
    // v4 product cards by GTIN: the JSON of each card.
    void setProductCard(const std::string& gtin, const std::string& json);

    // Faults answered, in order, by the next requests to a path (relative to
    // the base: "/auth/key", "/warehouse/balance", "/product/info" …).
    void addFaults(const std::string& path, std::vector<Fault> faults);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;
    int countTo(const std::string& path) const;
    // How many requests have had their answer (or their end without one).
    int answered() const;

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    void answer(const Request& request, httplib::Response& response);
    bool verifySignature(const std::string& challenge, const std::string& signatureBase64,
                         std::string& why) const;
    bool authorized(const Request& request) const;

    TestCa ca_;
    std::string folder_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool closing_ = false;
    std::vector<Request> log_;
    int answered_ = 0;
    std::map<std::string, std::deque<Fault>> faults_;

    std::string signerCert_;
    bool requireInn_ = false;
    int64_t jwtExp_ = 0;
    std::string expireDate_;
    std::set<std::string> tokens_;
    int signIns_ = 0;
    int issued_ = 0;
    std::map<std::string, std::string> challenges_;

    std::vector<std::string> statuses_{"COMPLETED"};
    std::map<std::string, size_t> statusCalls_;
    std::string resultEntry_;
    std::map<std::string, std::string> taskGroups_;
    std::map<std::string, std::string> reports_;
    int tasks_ = 0;

    std::vector<BalanceEntry> balance_;
    bool pagesFromOne_ = false;
    bool repeatsPage_ = false;

    std::map<std::string, std::string> participants_;
    std::map<std::string, std::string> cards_;
};

} // namespace edo::testing
