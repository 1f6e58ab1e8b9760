#pragma once
// A test fixture whose tests share one GOST identity, made once for the
// suite: making the key and its certificate takes longer than a test.
#include <gtest/gtest.h>

#include "chz_gost_signer.h"

namespace edo::testing {

class GostSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = new TempDir();
        gost = new GostSigner(GostSigner::make(keys->path()));
    }
    static void TearDownTestSuite() {
        delete gost;
        gost = nullptr;
        delete keys;
        keys = nullptr;
    }

    static inline TempDir* keys = nullptr;
    static inline GostSigner* gost = nullptr;
};

} // namespace edo::testing
