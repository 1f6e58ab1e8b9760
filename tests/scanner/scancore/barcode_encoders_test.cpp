// The encoders' grids are read back by Debian's zbarimg (EAN-13, Code 128)
// and dmtxread (DataMatrix), as a scanner would read them from the screen;
// dmtxwrite's codeword listing is the reference for ASCII encodation and
// Reed-Solomon.
#include "scanner/scancore/barcode_encoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "scancore_test_support.h"

using namespace scancore;
using namespace scancore::testing;

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, with a random number in its name so that parallel runs do not
// share images. It goes with all its files when the object does.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("scancore-codes-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Standard output of a command line whose arguments are paths this test made.
std::string run(const std::string& command) {
    std::string out;
    // Errors of the tool are dropped and its exit status is not looked at. A missing program
    // therefore gives an empty string, which fails the comparison in the caller instead of
    // stopping here.
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        // Appends by count, not as a C string, so zero bytes in the output survive.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

// The grid as a grey image: 4 pixels per module, linear codes 40 modules
// high, quiet zones of 10 modules (linear) or 4 (matrix) on every side.
void writePgm(const BarcodeMatrix& m, const fs::path& path) {
    const int scale = 4;
    // A height of 1 marks a linear code. EAN-13 with 95 modules becomes (95 + 20) × 4 = 460 pixels
    // wide and (40 + 20) × 4 = 240 high; a 22 × 22 matrix becomes (22 + 8) × 4 = 120 on each side.
    const int quiet = m.height == 1 ? 10 : 4;
    const int rows = m.height == 1 ? 40 : m.height;
    const int w = (m.width + 2 * quiet) * scale;
    const int h = (rows + 2 * quiet) * scale;
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The division comes before the subtraction, so it never rounds a negative number.
            // With a quiet zone of 4, pixels 0 to 15 give modules -4 to -1 and pixel 16 gives
            // module 0.
            const int mx = x / scale - quiet;
            const int my = y / scale - quiet;
            const bool inside = mx >= 0 && mx < m.width && my >= 0 && my < rows;
            // `inside` is tested first and keeps the index within the grid. A linear code has one
            // row of modules, repeated for all 40 rows of the image.
            const bool dark = inside && m.modules[size_t((m.height == 1 ? 0 : my) * m.width + mx)];
            out.put(dark ? char(0) : char(255));
        }
    }
}

// Picks the encoder by the name of the symbology; any name but the two tested ends up as
// DataMatrix.
BarcodeMatrix encode(const WizardTestCode& code) {
    if (code.symbology == "ean13")
        return encodeEan13(code.payload);
    if (code.symbology == "code128")
        return encodeCode128(code.payload, code.gs1);
    return encodeDataMatrix(code.payload, code.gs1);
}

// Row by row as '0' and '1', so in a linear code the position in the string is the module's
// number.
std::string bits(const BarcodeMatrix& m) {
    std::string out;
    for (uint8_t b : m.modules)
        out += b ? '1' : '0';
    return out;
}

// Codeword polynomial evaluated at α^j, data first as the highest power.
uint8_t syndrome(const std::vector<uint8_t>& codewords, int j) {
    // Horner's scheme in the Galois field, where addition is XOR: each step multiplies the sum by
    // α^j and adds the next codeword. For valid Reed-Solomon data the result is 0 at every root of
    // the generator.
    uint8_t s = 0;
    for (uint8_t c : codewords)
        s = uint8_t(gfMultiply(s, gfPower(j)) ^ c);
    return s;
}

// The whole chain from payload to final codewords, as the encoder needs it: ASCII encodation,
// smallest size, padding, error correction. Empty when no size holds the data.
std::vector<uint8_t> codewordsOf(std::string_view payload, bool gs1, const DataMatrixSize** size = nullptr) {
    std::vector<uint8_t> cw = dataMatrixAscii(payload, gs1);
    const DataMatrixSize* s = dataMatrixSizeFor(cw.size());
    // Set before the early return, so the caller gets a null size for data that is too long.
    if (size)
        *size = s;
    if (!s)
        return {};
    // Padding must come first, because the error correction covers the pad codewords too.
    dataMatrixPad(cw, size_t(s->dataCodewords));
    const std::vector<uint8_t> ecc = dataMatrixEcc(cw, size_t(s->eccCodewords));
    cw.insert(cw.end(), ecc.begin(), ecc.end());
    return cw;
}

} // namespace

