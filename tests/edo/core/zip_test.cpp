/*
 * Exercises the ZIP reader, both ways of writing archives, the raw inflater and the CRC function,
 * checking them against zlib and against the unzip, zip and python3 commands, which must be
 * installed. Damaged archives come from small helpers that lay out the bytes from Member records,
 * so a header can disagree with the data behind it; sound ones come from the writers under test or
 * from other programs. Refusals are compared by their full text, so rewording a message in the
 * reader means changing it here too. Cases that depend on scarce memory run in a forked child and
 * report back through its exit code, since a failed expectation inside the child would not reach
 * the parent.
 */
#include "edo/core/zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <zlib.h>

#include "tests/fakes/disk_faults.h"
#include "zip_bomb_test_support.h"

namespace fs = std::filesystem;

namespace {

// Window bits of -15 make zlib emit a bare deflate stream without its own header and checksum,
// which is the form a ZIP member holds. The caller can therefore place the result directly behind
// a local header or pass it to inflateRaw.
std::string rawDeflate(const std::string& data, int level = 9) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for the stream just initialised, so it has to follow
    // deflateInit2. With that much room a single deflate call with Z_FINISH completes the stream
    // and no output loop is needed.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // total_out is the length really produced; without the cut the spare zero bytes would count as
    // part of the member.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// ZIP numbers are little-endian: 0x1234 becomes 34 12. The narrowing to char drops bits above the
// sixteenth, so a larger value is cut silently.
void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One-member archive with every header field under the test's control.
struct Member {
    std::string name = "a.txt";
    // 8 is deflate and 0 is stored; any other number goes into the headers unchanged, which is how
    // the unsupported-method case is made.
    uint16_t method = 8;
    std::string stored; // bytes as they sit in the archive
    uint32_t crc = 0;
    // Copied into the headers as given and never compared with stored, so a test can claim more or
    // less than the stream yields.
    uint32_t size = 0; // declared uncompressed size
};

// Writes each member's local header and data, then the central directory, then the end record. The
// compressed size always follows stored.size(), while CRC, method and uncompressed size are taken
// from the Member as they are. An empty list gives a bare 22-byte end record. The comment's length
// has 16 bits, so 65535 bytes is the longest that is declared correctly.
std::string archiveOf(const std::vector<Member>& members, const std::string& comment = "") {
    std::string out, central;
    for (const Member& m : members) {
        // Taken before the local header is appended, because the central entry must point at the
        // header's first byte.
        const auto offset = uint32_t(out.size());
        out += "PK\x03\x04";
        put16(out, 20);
        // No flags: the name is not marked as UTF-8 and the sizes stand in this header instead of
        // following the data.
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
        // The central entry has two version fields, made by and needed, where the local header has
        // one; from here its fields sit two bytes later than their local counterparts.
        put16(central, 20);
        put16(central, 0);
        put16(central, m.method);
        put32(central, 0);
        put32(central, m.crc);
        put32(central, uint32_t(m.stored.size()));
        put32(central, m.size);
        put16(central, uint16_t(m.name.size()));
        // One 32-bit zero fills two 16-bit fields, the lengths of the extra field and of the
        // entry's comment. The next covers the disk number and internal attributes, and the third
        // is the external attributes.
        put32(central, 0);
        put32(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += m.name;
    }
    // Must be read before central is appended, or the end record would point past the directory.
    const auto cdOffset = uint32_t(out.size());
    out += central;
    out += "PK\x05\x06";
    put32(out, 0);
    // The count is written twice, for this disk and for the whole archive; a single-disk archive
    // has the same number in both.
    put16(out, uint16_t(members.size()));
    put16(out, uint16_t(members.size()));
    put32(out, uint32_t(central.size()));
    put32(out, cdOffset);
    put16(out, uint16_t(comment.size()));
    return out + comment;
}

// A consistent member that tests then spoil one field at a time. Its CRC comes from the function
// under test, which the ZipCrc32 test compares with zlib's own.
Member deflated(const std::string& data, const std::string& name = "a.txt") {
    return Member{name, 8, rawDeflate(data), edo::zipCrc32(data), uint32_t(data.size())};
}

// A file that cannot be opened reads as an empty string, so a missing file shows up only in the
// comparison that follows.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Leftovers of an earlier run are removed first; tests that count the files in the folder rely on
// starting from none.
fs::path freshDir(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The standard fixes the output of mt19937 for a given seed, so each run sees the same bytes.
// Deflate cannot shrink them, which the size checks below depend on.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

} // namespace

TEST(ZipCrc32, KnownValues) {
    // The customary check value for this CRC-32 variant.
    EXPECT_EQ(edo::zipCrc32(std::string("123456789")), 0xCBF43926u);
    EXPECT_EQ(edo::zipCrc32(std::string()), 0u);
    // An odd length, so code that works in blocks of 2, 4 or 8 bytes is left with a tail to
    // handle.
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
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before unzip opens it.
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
        // 0xD0 is the UTF-8 lead byte of letters such as П, so this skips the Cyrillic name, which
        // was not extracted above.
        if (e.name.find('\xD0') == std::string::npos)
            EXPECT_EQ(readFile(dir / e.name), e.data) << e.name;
    }
    // 0x800 is the flag for UTF-8 names, and it is expected on every entry, those with plain ASCII
    // names included.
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

TEST(ZipFileWriter, StreamsDeflatedMembersThatOtherReadersAccept) {
    const fs::path dir = freshDir("zip_file_writer");
    const std::string path = (dir / "out.zip").string();
    const std::string random = randomBytes(300000, 5);
    std::string repeated;
    {
        edo::ZipFileWriter zip(path);
        ASSERT_TRUE(zip.add("папка/файл.txt", "Привет"));
        ASSERT_TRUE(zip.add("empty.bin", ""));
        ASSERT_TRUE(zip.begin("big.xml"));
        // One member is fed through 20000 small writes, so its size and CRC are not known when
        // begin is called.
        for (int i = 0; i < 20000; ++i) {
            const std::string piece = "<row r=\"" + std::to_string(i) + "\"><c>значение</c></row>";
            repeated += piece;
            ASSERT_TRUE(zip.write(piece));
        }
        ASSERT_TRUE(zip.end());
        ASSERT_TRUE(zip.add("random.dat", random));
        // The target path stays absent until finish, even with all members written, so a reader
        // never meets half an archive under the final name.
        EXPECT_FALSE(fs::exists(path)) << "the file appears only when finished";
        ASSERT_TRUE(zip.finish()) << zip.error();
    }
    EXPECT_EQ(std::system(("unzip -tq " + path + " > /dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                           "assert z.read('папка/файл.txt').decode()=='Привет'; "
                           "assert all(i.compress_type==8 for i in z.infolist())\" " +
                           path)
                              .c_str()),
              0);
    std::vector<edo::ZipEntry> back;
    std::string error;
    ASSERT_TRUE(edo::readZip(readFile(path), back, error)) << error;
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].data, "Привет");
    EXPECT_EQ(back[1].data, "");
    EXPECT_EQ(back[2].data, repeated);
    EXPECT_EQ(back[3].data, random);
    // The random member takes about its full size in any method, so the repeated text must have
    // shrunk to less than a fifth for this to hold.
    EXPECT_LT(fs::file_size(path), random.size() + repeated.size() / 5) << "members are deflated";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST(ZipFileWriter, AFailureLeavesTheOldFileAndNoTemporaryOne) {
    const fs::path dir = freshDir("zip_file_writer_full");
    const std::string path = (dir / "out.zip").string();
    std::ofstream(path, std::ios::binary) << "old archive";
    const std::string random = randomBytes(200000, 9);
    // The 200000 bytes have to be random: compressible data could fit under the 65536-byte limit
    // and nothing would fail. The failure may surface in add or only in finish, so both count.
    const bool written = edo::testing::runWithFileSizeLimit(64 * 1024, [&] {
        edo::ZipFileWriter zip(path);
        return zip.add("random.dat", random) && zip.finish();
    });
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(path), "old archive");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Writing with no member begun puts the writer into a failed state that later calls cannot
    // leave, so a caller may check once at the end.
    edo::ZipFileWriter misuse((dir / "misuse.zip").string());
    EXPECT_FALSE(misuse.write("x"));
    EXPECT_FALSE(misuse.ok());
    EXPECT_FALSE(misuse.add("a", "b")) << "every call after a failure fails";
    EXPECT_FALSE(misuse.finish());
    // A folder that does not exist is reported through ok() right after construction, not by an
    // exception.
    EXPECT_FALSE(edo::ZipFileWriter((dir / "no/such/folder.zip").string()).ok());
}

