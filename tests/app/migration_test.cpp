// Start-up helpers: the one-time copy of the older data folder
// "Brevanta/Клиент ЭДО «Толвекс»" (beside the organisation folder) into the
// data folder, and how long the start waits for an update's recovery.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace {

const QString kLegacy = QStringLiteral("Brevanta/Клиент ЭДО «Толвекс»");
const QString kData = QStringLiteral("Ulmar/Улмар ЭДО");

void put(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray get(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

QStringList entries(const QString& dir) {
    QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        legacy_ = root_.filePath(kLegacy);
        data_ = root_.filePath(kData);
    }
    void fillLegacy() {
        put(legacy_ + "/edo-tolvex.db", "legacy db");
        put(legacy_ + "/edo-config.json", "legacy config");
        put(legacy_ + "/ui-settings.json", "legacy ui");
        put(legacy_ + "/.hidden", "hidden");
        put(legacy_ + "/archive/old.xml", "in a subfolder");
    }
    QTemporaryDir root_;
    QString legacy_;
    QString data_;
};

} // namespace

TEST_F(MigrationTest, CopiesPlainFilesIntoANewDataFolderAndLeavesTheOldOne) {
    fillLegacy();
    const QStringList legacyBefore = entries(legacy_);
    migrateLegacyDataDir(data_);
    EXPECT_EQ(entries(data_), (QStringList{"edo-config.json", "edo-tolvex.db", "ui-settings.json"}));
    EXPECT_EQ(get(data_ + "/edo-tolvex.db"), "legacy db");
    EXPECT_EQ(get(data_ + "/edo-config.json"), "legacy config");
    EXPECT_EQ(entries(legacy_), legacyBefore);
    EXPECT_EQ(get(legacy_ + "/edo-tolvex.db"), "legacy db");
}

TEST_F(MigrationTest, ExistingFilesInTheDataFolderAreKeptByteForByte) {
    fillLegacy();
    const QByteArray mine = "{\n    \"theme\": \"light\"\n}\n";
    put(data_ + "/ui-settings.json", mine);
    migrateLegacyDataDir(data_);
    EXPECT_EQ(get(data_ + "/ui-settings.json"), mine);
    EXPECT_EQ(get(data_ + "/edo-tolvex.db"), "legacy db");
    EXPECT_EQ(get(data_ + "/edo-config.json"), "legacy config");
}

TEST_F(MigrationTest, NothingHappensWhenTheDataFolderHasADatabase) {
    fillLegacy();
    put(data_ + "/edo-tolvex.db", "current db");
    migrateLegacyDataDir(data_);
    EXPECT_EQ(entries(data_), QStringList{"edo-tolvex.db"});
    EXPECT_EQ(get(data_ + "/edo-tolvex.db"), "current db");
}

TEST_F(MigrationTest, NothingHappensWithoutAnOldDatabase) {
    put(legacy_ + "/edo-config.json", "legacy config");
    migrateLegacyDataDir(data_);
    EXPECT_FALSE(QFileInfo::exists(data_));
}

TEST_F(MigrationTest, RelativeDataFolderIsTakenFromTheCurrentFolder) {
    fillLegacy();
    const QString before = QDir::currentPath();
    QDir().mkpath(root_.filePath("Ulmar"));
    ASSERT_TRUE(QDir::setCurrent(root_.filePath("Ulmar")));
    migrateLegacyDataDir(QStringLiteral("Улмар ЭДО/"));
    QDir::setCurrent(before);
    EXPECT_EQ(get(data_ + "/edo-tolvex.db"), "legacy db");
}

// The program a user runs gives an update's recovery 30 s before its window
// starts without it; only the program built for tests shortens that (the
// run past the limit is tried with the real program).
TEST(RecoveryLimit, TheShippedProgramWaitsThirtySeconds) {
    EXPECT_EQ(recoveryTimeLimit(), std::chrono::seconds(30));
}