// The rows follow the order of testCode(0) to testCode(4). The Code 128 row shows how the numbers
// hang together: 18 values × 11 modules, plus 2 because the stop is 13 wide, make 200. The 0 in
// the EAN-13 row is not compared with anything.
TEST(Encoders, TestCodeSizes) {
    const struct {
        int width, height;
        size_t codewords; // data codewords before padding, or Code 128 values
    } expected[] = {{95, 1, 0}, {200, 1, 18}, {22, 22, 29}, {36, 36, 66}, {32, 32, 47}};
    for (size_t i = 0; i < 5; ++i) {
        const WizardTestCode& code = testCode(int(i));
        const BarcodeMatrix m = encode(code);
        EXPECT_EQ(m.width, expected[i].width) << code.id;
        EXPECT_EQ(m.height, expected[i].height) << code.id;
        EXPECT_EQ(m.modules.size(), size_t(m.width * m.height)) << code.id;
        if (code.symbology == "code128")
            EXPECT_EQ(code128Values(code.payload, true).size(), expected[i].codewords);
        if (code.symbology == "datamatrix")
            EXPECT_EQ(dataMatrixAscii(code.payload, true).size(), expected[i].codewords) << code.id;
    }
    // Start C (105), FNC1 (102), digit pairs, a second FNC1 where the payload has its GS, more
    // pairs, then check and stop. The weighted sum is 3539, and 3539 mod 103 = 37.
    EXPECT_EQ(code128Values(testCode(1).payload, true),
              (std::vector<int>{105, 102, 1, 4, 60, 70, 97, 29, 11, 11, 102, 31, 3, 0, 1, 23, 37, 106}));
}

// Covers the choice of code set: 104 starts in set B, 105 in set C, 99 changes to C and 100 to B.
// Set B gives the character minus 32 ('1' is 49 - 32 = 17), set C one value for two digits. After
// letters, six digits are worth the change to C and five are not. GS becomes FNC1 (102), and the
// gs1 flag puts one more right after the start.
TEST(Encoders, Code128Values) {
    const struct {
        std::string payload;
        bool gs1;
        std::vector<int> values; // without check and stop
    } cases[] = {
        {"123", false, {104, 17, 18, 19}},
        {"1234", false, {105, 12, 34}},
        {"12345", false, {105, 12, 34, 100, 21}},
        {"AB123456", false, {104, 33, 34, 99, 12, 34, 56}},
        {"AB12345", false, {104, 33, 34, 17, 18, 19, 20, 21}},
        {"A" + GS + "B", false, {104, 33, 102, 34}},
        {"12" + GS + "34", true, {104, 102, 17, 18, 102, 19, 20}},
        {" ~", false, {104, 0, 94}},
    };
    for (const auto& c : cases) {
        const std::vector<int> values = code128Values(c.payload, c.gs1);
        ASSERT_GE(values.size(), 2u) << shown(c.payload);
        // The last two values, check and stop, are cut off here and tested separately below.
        EXPECT_EQ(std::vector<int>(values.begin(), values.end() - 2), c.values) << shown(c.payload);
        // The check value, recomputed: start plus the weighted sum of the rest, modulo 103.
        int check = c.values[0];
        // The start counts with weight 1 like the first value after it. For "123" the sum is 104 +
        // 17 + 2 × 18 + 3 × 19 = 214, which leaves 8.
        for (size_t i = 1; i < c.values.size(); ++i)
            check += int(i) * c.values[i];
        EXPECT_EQ(values[values.size() - 2], check % 103) << shown(c.payload);
        EXPECT_EQ(values.back(), 106);
        EXPECT_EQ(encodeCode128(c.payload, c.gs1).width, int(values.size()) * 11 + 2);
    }
    // A tab, DEL, a Cyrillic letter and an empty payload cannot be encoded. Failure shows as an
    // empty result in both functions, without an exception.
    for (const std::string bad :
         {std::string("A\tB"), std::string("\x7F"), std::string("Ж"), std::string()}) {
        EXPECT_TRUE(code128Values(bad, false).empty()) << shown(bad);
        EXPECT_TRUE(encodeCode128(bad, false).empty()) << shown(bad);
    }
    // Every symbol is 11 modules with three bars, the stop 13 with four; bars and spaces alternate.
    const BarcodeMatrix m = encodeCode128("Hello 123456", false);
    EXPECT_EQ(m.modules.front(), 1);
    // The last 13 modules are the stop pattern, which ends in a bar.
    EXPECT_EQ(bits(m).substr(bits(m).size() - 13), "1100011101011");
}