TEST(WriteZip, LayoutOfEmptyMembersAndEmptyList) {
    const std::string empty = edo::writeZip({});
    // The explicit lengths matter: an archive without members is just the end record, 4 signature
    // bytes and 18 zeros.
    EXPECT_EQ(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    const std::string one = edo::writeZip({{"", ""}});
    // A local header of 30 bytes, a central entry of 46 and an end record of 22 make 98; the empty
    // name and data add nothing.
    ASSERT_EQ(one.size(), 30u + 46u + 22u);
    EXPECT_EQ(one.substr(14, 12), std::string(12, '\0'));    // CRC and both sizes are zero
    EXPECT_EQ(one.substr(6, 2), std::string("\x00\x08", 2)); // UTF-8 names flag
    // The time is zero and the date is 0x0021, month 1 and day 1 packed as 1 << 5 | 1. A fixed
    // stamp makes the output depend on the entries alone, not on the clock.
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
        // Looked up by name because zip -r stores files in the order it walks the folder, which is
        // not fixed.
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
    // Half a stream ends before its final block does, which zlib reports as -5, a lack of input.
    cut.stored.resize(cut.stored.size() / 2);
    Member corrupt = deflated(data);
    // The low three bits of 0xFF announce a final block of type 3, a type deflate reserves, so
    // zlib answers -3 for bad data at the first byte.
    corrupt.stored = std::string("\xFF\xFF\xFF\xFF", 4);
    Member longer = deflated(data);
    longer.size = 10; // the stream inflates past the declared size
    Member shorter = deflated(data);
    // The stream is sound but yields 23 bytes instead of 1000, so it is the comparison with the
    // declared size that refuses it, not zlib.
    shorter.size = 1000;
    Member wrongCrc = deflated(data);
    wrongCrc.crc ^= 1;
    // Stored data never passes through the inflater, so this shows the CRC is checked for that
    // method as well.
    Member storedWrongCrc{"s.txt", 0, data, edo::zipCrc32(data) ^ 0x100, uint32_t(data.size())};
    Member method12{"b.bz2", 12, "xx", 0, 2};
    Member huge = deflated(data);
    huge.size = 0xFFFFFFF0u; // a 4 GiB claim for a few bytes of stream
    // Two central entries over one member's data.
    const std::string shared = edo::testing::zipBomb(2, 1000, true);
    // A member whose data, by its central entry, run on into the central directory.
    std::string intoCentral =
        archiveOf({Member{"s.txt", 0, data, edo::zipCrc32(data), uint32_t(data.size())}});
    const size_t central = intoCentral.find("PK\x01\x02");
    // Offset 20 in a central entry is the low byte of the compressed size. It changes from 23 to
    // 33, and since the directory starts right after the data, the last 10 bytes claimed belong to
    // it.
    intoCentral[central + 20] = char(data.size() + 10);

    std::string badCentral = archiveOf({deflated(data)});
    badCentral[badCentral.find("PK\x01\x02")] = 'X';
    std::string badLocal = archiveOf({deflated(data)});
    // The end record and the directory are still intact, so the damage is met only when the entry
    // is followed to its local header.
    badLocal[0] = 'X';
    std::string truncated = archiveOf({Member{"t.txt", 0, data, edo::zipCrc32(data), uint32_t(data.size())}});
    // The local header claims its name is longer, pushing the data past the end.
    truncated[26] = char(0xF0);
    // The two bytes give a name length of 0x0FF0 = 4080, while the whole archive has 131 bytes.
    truncated[27] = char(0x0F);

    // The first two cases stand on either side of the smallest end record: 21 bytes are too few
    // for one, 22 are enough but hold no signature.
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
        {archiveOf({huge}), "ZIP: распакованный архив больше 512 МиБ"},
        {shared, "ZIP: данные файла part1.xml пересекаются с другим файлом архива"},
        {intoCentral, "ZIP: файл s.txt заходит в оглавление архива"},
        {badCentral, "ZIP: битое оглавление"},
        {badLocal, "ZIP: битый заголовок a.txt"},
        {truncated, "ZIP: обрезан файл t.txt"},
    };
    for (const auto& [archive, text] : cases) {
        // The stale entry shows that a failed read also clears what the caller's list held before.
        std::vector<edo::ZipEntry> entries{{"stale", "x"}};
        std::string error;
        EXPECT_FALSE(edo::readZip(archive, entries, error)) << text;
        EXPECT_EQ(error, text);
        EXPECT_TRUE(entries.empty()) << text;
        // Read a piece at a time, the same archive fails the same way.
        edo::ZipStreamSink sink{[](const std::string&) { return true; },
                                [](const char*, size_t) { return true; }, [] { return true; }};
        EXPECT_FALSE(edo::streamZip(archive, edo::kZipTotalSizeCap, sink, error)) << text;
        EXPECT_EQ(error, text);
    }
}

