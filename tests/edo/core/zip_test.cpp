#include "edo/core/zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

std::string rawDeflate(const std::string& data, int level = 9) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One-member archive with every header field under the test's control.
struct Member {
    std::string name = "a.txt";
    uint16_t method = 8;
    std::string stored; // bytes as they sit in the archive
    uint32_t crc = 0;
    uint32_t size = 0; // declared uncompressed size
};

std::string archiveOf(const std::vector<Member>& members, const std::string& comment = "") {
    std::string out, central;
    for (const Member& m : members) {
        const auto offset = uint32_t(out.size());
        out += "PK\x03\x04";
        put16(out, 20);
        put16(out, 0);
        put16(out, m.method);
        put32(out, 0);
        put32(out, m.crc);
        put32(out, uint32_t(m.stored.size()));
        put32(out, m.size);
        put16(out, uint16_t(m.name.size()));
        put16(out, 0);
        out += m.name + m.stored;
        central += "PK\x01\x02";
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, m.method);
        put32(central, 0);
        put32(central, m.crc);
        put32(central, uint32_t(m.stored.size()));
        put32(central, m.size);
        put16(central, uint16_t(m.name.size()));
        put32(central, 0);
        put32(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += m.name;
    }
    const auto cdOffset = uint32_t(out.size());
    out += central;
    out += "PK\x05\x06";
    put32(out, 0);
    put16(out, uint16_t(members.size()));
    put16(out, uint16_t(members.size()));
    put32(out, uint32_t(central.size()));
    put32(out, cdOffset);
    put16(out, uint16_t(comment.size()));
    return out + comment;
}

Member deflated(const std::string& data, const std::string& name = "a.txt") {
    return Member{name, 8, rawDeflate(data), edo::zipCrc32(data), uint32_t(data.size())};
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path freshDir(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

} // namespace

TEST(ZipCrc32, KnownValues) {
    EXPECT_EQ(edo::zipCrc32(std::string("123456789")), 0xCBF43926u);
    EXPECT_EQ(edo::zipCrc32(std::string()), 0u);
    const std::string data = randomBytes(100003, 1);
    EXPECT_EQ(edo::zipCrc32(data),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
    // Incremental use gives the same value as one call.
    EXPECT_EQ(edo::zipCrc32(data.data() + 7, data.size() - 7, edo::zipCrc32(data.data(), 7)),
              edo::zipCrc32(data));
}

TEST(WriteZip, PassesUnzipTestAndReadsBack) {
    const std::vector<edo::ZipEntry> entries = {
        {"[Content_Types].xml", "<Types/>"},
        {"папка/файл.txt", "Привет"},
        {"empty.bin", ""},
        {"bin/random.dat", randomBytes(70000, 2)},
    };
    const std::string archive = edo::writeZip(entries);
    const fs::path dir = freshDir("write_zip");
    std::ofstream(dir / "out.zip", std::ios::binary) << archive;
    EXPECT_EQ(std::system(("unzip -tq " + (dir / "out.zip").string() + " > /dev/null").c_str()), 0);
    // Debian's unzip maps names of archives "made by" MS-DOS through the OEM
    // code page despite the UTF-8 flag, so names are checked with Python's
    // zipfile, which honours the flag; the data with both.
    EXPECT_EQ(std::system(("cd " + dir.string() +
                           " && unzip -q out.zip '[[]Content_Types].xml' empty.bin bin/random.dat")
                              .c_str()),
              0);
    for (const auto& e : entries) {
        if (e.name.find('\xD0') == std::string::npos)
            EXPECT_EQ(readFile(dir / e.name), e.data) << e.name;
    }
    EXPECT_EQ(std::system(("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                           "assert z.read('папка/файл.txt').decode()=='Привет'; "
                           "assert all(i.flag_bits & 0x800 for i in z.infolist())\" " +
                           (dir / "out.zip").string())
                              .c_str()),
              0);

    std::vector<edo::ZipEntry> back;
    std::string error;
    ASSERT_TRUE(edo::readZip(archive, back, error)) << error;
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].data, entries[i].data);
    }
}

TEST(WriteZip, LayoutOfEmptyMembersAndEmptyList) {
    const std::string empty = edo::writeZip({});
    EXPECT_EQ(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    const std::string one = edo::writeZip({{"", ""}});
    ASSERT_EQ(one.size(), 30u + 46u + 22u);
    EXPECT_EQ(one.substr(14, 12), std::string(12, '\0'));    // CRC and both sizes are zero
    EXPECT_EQ(one.substr(6, 2), std::string("\x00\x08", 2)); // UTF-8 names flag
    EXPECT_EQ(one.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
    std::vector<edo::ZipEntry> back;
    std::string error;
    ASSERT_TRUE(edo::readZip(one, back, error)) << error;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "");
}

TEST(ReadZip, ReadsArchivesOfZip9ByteForByte) {
    const fs::path dir = freshDir("zip9");
    fs::create_directories(dir / "in" / "sub");
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "Строка " + std::to_string(i) + " накладной\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", text}, {"sub/random.bin", randomBytes(50000, 3)}, {"sub/empty", ""}, {"one", "x"}};
    for (const auto& [name, data] : files)
        std::ofstream(dir / "in" / name, std::ios::binary) << data;
    ASSERT_EQ(std::system(("cd " + (dir / "in").string() + " && zip -q -9 -r ../z.zip .").c_str()), 0);

    const std::string archive = readFile(dir / "z.zip");
    std::vector<edo::ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(edo::readZip(archive, entries, error)) << error;
    for (const auto& [name, data] : files) {
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
        ASSERT_NE(it, entries.end()) << name;
        EXPECT_EQ(it->data, data) << name;
    }
    // The folder entry "sub/" is skipped; everything else is a file.
    EXPECT_EQ(entries.size(), files.size());
    // zip -9 really deflated the text member.
    EXPECT_LT(archive.size(), text.size() / 2 + 50000);
}