// Twelve digits get their check digit computed: 4 + 3 × 6 = 22, so 8 is missing to 30. The
// optional second argument receives the digits that were really drawn.
TEST(Encoders, Ean13) {
    std::string digits;
    const BarcodeMatrix twelve = encodeEan13("460000000000", &digits);
    EXPECT_EQ(digits, "4600000000008");
    EXPECT_EQ(bits(twelve), bits(encodeEan13("4600000000008")));
    EXPECT_EQ(twelve.width, 95);
    EXPECT_EQ(bits(twelve).substr(0, 3), "101");
    // The middle guard begins after the 3 modules of the start guard and six digits of 7 modules:
    // 3 + 42 = 45.
    EXPECT_EQ(bits(twelve).substr(45, 5), "01010");
    // Thirteen digits are drawn as given and the check digit is not corrected, so a test code with
    // a wrong digit is possible.
    EXPECT_EQ(bits(encodeEan13("4600000000009", &digits)), bits(encodeEan13("4600000000009")));
    EXPECT_EQ(digits, "4600000000009"); // drawn with the wrong digit
    EXPECT_NE(bits(encodeEan13("4600000000009")), bits(twelve));
    EXPECT_TRUE(encodeEan13("12345").empty());
    EXPECT_TRUE(encodeEan13("46000000000081").empty());
    EXPECT_TRUE(encodeEan13("").empty());
    // Hyphen, space and dot are skipped; the 13 digits left count as if typed without them.
    EXPECT_EQ(bits(encodeEan13("46-00000 00000.8", &digits)), bits(twelve));
    EXPECT_EQ(digits, "4600000000008");
}

TEST(Encoders, DataMatrixCodewords) {
    // A digit pair is one codeword, 130 plus its value: 130 + 12 = 142.
    EXPECT_EQ(dataMatrixAscii("12", false), std::vector<uint8_t>{142});
    // A lone digit or letter is its character code plus 1: '1' gives 50 and 'A' gives 66.
    EXPECT_EQ(dataMatrixAscii("1A", false), (std::vector<uint8_t>{50, 66}));
    // FNC1 is 232. The flag puts one in front, and the GS in the payload gives the second.
    EXPECT_EQ(dataMatrixAscii("A" + GS + "12", true), (std::vector<uint8_t>{232, 66, 232, 142}));
    // A byte above 127 takes two codewords: the upper shift 235, then the byte minus 127.
    EXPECT_EQ(dataMatrixAscii("\xD0\x96", false), (std::vector<uint8_t>{235, 0xD0 - 127, 235, 0x96 - 127}));

    const BarcodeMatrix two = encodeDataMatrix("12", false);
    EXPECT_EQ(two.width, 10);
    std::vector<uint8_t> padded{142};
    dataMatrixPad(padded, 3);
    EXPECT_EQ(padded, (std::vector<uint8_t>{142, 129, 70})); // 129, then 129 + (149 × 3 mod 253) + 1 - 254

    // 174 codewords fit 48 × 48; 175 do not.
    EXPECT_EQ(encodeDataMatrix(std::string(348, '7'), false).width, 48);
    EXPECT_TRUE(encodeDataMatrix(std::string(348, '7') + "A", false).empty());
    EXPECT_TRUE(encodeDataMatrix(std::string(87, '\xC0'), false).width == 48);
    EXPECT_TRUE(encodeDataMatrix(std::string(88, '\xC0'), false).empty()); // two codewords each
    EXPECT_TRUE(encodeDataMatrix("", true).empty());

    // Every size: the smallest square that holds the data, all syndromes zero.
    std::mt19937 rng(7);
    // The seed is fixed, so a failure comes back with the same payloads. Letters never pair up as
    // digits do, so n characters are exactly n codewords.
    for (size_t n = 1; n <= 174; ++n) {
        std::string payload;
        for (size_t i = 0; i < n; ++i)
            payload += char('A' + rng() % 26);
        const DataMatrixSize* size = nullptr;
        const std::vector<uint8_t> cw = codewordsOf(payload, false, &size);
        ASSERT_NE(size, nullptr);
        EXPECT_GE(size_t(size->dataCodewords), n);
        // The smallest size has no predecessor, hence the guard. Stepping back by pointer relies
        // on the sizes lying in one array in ascending order.
        if (size != dataMatrixSizeFor(1))
            EXPECT_LT(size_t((size - 1)->dataCodewords), n);
        EXPECT_EQ(cw.size(), size_t(size->dataCodewords + size->eccCodewords));
        // The roots run from α^1 to α^n for n error-correction codewords.
        for (int j = 1; j <= size->eccCodewords; ++j)
            ASSERT_EQ(syndrome(cw, j), 0) << n << " codewords, root " << j;
        EXPECT_EQ(encodeDataMatrix(payload, false).width, size->size);
    }
}

