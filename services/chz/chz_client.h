#pragma once
// The client of the marking system's True API (ГИС МТ): its configuration,
// the request core with its attempts and waits, the login by a signed
// challenge with the token cache in chz.db, and the operations the load
// service and the stock controller call. Every failure is thrown as
// ChzError. Requests go through the program's one HTTPS client; the server
// certificate is always verified and plain http reaches only this computer.
//
// stop() ends the waits and shuts the socket of a request in flight from any
// thread; the calls then in progress throw, and later ones are refused until
// resume().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "edo/core/json.h"
#include "services/chz/chz_clock.h"
#include "services/chz/chz_error.h"

namespace edo::net {
class HttpClient;
}

namespace brevanta::services::chz {

class ChzStore;

// One product group of the marking system.
struct ChzProductGroup {
    std::string code;
    int id = 0;
    std::string title;
};

// One entry of the warehouse balance.
struct ChzBalanceItem {
    std::string gtin;
    std::string partNumber;
    double quantity = 0;
    double saldo = 0;
    double actualInput = 0;
    double actualOutput = 0;
};

struct ChzParticipant {
    bool found = false;
    std::string status;
    std::vector<std::string> productGroups;
    std::string error;
};

class ChzClient {
public:
    // Level (0 detail, 1 information, 2 warning, 3 error) and text.
    using LogCallback = std::function<void(int level, const std::string& text)>;
    // The challenge in, the signature text out; empty with the reason in
    // `error` on failure.
    using Signer = std::function<std::string(const std::string& challenge, std::string& error)>;

    struct Config {
        std::string baseUrl;
        std::string inn;
        bool innOnLogin = false;
        std::vector<std::string> packageTypes{"UNIT"};
    };

    // The True API hosts are settings of the deployment; the same hosts as
    // the EDO Lite connection's.
    static constexpr const char* kProductionHost = "markirovka.example";
    static constexpr const char* kProductionBaseUrl = "https://markirovka.example/api/v3/true-api";
    static constexpr const char* kSandboxBaseUrl = "https://sandbox.markirovka.example/api/v3/true-api";

    ChzClient(ChzStore* store, LogCallback log, std::shared_ptr<ChzClock> clock = systemClock());
    ~ChzClient();
    ChzClient(const ChzClient&) = delete;
    ChzClient& operator=(const ChzClient&) = delete;

    void setConfig(Config config);
    void setSigner(Signer signer);
    // The per-user key under which the token is cached (kTokenKeySize bytes);
    // without one no token is cached and the cache is left untouched.
    void setTokenKey(std::string key);
    Config configSnapshot() const;
    std::string baseUrl() const;

    // Request core.
    std::string request(const std::string& method, const std::string& url, const std::string& body,
                        const std::string& token, int attempts);
    void log(int level, const std::string& text) const;
    static std::string maskForLog(const std::string& text);
    static std::string errorText(const std::string& body);

    // Login and token cache.
    std::string token(bool forceLogin);
    int64_t tokenTill() const;
    std::string login();
    edo::JsonValue signIn(bool withInn);
    int64_t jwtExpiry(const std::string& token) const;
    std::string authorizedRequest(const std::string& method, const std::string& url, const std::string& body,
                                  int attempts);
    edo::JsonValue requestJson(const std::string& method, const std::string& url, const std::string& body,
                               int attempts);

    // Operations.
    std::string createCisReport(const std::string& pg);
    edo::JsonValue taskStatus(const std::string& task, const std::string& pg);
    edo::JsonValue findResult(const std::string& task, const std::string& pg);
    std::string downloadResultFile(const std::string& result, const std::string& pg);
    std::vector<ChzBalanceItem> warehouseBalance();
    ChzParticipant participant(const std::string& inn);
    edo::JsonValue productInfo(const std::vector<std::string>& gtins);
    static const std::vector<ChzProductGroup>& productGroups();
    static int productGroupId(const std::string& code);
    static std::string urlEncode(const std::string& text);

    // Ends waits and the request in flight; refuses requests until resume().
    void stop();
    void resume();
    bool stopped() const { return stopped_.load(); }

private:
    void throwIfStopped() const;
    // Waits between attempts; throws when stopped meanwhile.
    void pause(std::chrono::milliseconds duration);
    std::string cachedToken() const;
    void storeToken(const std::string& token, int64_t till, const std::string& forKey);

    ChzStore* store_ = nullptr;
    LogCallback log_;
    std::shared_ptr<ChzClock> clock_;
    mutable std::mutex mutex_;
    Signer signer_;
    Config config_;
    std::string tokenKey_;
    // The missing key is said once per key given.
    std::atomic<bool> noKeyReported_{false};

    std::atomic<bool> stopped_{false};
    std::mutex flightMutex_;
    std::condition_variable stopCv_;
    std::vector<edo::net::HttpClient*> inFlight_;
};

// The INN of an organisation: 10 or 12 digits.
bool isValidInn(const std::string& inn);

} // namespace brevanta::services::chz
