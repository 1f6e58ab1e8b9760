// The shapes a login takes from a server: a sign-in challenge and a session id.
#include <gtest/gtest.h>

#include "edo/core/login_shapes.h"
#include "tests/fakes/login_challenges.h"

namespace {

// Checks isLoginChallenge and isSessionId against a table of texts and a shared list of bad ones.
// Both accept 256 characters and refuse 257, empty text, spaces, line ends and non-ASCII letters.
// They differ on "sess.1:2", whose dot and colon pass only as a session id.
TEST(LoginShapes, Challenges) {
    struct Case {
        // Holds a std::string so the case with a zero byte keeps all 5 of its bytes.
        std::string text;
        bool challenge;
        bool session;
    };
    for (const Case& c : {
             Case{"JCBAWZIYHLPLXQGNOWTHKXGEPIPXQG", true, true},
             Case{"q7/Zx+9w==", true, true},
             Case{"a-b_c", true, true},
             Case{std::string(256, 'A'), true, true},
             Case{std::string(257, 'A'), false, false},
             Case{"00000001-0000abcd-00ba-1234567890abcdef", true, true},
             Case{"sess.1:2", false, true},
             Case{"", false, false},
             Case{"two words", false, false},
             Case{"line\n", false, false},
             Case{std::string("nul\0x", 5), false, false},
             Case{"ключ", false, false},
             Case{"<a/>", false, false},
         }) {
        EXPECT_EQ(edo::isLoginChallenge(c.text), c.challenge) << c.text;
        EXPECT_EQ(edo::isSessionId(c.text), c.session) << c.text;
    }
    for (const auto& bad : edo::testing::notChallenges()) {
        EXPECT_FALSE(edo::isLoginChallenge(bad.text)) << bad.what;
        EXPECT_FALSE(edo::isSessionId(bad.text)) << bad.what;
    }
}

} // namespace
