#pragma once
// Fakes for the service tests: a signing provider with a counted PIN prompt,
// an operator whose answers the test sets, a temporary folder and a trace
// file reader.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

#include "edo/core/dates.h"
#include "edo/core/trace.h"
#include "edo/operators/operator_defaults.h"

namespace edo::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "edo-service-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FakeProvider : public ICryptoProvider {
public:
    explicit FakeProvider(std::string id, std::vector<CertificateInfo> certs = {})
        : id_(std::move(id)), certs_(std::move(certs)) {}

    std::string id() const override { return id_; }
    std::string title() const override { return "Fake " + id_; }
    bool available() const override { return available_; }
    std::vector<CertificateInfo> certificates(OpStatus& status) override {
        status.clear();
        return certs_;
    }
    bool unlock(const std::string& thumbprint, PinCallback pin, OpStatus& status) override {
        status.clear();
        unlocked.push_back(thumbprint);
        std::string entered;
        if (!pin || !pin("PIN для " + thumbprint, entered)) {
            setStatus(status, 5, "Подписание отменено: PIN не введён.", "");
            return false;
        }
        if (entered != expectedPin) {
            setStatus(status, 6, "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN.",
                      "");
            return false;
        }
        return true;
    }
    std::vector<uint8_t> signDetached(const std::string&, const std::vector<uint8_t>&,
                                      OpStatus& status) override {
        status.clear();
        return {0x30};
    }
    std::vector<uint8_t> signAttached(const std::string&, const std::vector<uint8_t>&,
                                      OpStatus& status) override {
        status.clear();
        return {0x30};
    }
    VerifyResult verify(const std::vector<uint8_t>&, const std::vector<uint8_t>&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::vector<uint8_t> decrypt(const std::string&, const std::vector<uint8_t>&, OpStatus& status) override {
        status.clear();
        return {};
    }

    bool available_ = true;
    std::string expectedPin = "1234";
    std::vector<std::string> unlocked;

private:
    std::string id_;
    std::vector<CertificateInfo> certs_;
};

inline CertificateInfo makeCert(const std::string& thumbprint, const std::string& inn = {},
                                const std::string& organization = "ООО «Ромашка»") {
    CertificateInfo cert;
    cert.thumbprint = thumbprint;
    cert.inn = inn;
    cert.organization = organization;
    cert.subject = "CN=" + thumbprint;
    cert.hasPrivateKey = true;
    return cert;
}

// An operator that is configured, logs in, and answers every other operation
// with an empty success; the fakes below override what their tests script.
class QuietOperator : public OperatorDefaults {
public:
    bool isConfigured() override { return true; }
    SessionToken login(const std::string&, const std::shared_ptr<ICryptoProvider>&,
                       OpStatus& status) override {
        status.clear();
        return {"token", 0};
    }
    void checkSession(const SessionToken&, OpStatus& status) override { status.clear(); }
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod&, OpStatus& status) override {
        status.clear();
        return {};
    }
    DocumentContent download(const std::string&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void sendTitle(const std::string&, const std::string&, const Bytes&, const Bytes&,
                   OpStatus& status) override {
        status.clear();
    }
    std::string sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::string sendUnformalized(const UnformalizedOutgoing&, const Bytes&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void checkAccount(OpStatus& status) override { status.clear(); }
    FileToSign prepareReply(const std::string&, const ReplyRequest&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void submitReplySignature(const FileToSign&, const Bytes&, OpStatus& status) override { status.clear(); }
    std::vector<CounterpartyBox> findBoxes(const std::string&, const std::string&,
                                           OpStatus& status) override {
        status.clear();
        return {};
    }
    std::string invite(const std::string&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod&, OpStatus& status) override {
        status.clear();
        return {};
    }
    Bytes downloadFile(const std::string&, std::string&, OpStatus& status) override {
        status.clear();
        return {};
    }
    std::vector<CounterpartyContact> contacts(OpStatus& status) override {
        status.clear();
        return {};
    }
    std::string answerInvitation(const CounterpartyContact&, bool, OpStatus& status) override {
        status.clear();
        return {};
    }
};

// An operator whose login result, account check and learned settings the test sets.
class FakeOperator : public QuietOperator {
public:
    explicit FakeOperator(OperatorSettings* settings) : settings_(settings) {}

    OperatorInfo info() override { return {"fake", "Fake", "", true}; }
    bool isConfigured() override { return configured; }
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override {
        status.clear();
        logins.push_back(thumbprint + "@" + (provider ? provider->id() : std::string("none")));
        if (loginCode != 0) {
            setStatus(status, loginCode, loginMessage, loginDetail);
            return {"", 0};
        }
        if (settings_) {
            settings_->boxId = learnedBoxId;
            settings_->inn = learnedInn;
            settings_->edoId = learnedEdoId;
        }
        return {token, expiresAt};
    }
    std::string loginModeText() override { return mode; }
    void checkAccount(OpStatus& status) override {
        status.clear();
        ++checks;
        if (checkCode)
            setStatus(status, checkCode, "Ящик не найден.", "404");
    }

    bool configured = true;
    int loginCode = 0;
    std::string loginMessage = "Оператор не принял подпись.";
    std::string loginDetail;
    std::string token = "SECRET-TOKEN-123";
    int64_t expiresAt = 0;
    std::string mode;
    int checkCode = 0;
    int checks = 0;
    std::string learnedBoxId;
    std::string learnedInn;
    std::string learnedEdoId;
    std::vector<std::string> logins;

private:
    OperatorSettings* settings_ = nullptr;
};

} // namespace edo::testing
