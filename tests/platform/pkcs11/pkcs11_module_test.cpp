// Loading PKCS#11 modules: absolute paths only, one shared module per library.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/pkcs11/pkcs11_module.h"

namespace {

using platform::pkcs11::LoadOutcome;

// Text fields of 32, 32, 16 and 16 bytes put flags at 96. Eleven 8-byte numbers, two 2-byte
// versions and a 16-byte time then end at 204, which 8-byte alignment rounds up to 208.
static_assert(offsetof(CK_TOKEN_INFO, flags) == 96 && sizeof(CK_TOKEN_INFO) == 208, "LP64 CK_TOKEN_INFO");
// The version takes 2 bytes and padding fills the next 6; a packed struct would put the pointer at
// 2.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 8, "function pointers follow the version");
static_assert(offsetof(CK_FUNCTION_LIST, C_Sign) == 8 + 43 * sizeof(void*), "C_Sign is index 43");

TEST(Pkcs11Module, RefusesWhatIsNotAnAbsoluteLibrary) {
    const struct {
        const char* path;
        LoadOutcome outcome;
        bool module;
    } cases[] = {
        {"libsofthsm2.so", LoadOutcome::NotLoaded, false},
        {"./libsofthsm2.so", LoadOutcome::NotLoaded, false},
        {"", LoadOutcome::NotLoaded, false},
        {"/nonexistent/module.so", LoadOutcome::NotLoaded, false},
        {"/usr/lib/x86_64-linux-gnu/libz.so.1", LoadOutcome::NoGetFunctionList, false},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a call that leaves the outcome unset fails
        // the test.
        LoadOutcome outcome = LoadOutcome::Ready;
        CK_RV rv = 0;
        auto module = platform::pkcs11::loadModule(c.path, outcome, rv);
        EXPECT_EQ(outcome, c.outcome) << c.path;
        EXPECT_EQ(module != nullptr, c.module) << c.path;
    }
}

TEST(Pkcs11Module, OneModulePerLibraryWhateverThePath) {
    LoadOutcome outcome;
    CK_RV rv = 0;
    auto first = platform::pkcs11::loadModule("/usr/lib/softhsm/libsofthsm2.so", outcome, rv);
    ASSERT_EQ(outcome, LoadOutcome::Ready);
    ASSERT_TRUE(first && first->initialized() && first->functions());
    auto second =
        platform::pkcs11::loadModule("/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", outcome, rv);
    EXPECT_EQ(outcome, LoadOutcome::Ready);
    EXPECT_EQ(first.get(), second.get());
    // Drops one of two owners of the same module. If this finalised the library, the call below
    // would not return CKR_OK.
    first.reset();
    // Still initialised for the remaining user.
    CK_ULONG count = 0;
    // A null list asks for the number of slots only, so no buffer is needed.
    EXPECT_EQ(second->functions()->C_GetSlotList(0, nullptr, &count), CKR_OK);
}

TEST(Pkcs11Module, TestModuleLoads) {
    LoadOutcome outcome;
    // Starts at a value other than CKR_OK, which is 0, so the check below shows that loadModule
    // wrote it.
    CK_RV rv = 1;
    auto module = platform::pkcs11::loadModule(EDO_TEST_TOKEN_MODULE, outcome, rv);
    EXPECT_EQ(outcome, LoadOutcome::Ready);
    EXPECT_EQ(rv, CKR_OK);
}

} // namespace