TEST(ReadZip, RefusesBadArchivesWithTheirTexts) {
    const std::string data = "hello hello hello hello";
    Member cut = deflated(data);
    cut.stored.resize(cut.stored.size() / 2);
    Member corrupt = deflated(data);
    corrupt.stored = std::string("\xFF\xFF\xFF\xFF", 4);
    Member longer = deflated(data);
    longer.size = 10; // the stream inflates past the declared size
    Member shorter = deflated(data);
    shorter.size = 1000;
    Member wrongCrc = deflated(data);
    wrongCrc.crc ^= 1;
    Member storedWrongCrc{"s.txt", 0, data, edo::zipCrc32(data) ^ 0x100, uint32_t(data.size())};
    Member method12{"b.bz2", 12, "xx", 0, 2};
    Member huge = deflated(data);
    huge.size = 0xFFFFFFF0u; // a 4 GiB claim for a few bytes of stream

    std::string badCentral = archiveOf({deflated(data)});
    badCentral[badCentral.find("PK\x01\x02")] = 'X';
    std::string badLocal = archiveOf({deflated(data)});
    badLocal[0] = 'X';
    std::string truncated = archiveOf({Member{"t.txt", 0, data, edo::zipCrc32(data), uint32_t(data.size())}});
    // The local header claims its name is longer, pushing the data past the end.
    truncated[26] = char(0xF0);
    truncated[27] = char(0x0F);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(21, 'P'), "не ZIP: слишком короткий"},
        {std::string(22, '\0'), "не ZIP: нет оглавления"},
        {archiveOf({cut}), "zlib: поток deflate повреждён (-5) (a.txt)"},
        {archiveOf({corrupt}), "zlib: поток deflate повреждён (-3) (a.txt)"},
        {archiveOf({longer}), "zlib: распакованные данные длиннее заявленных 10 байт (a.txt)"},
        {archiveOf({shorter}), "ZIP: размер файла не совпадает с оглавлением (a.txt)"},
        {archiveOf({wrongCrc}), "ZIP: контрольная сумма CRC-32 не совпадает (a.txt)"},
        {archiveOf({storedWrongCrc}), "ZIP: контрольная сумма CRC-32 не совпадает (s.txt)"},
        {archiveOf({method12}), "ZIP: метод сжатия 12 не поддержан (b.bz2)"},
        {archiveOf({huge}), "ZIP: размер файла не совпадает с оглавлением (a.txt)"},
        {badCentral, "ZIP: битое оглавление"},
        {badLocal, "ZIP: битый заголовок a.txt"},
        {truncated, "ZIP: обрезан файл t.txt"},
    };
    for (const auto& [archive, text] : cases) {
        std::vector<edo::ZipEntry> entries{{"stale", "x"}};
        std::string error;
        EXPECT_FALSE(edo::readZip(archive, entries, error)) << text;
        EXPECT_EQ(error, text);
        EXPECT_TRUE(entries.empty()) << text;
    }
}

TEST(ReadZip, EndRecordSearchWindow) {
    std::vector<edo::ZipEntry> entries;
    std::string error;
    // A comment of 65535 bytes still leaves the end record within reach.
    EXPECT_TRUE(edo::readZip(archiveOf({deflated("abc")}, std::string(65535, 'c')), entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, "abc");
    // An end record that begins more than 65557 bytes before the end is not found.
    const std::string far = archiveOf({}) + std::string(65536, 'c');
    EXPECT_FALSE(edo::readZip(far, entries, error));
    EXPECT_EQ(error, "не ZIP: нет оглавления");
    // Zero entries: success with an empty list.
    EXPECT_TRUE(edo::readZip(archiveOf({}), entries, error));
    EXPECT_TRUE(entries.empty());
}

TEST(ReadZip, SkipsFoldersAndKeepsOrder) {
    std::vector<edo::ZipEntry> entries;
    std::string error;
    const std::string archive =
        archiveOf({Member{"dir/", 0, "", 0, 0}, deflated("first", "dir/1.txt"), deflated("second", "2.txt")});
    ASSERT_TRUE(edo::readZip(archive, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "dir/1.txt");
    EXPECT_EQ(entries[1].data, "second");
}

TEST(InflateRaw, BoundedByExpectedSize) {
    const std::string data(100000, 'z');
    const std::string packed = rawDeflate(data);
    std::string out, error;
    EXPECT_TRUE(edo::inflateRaw(packed, data.size(), out, error)) << error;
    EXPECT_EQ(out, data);
    // Unknown size: the output grows as needed.
    EXPECT_TRUE(edo::inflateRaw(packed, 0, out, error)) << error;
    EXPECT_EQ(out, data);
    // More output than expected is refused; what was produced stays within the bound.
    EXPECT_FALSE(edo::inflateRaw(packed, 1000, out, error));
    EXPECT_EQ(error, "zlib: распакованные данные длиннее заявленных 1000 байт");
    EXPECT_LE(out.size(), 1000u);
    EXPECT_FALSE(edo::inflateRaw(packed.substr(0, packed.size() - 4), 0, out, error));
    EXPECT_EQ(error, "zlib: поток deflate повреждён (-5)");
    EXPECT_FALSE(edo::inflateRaw("", 0, out, error));
    EXPECT_EQ(error, "zlib: поток deflate повреждён (-5)");
}
