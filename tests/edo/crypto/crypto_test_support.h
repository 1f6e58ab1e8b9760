#pragma once
// Test helpers: a temporary folder, the openssl command line with the GOST
// engine, and GOST test certificates with their keys made at test time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace edo::testing {

using Bytes = std::vector<uint8_t>;

inline std::string fixturesDir() {
    const char* env = std::getenv("EDO_FIXTURES");
    return std::string(env && *env ? env : EDO_TEST_FIXTURES) + "/crypto";
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::string& path) {
    const Bytes b = readBytes(path);
    return std::string(b.begin(), b.end());
}

// Runs a shell command with its output kept in <dir>/last.log; true on exit 0.
inline bool run(const std::string& command, std::string* output = nullptr) {
    char name[] = "/tmp/edo-cmd-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    const int rc = std::system((command + " >" + name + " 2>&1").c_str());
    if (output)
        *output = readText(name);
    std::remove(name);
    return rc == 0;
}

// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/edo-crypto-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A GOST key and self-signed certificate: <dir>/<name>.pem and <dir>/<name>.key
// (PKCS#8 PEM, encrypted with the passphrase when one is given).
struct GostIdentity {
    std::string certPem;
    std::string keyPem; // unencrypted PKCS#8
    Bytes der;
};

inline GostIdentity makeGostIdentity(const std::string& dir, const std::string& name, int bits,
                                     const std::string& config = "gost_subject.cnf") {
    GostIdentity id;
    id.keyPem = dir + "/" + name + ".plain.key";
    id.certPem = dir + "/" + name + ".pem";
    const std::string algorithm = bits == 512 ? "gost2012_512" : "gost2012_256";
    std::string log;
    EXPECT_TRUE(
        run("openssl genpkey -engine gost -algorithm " + algorithm + " -pkeyopt paramset:A -out " + id.keyPem,
            &log))
        << log;
    EXPECT_TRUE(run("openssl req -engine gost -new -x509 -config " + fixturesDir() + "/" + config +
                        " -extensions ext -key " + id.keyPem + " -days 365 -out " + id.certPem,
                    &log))
        << log;
    EXPECT_TRUE(
        run("openssl x509 -in " + id.certPem + " -outform DER -out " + dir + "/" + name + ".der", &log))
        << log;
    id.der = readBytes(dir + "/" + name + ".der");
    return id;
}

// Writes the key as PKCS#8, encrypted with the passphrase when it is not empty.
inline void writePkcs8(const std::string& plainKey, const std::string& target, const std::string& passphrase,
                       bool der = false) {
    std::string log;
    const std::string form = der ? " -outform DER" : "";
    const std::string enc = passphrase.empty() ? " -nocrypt" : " -v2 aes-256-cbc -passout pass:" + passphrase;
    EXPECT_TRUE(
        run("openssl pkcs8 -engine gost -topk8 -in " + plainKey + enc + form + " -out " + target, &log))
        << log;
}

inline bool opensslVerifyDetached(const std::string& signature, const std::string& content,
                                  const std::string& certPem, std::string* log = nullptr) {
    return run("openssl cms -engine gost -verify -binary -inform DER -in " + signature + " -content " +
                   content + " -CAfile " + certPem + " -out /dev/null",
               log);
}

} // namespace edo::testing
