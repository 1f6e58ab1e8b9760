// The GOST engine loads in code even when OPENSSL_ENGINES points nowhere
// (OpenSSL's own lookup then fails and the built-in engines folder is used).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include "platform/store/gost_engine.h"

TEST(GostEngine, LoadsWithoutTheEnvironment) {
    setenv("OPENSSL_ENGINES", "/nonexistent", 1);
    ASSERT_TRUE(platform::store::ensureGostEngine());
    EXPECT_TRUE(platform::store::ensureGostEngine()); // once per process
    for (const char* name : {"md_gost12_256", "md_gost12_512"}) {
        const EVP_MD* md = EVP_get_digestbyname(name);
        ASSERT_NE(md, nullptr) << name;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EXPECT_EQ(EVP_Digest("", 0, out, &n, md, nullptr), 1);
        EXPECT_EQ(n, std::string(name) == "md_gost12_256" ? 32u : 64u);
    }
}