// Each data region has a border of its own: solid at the left and bottom, alternating at the top
// and right. The test walks the outer edges of the three DataMatrix test codes.
TEST(Encoders, DataMatrixFinderPattern) {
    for (int step : {2, 3, 4}) {
        const BarcodeMatrix m = encode(testCode(step));
        const DataMatrixSize* size = dataMatrixSizeFor(dataMatrixAscii(testCode(step).payload, true).size());
        // The region with its border on both sides. A 36 × 36 symbol has 2 × 2 regions of 16 + 2 =
        // 18 modules, so the clock pattern starts anew at module 18.
        const int region = size->regionSize + 2;
        for (int i = 0; i < m.width; ++i) {
            const int inRegion = i % region;
            EXPECT_EQ(m.modules[size_t((m.height - 1) * m.width + i)], 1) << "bottom edge " << i;
            EXPECT_EQ(m.modules[size_t(i * m.width)], 1) << "left edge " << i;
            EXPECT_EQ(m.modules[size_t(i)], inRegion % 2 == 0 ? 1 : 0) << "top clock " << i;
            EXPECT_EQ(m.modules[size_t(i * m.width + m.width - 1)], inRegion % 2 == 1 ? 1 : 0)
                << "right clock " << i;
        }
    }
}

// dmtxwrite in ASCII encodation lists the same data and error-correction codewords.
TEST(Encoders, DataMatrixCodewordsEqualDmtxwrite) {
    TempDir dir;
    std::mt19937 rng(11);
    std::vector<std::string> payloads = {"0104607097291111",   "A",     "Hello, World 12345", "1234",
                                         std::string(50, '5'), "Код 46"};
    // Random printable ASCII, 0x20 to 0x7E. At most 170 codewords come out, which stays below the
    // limit of 174.
    for (size_t n : {30, 60, 100, 140, 170}) {
        std::string p;
        for (size_t i = 0; i < n; ++i)
            p += char(0x20 + rng() % 95);
        payloads.push_back(p);
    }
    for (const std::string& payload : payloads) {
        const fs::path in = dir.file("payload.txt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // dmtxwrite reads it.
        std::ofstream(in, std::ios::binary) << payload;
        const std::string listing = run("dmtxwrite -e a -c < " + in.string());
        ASSERT_FALSE(listing.empty()) << "dmtxwrite did not run";
        std::ostringstream ours;
        const DataMatrixSize* size = nullptr;
        const std::vector<uint8_t> cw = codewordsOf(payload, false, &size);
        for (size_t i = 0; i < cw.size(); ++i) {
            char line[16];
            // One line per codeword, such as "d:131" for data and "e:141" for error correction.
            // Pad codewords count as data. `size` is read only when there are codewords, and then
            // it is not null.
            std::snprintf(line, sizeof line, "%c:%03d\n", i < size_t(size->dataCodewords) ? 'd' : 'e', cw[i]);
            ours << line;
        }
        EXPECT_EQ(ours.str(), listing) << shown(payload);
    }
    // The codewords the task names: 8 data and 10 error-correction codewords, 14 × 14.
    const std::vector<uint8_t> gtin = codewordsOf("0104607097291111", false);
    // The eight pairs 01 04 60 70 97 29 11 11, each plus 130, are the data; the other ten are
    // error correction.
    EXPECT_EQ(gtin, (std::vector<uint8_t>{131, 134, 190, 200, 227, 159, 141, 141, 101, 11, 137, 172, 212, 70,
                                          0, 88, 75, 242}));
}

// Each test code, drawn with quiet zones, reads back as its payload. zbarimg
// leaves out the leading FNC1 of GS1-128 (and marks the symbol "GS1") and
// gives every further FNC1 as GS; dmtxread in GS1 mode gives every FNC1, the
// leading one included, as the character it is told (GS here).
TEST(Encoders, TestCodesReadBackWithDecoders) {
    TempDir dir;
    for (const WizardTestCode& code : wizardTestCodes()) {
        SCOPED_TRACE(code.id);
        const fs::path image = dir.file(code.id + ".pgm");
        writePgm(encode(code), image);
        if (code.symbology == "datamatrix") {
            // 29 is the code of GS, so each FNC1 shows up in the output, also the one the encoder
            // put in front.
            EXPECT_EQ(run("dmtxread -G 29 -N 1 " + image.string()), GS + code.payload);
            EXPECT_EQ(run("dmtxread -N 1 " + image.string()), withoutGs(code.payload)); // FNC1 dropped
        } else {
            // zbarimg ends its output with a line feed, dmtxread with -N 1 does not.
            EXPECT_EQ(run("zbarimg --nodbus -q --raw " + image.string()), code.payload + "\n");
            const std::string xml = run("zbarimg --nodbus --xml " + image.string());
            EXPECT_NE(xml.find(code.symbology == "ean13" ? "type='EAN-13'" : "type='CODE-128'"),
                      std::string::npos);
            // Compared in both directions: a plain code must not carry the GS1 mark either.
            EXPECT_EQ(xml.find("modifiers='GS1'") != std::string::npos, code.gs1) << xml;
        }
    }
    // Codes outside the wizard's five.
    const std::string highBytes = std::string("\xC0\xFF") + "A";
    // Cases the five test codes miss: changes of code set in both directions, a computed check
    // digit, the smallest and the largest matrix, and bytes above 127. The 48 × 48 payload needs
    // 150 codewords for its 300 digits and 11 for the text, 161 together.
    const struct {
        std::string name;
        BarcodeMatrix matrix;
        std::string command, expected;
    } more[] = {
        {"code128 plain mixed sets", encodeCode128("AB123456x7", false), "zbarimg --nodbus -q --raw",
         "AB123456x7\n"},
        {"code128 odd digits", encodeCode128("12345", false), "zbarimg --nodbus -q --raw", "12345\n"},
        {"ean13 from twelve digits", encodeEan13("978020137962"), "zbarimg --nodbus -q --raw",
         "9780201379624\n"},
        {"datamatrix 10x10", encodeDataMatrix("12", false), "dmtxread -N 1", "12"},
        {"datamatrix 48x48", encodeDataMatrix(std::string(300, '3') + "Hello, 48x48!", false),
         "dmtxread -N 1", std::string(300, '3') + "Hello, 48x48!"},
        {"datamatrix upper shift", encodeDataMatrix(highBytes, false), "dmtxread -N 1", highBytes},
    };
    for (const auto& c : more) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir.file("more.pgm");
        writePgm(c.matrix, image);
        // The image is overwritten for each row; writePgm has closed it by the time the decoder
        // starts.
        EXPECT_EQ(run(c.command + " " + image.string()), c.expected);
    }
}
