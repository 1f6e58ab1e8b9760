// Number and date conversions must not follow the process locale: Qt sets the
// C library's locale from the environment, and under a comma-decimal locale
// strtod and printf change behaviour. These cases run under such a locale,
// generated here with localedef.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/money.h"

namespace {

class CommaLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "edo-locales";
        std::filesystem::create_directories(dir);
        for (const char* name : {"ru_RU", "de_DE"}) {
            const std::filesystem::path target = dir / (std::string(name) + ".utf8");
            if (!std::filesystem::exists(target / "LC_NUMERIC")) {
                // Built aside and renamed into place, so parallel test programs never
                // see a half-written locale.
                const std::filesystem::path part = target.string() + ".part" + std::to_string(getpid());
                const std::string cmd =
                    std::string("localedef -i ") + name + " -f UTF-8 " + part.string() + " > /dev/null 2>&1";
                std::system(cmd.c_str());
                std::error_code ec;
                if (std::filesystem::exists(part / "LC_NUMERIC"))
                    std::filesystem::rename(part, target, ec);
                std::filesystem::remove_all(part, ec);
                if (!std::filesystem::exists(target / "LC_NUMERIC"))
                    continue;
            }
            setenv("LOCPATH", dir.c_str(), 1);
            if (std::setlocale(LC_ALL, (std::string(name) + ".UTF-8").c_str())) {
                active_ = true;
                return;
            }
        }
    }
    static void TearDownTestSuite() { std::setlocale(LC_ALL, "C"); }

    void SetUp() override {
        if (!active_)
            GTEST_SKIP() << "no comma-decimal locale could be generated";
        // The locale really is in force for the C library.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5");
        ASSERT_EQ(std::strtod("2.5", nullptr), 2.0);
    }

    static inline bool active_ = false;
};

} // namespace

TEST_F(CommaLocale, JsonNumbersReadAndWriteWithPoint) {
    std::string error;
    const edo::JsonValue v = edo::parseJson("{\"a\":2.5,\"b\":[1e-3,-0.125],\"c\":\"12.75\"}", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(v.get("a").number, 2.5);
    EXPECT_EQ(v.get("b").at(0).number, 0.001);
    EXPECT_EQ(v.get("c").asNumber(), 12.75);
    EXPECT_EQ(edo::JsonValue("12,75").asNumber(-1), -1);
    EXPECT_EQ(v.dump(), "{\"a\":2.5,\"b\":[0.001,-0.125],\"c\":\"12.75\"}");
    EXPECT_EQ(edo::JsonValue(0.1 + 0.2).asString(), "0.30000000000000004");
    EXPECT_EQ(edo::JsonValue(1e20).asString(), "1e+20");
}

TEST_F(CommaLocale, DecimalsAndDates) {
    EXPECT_EQ(edo::parseMoney("1 234.56"), 123456);
    EXPECT_EQ(edo::parseMoney("1 234,56"), 123456);
    EXPECT_EQ(edo::parseQuantity("2.5"), 2500);
    EXPECT_EQ(edo::formatMoney(123456), "1234.56");
    EXPECT_EQ(edo::formatQuantity(1500), "1.5");
    EXPECT_EQ(edo::toThousandths(1.5), 1500);
    EXPECT_EQ(edo::parseDate("29.02.2024"), 1709164800);
    EXPECT_EQ(edo::parseIsoDateTime("2024-03-01T10:20:30.5Z"), 1709288430);
    EXPECT_EQ(edo::formatDate(1709164800), "29.02.2024");
    EXPECT_EQ(edo::formatIsoUtc(1709288430), "2024-03-01T10:20:30Z");
}