// A member larger than one piece comes in pieces that add up to it, the
// members in order, a member not wanted skipped, and a false from the sink
// ends the reading without an error.
TEST(StreamZip, PiecesAddUpToEachMemberAndTheSinkMayStop) {
    const fs::path dir = freshDir("stream");
    fs::create_directories(dir / "in");
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "0104600000000017215" + std::to_string(1000000 + i) + ",Молоко\n";
    // Each line takes 40 bytes, so the text is 8000000 bytes. With pieces of at most 1 MiB it must
    // arrive in at least eight, which the count below relies on.
    ASSERT_GT(text.size(), size_t(4) << 20);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.csv", text}, {"b.bin", randomBytes(3000000, 7)}, {"c.txt", "x"}};
    for (const auto& [name, data] : files)
        std::ofstream(dir / "in" / name, std::ios::binary) << data;
    // The second zip call appends c.txt uncompressed, so both a deflated and a stored member are
    // streamed. Naming the files fixes their order.
    ASSERT_EQ(std::system(("cd " + (dir / "in").string() +
                           " && zip -q -9 ../z.zip a.csv b.bin && zip -q -0 "
                           "../z.zip c.txt")
                              .c_str()),
              0);
    const std::string archive = readFile(dir / "z.zip");

    std::vector<std::pair<std::string, std::string>> read;
    size_t pieces = 0;
    size_t largest = 0;
    edo::ZipStreamSink sink;
    sink.member = [&](const std::string& name) {
        // False here declines only this member and the reading goes on, whereas false from piece
        // or ended stops it altogether.
        if (name == "b.bin")
            return false;
        read.emplace_back(name, "");
        return true;
    };
    sink.piece = [&](const char* data, size_t size) {
        // Pieces carry no name; they belong to the member accepted last, which is why read.back()
        // is the right target.
        read.back().second.append(data, size);
        ++pieces;
        largest = std::max(largest, size);
        return true;
    };
    sink.ended = [] { return true; };
    std::string error;
    ASSERT_TRUE(edo::streamZip(archive, edo::kZipTotalSizeCap, sink, error)) << error;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].first, "a.csv");
    EXPECT_TRUE(read[0].second == text);
    EXPECT_EQ(read[1], (std::pair<std::string, std::string>{"c.txt", "x"}));
    EXPECT_GT(pieces, 4u);
    EXPECT_LE(largest, size_t(1) << 20);

    // Stopped after the first piece: no error, nothing more offered.
    int offered = 0;
    // Always true, so it accepts each member while counting how many were offered.
    sink.member = [&](const std::string&) { return ++offered > 0; };
    sink.piece = [](const char*, size_t) { return false; };
    EXPECT_TRUE(edo::streamZip(archive, edo::kZipTotalSizeCap, sink, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(offered, 1);
    // Stopped at the end of the first member.
    offered = 0;
    sink.piece = [](const char*, size_t) { return true; };
    sink.ended = [] { return false; };
    EXPECT_TRUE(edo::streamZip(archive, edo::kZipTotalSizeCap, sink, error));
    EXPECT_EQ(offered, 1);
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
    // The record begins 22 + 65536 = 65558 bytes before the end, one more than the 22 + 65535 that
    // the longest comment allows.
    EXPECT_FALSE(edo::readZip(far, entries, error));
    EXPECT_EQ(error, "не ZIP: нет оглавления");
    // Zero entries: success with an empty list.
    EXPECT_TRUE(edo::readZip(archiveOf({}), entries, error));
    EXPECT_TRUE(entries.empty());
}

TEST(ReadZip, SkipsFoldersAndKeepsOrder) {
    std::vector<edo::ZipEntry> entries;
    std::string error;
    // In sorted order 2.txt would come before dir/1.txt, so the checks below tell archive order
    // from sorting.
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
    // With no declared size to compare against, only the missing end of the stream shows that data
    // was lost.
    EXPECT_FALSE(edo::inflateRaw(packed.substr(0, packed.size() - 4), 0, out, error));
    EXPECT_EQ(error, "zlib: поток deflate повреждён (-5)");
    // Empty input is an unfinished stream, not an empty result: even nothing deflates to a couple
    // of bytes.
    EXPECT_FALSE(edo::inflateRaw("", 0, out, error));
    EXPECT_EQ(error, "zlib: поток deflate повреждён (-5)");
}

// The archive the issue met: 40 members of 256 MiB over one 260 KB stream,
// and the same 40 members each with its own stream. Read in a child whose
// address space is 2 GiB, both are refused before anything is inflated.
TEST(ReadZip, ArchiveBombsAreRefusedUnderAnAddressLimit) {
    using namespace edo::testing;
    const std::string overlapping = zipBomb(kBombMembers, kBombMemberSize, true);
    const std::string separate = zipBomb(kBombMembers, kBombMemberSize, false);
    EXPECT_LT(overlapping.size(), 300000u);
    // Pointers avoid copying the second archive, which holds 40 streams of about 260 KB.
    const std::vector<std::pair<const std::string*, std::string>> cases = {
        {&overlapping, "ZIP: данные файла part1.xml пересекаются с другим файлом архива"},
        {&separate, "ZIP: распакованный архив больше 512 МиБ"},
    };
    for (const auto& [archive, text] : cases) {
        // 1 means the archive was accepted and 2 that the text was another one. Results of 98 and
        // above come from the runner: an escaped exception, a limit that could not be set or a
        // signal.
        const int result = runWithAddressLimit(kBombAddressLimit, [&] {
            std::vector<edo::ZipEntry> entries;
            std::string error;
            if (edo::readZip(*archive, entries, error))
                return 1;
            return error == text ? 0 : 2;
        });
        EXPECT_EQ(result, 0) << text;
    }
}

// An archive within the cap that still does not fit into the memory left is
// a failure with a text, not an exception that ends the program.
TEST(ReadZip, MemoryThatRunsOutIsAFailureNotAnException) {
    using namespace edo::testing;
    // Below the 512 MiB cap, so the size check lets it through and the allocation is what fails.
    const uint64_t size = uint64_t(300) << 20;
    const std::string archive = zipBomb(1, size, false);
    long pages = 0;
    // The first number in statm is the process's total address space in pages, the same measure
    // the limit applies to.
    std::ifstream("/proc/self/statm") >> pages;
    const uint64_t inUse = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
    // The limit covers what is already mapped, so it is set relative to that: 64 MiB of headroom
    // is too little for 300 MiB of output however large the test program is.
    const int result = runWithAddressLimit(inUse + (uint64_t(64) << 20), [&] {
        std::vector<edo::ZipEntry> entries;
        std::string error;
        if (edo::readZip(archive, entries, error))
            return 1;
        if (error != "ZIP: не хватает памяти для распаковки")
            return 2;
        std::string out;
        // The compressed stream is only some 300 KB and fits into the headroom, so it is the
        // output that runs out of memory. The codes 3 and 4 keep this call's failures apart from
        // those of readZip.
        if (edo::inflateRaw(deflatedZeros(size), size, out, error))
            return 3;
        return error == "zlib: не хватает памяти для распаковки" ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
}

// Archives of other writers, written to a file and streamed (sizes in a data
// descriptor after each member's data), read whole.
TEST(ReadZip, ReadsArchivesOfOtherWriters) {
    const fs::path dir = freshDir("writers");
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "Строка " + std::to_string(i) + " накладной\n";
    const std::string random = randomBytes(40000, 4);
    std::ofstream(dir / "text.txt", std::ios::binary) << text;
    std::ofstream(dir / "random.bin", std::ios::binary) << random;
    const std::string python = "python3 -c \"import sys,zipfile; "
                               "z=zipfile.ZipFile(sys.argv[1] if sys.argv[1]!='-' else sys.stdout.buffer,'w',"
                               "zipfile.ZIP_DEFLATED,compresslevel=9); "
                               "[z.write(n) for n in ('text.txt','random.bin')]; z.close()\" ";
    // Piping through cat matters: the shell redirects into a regular file, where a writer could
    // seek back and fill in the sizes. A pipe cannot be rewound, so the sizes have to follow the
    // data, and the reader needs the central directory to learn them.
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"zip -9 to a file", "zip -q -9 zip9.zip text.txt random.bin && cat zip9.zip"},
        {"zip -9 streamed", "zip -q -9 - text.txt random.bin | cat"},
        {"python zipfile to a file", python + "py.zip && cat py.zip"},
        {"python zipfile streamed", python + "- | cat"},
    };
    for (const auto& [writer, command] : writers) {
        const fs::path out = dir / "out.zip";
        ASSERT_EQ(std::system(("cd " + dir.string() + " && (" + command + ") > " + out.string()).c_str()), 0)
            << writer;
        const std::string archive = readFile(out);
        std::vector<edo::ZipEntry> entries;
        std::string error;
        ASSERT_TRUE(edo::readZip(archive, entries, error)) << writer << ": " << error;
        ASSERT_EQ(entries.size(), 2u) << writer;
        EXPECT_EQ(entries[0].name, "text.txt") << writer;
        EXPECT_EQ(entries[0].data, text) << writer;
        EXPECT_EQ(entries[1].name, "random.bin") << writer;
        EXPECT_EQ(entries[1].data, random) << writer;
    }
}
