#pragma once
// Tokens for tests: SoftHSM2 initialised in a temporary folder, and the GOST
// test module configured with certificates and keys made at test time.
#include <dlfcn.h>
#include <stdlib.h>

#include <sstream>

#include "crypto_test_support.h"

namespace edo::testing {

inline const char* softHsmModule() {
    return "/usr/lib/softhsm/libsofthsm2.so";
}
inline const char* gostModule() {
    return EDO_TEST_TOKEN_MODULE;
}

// Initialises a SoftHSM2 token in the folder and stores the certificate on it
// (no private key: Debian's SoftHSM2 has no GOST).
inline void makeSoftHsmToken(const std::string& dir, const std::string& label, const std::string& pin,
                             const std::string& certDer) {
    const std::string conf = dir + "/softhsm2.conf";
    ASSERT_TRUE(run("mkdir -p " + dir + "/tokens"));
    {
        std::ofstream out(conf);
        out << "directories.tokendir = " << dir << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
    }
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    std::string log;
    ASSERT_TRUE(run(
        "softhsm2-util --init-token --free --label " + label + " --pin " + pin + " --so-pin 87654321", &log))
        << log;
    ASSERT_TRUE(run(std::string("pkcs11-tool --module ") + softHsmModule() + " --token-label " + label +
                        " --login --pin " + pin + " --write-object " + certDer +
                        " --type cert --label signer --id 01",
                    &log))
        << log;
}

// Describes the test module's token; the module reads it at C_Initialize.
struct TestToken {
    std::string label = "GOST test token";
    std::string pin = "4321";
    std::vector<std::string> lines; // "cert <path> <id>", "key <path> <id>"

    void write(const std::string& path) const {
        std::ofstream out(path);
        out << "label " << label << "\npin " << pin << "\n";
        for (const auto& l : lines)
            out << l << "\n";
        setenv("EDO_TEST_TOKEN_CONF", path.c_str(), 1);
    }
};

// Life-cycle counters of the loaded test module.
inline unsigned long testModuleCounter(const char* name) {
    void* handle = dlopen(gostModule(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return 0;
    auto fn = reinterpret_cast<unsigned long (*)()>(dlsym(handle, name));
    const unsigned long value = fn ? fn() : 0;
    dlclose(handle);
    return value;
}

inline std::vector<std::string> traceLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace edo::testing
