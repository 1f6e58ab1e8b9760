// Reading seller titles: the fixtures under formats/seller, the published
// samples, every failure row, and the small XML lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"
#include "edo/formats/upd_reader_internal.h"

namespace {

std::string readUpdFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The test environment names the folders; without it they are found from
// this file's place in the source tree.
std::filesystem::path sourceRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

std::string fixtureText(const std::string& name) {
    const char* root = std::getenv("EDO_FIXTURES");
    const std::filesystem::path base =
        root ? std::filesystem::path(root) : sourceRoot() / "tests" / "fixtures";
    return readUpdFile(base / "formats" / "seller" / name);
}

// The published titles and schemas kept with the fixtures.
std::filesystem::path updSamplePath(const std::string& name) {
    const char* root = std::getenv("EDO_FIXTURES");
    const std::filesystem::path base =
        root ? std::filesystem::path(root) : sourceRoot() / "tests" / "fixtures";
    return base / "samples" / name;
}

// The fixtures are kept in UTF-8 and turned into the windows-1251 bytes that
// their declaration names here.
std::vector<uint8_t> cp1251Fixture(const std::string& name) {
    return edo::toBytes(edo::utf8ToCp1251(fixtureText(name)));
}

std::vector<uint8_t> updBytesOf(const std::string& text) {
    return edo::toBytes(text);
}

struct Parsed {
    bool ok = false;
    edo::UpdDocument doc;
    edo::OpStatus status;
};

Parsed parse(const std::vector<uint8_t>& bytes) {
    Parsed result;
    result.status.code = 99; // must be reset by the reader
    result.ok = edo::parseUpd(bytes, result.doc, result.status);
    return result;
}

edo::MarkCode code(const std::string& gtin, const std::string& serial) {
    return edo::MarkCode{gtin, serial};
}

TEST(UpdReader, Title503InWindows1251ReadsEveryField) {
    const std::vector<uint8_t> bytes = cp1251Fixture("upd_503.xml");
    const Parsed r = parse(bytes);
    ASSERT_TRUE(r.ok) << r.status.message << " " << r.status.detail;
    EXPECT_EQ(r.status.code, 0);
    EXPECT_TRUE(r.status.message.empty());
    const edo::UpdDocument& d = r.doc;
    EXPECT_EQ(d.rawXml, bytes);
    EXPECT_EQ(d.encoding, "windows-1251");
    EXPECT_EQ(d.formatVersion, "5.03");
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.number, "УТ-125");
    EXPECT_EQ(d.date, edo::parseDate("15.03.2024"));
    EXPECT_EQ(d.currency, "643");

    EXPECT_EQ(d.seller.inn, "7701234567");
    EXPECT_EQ(d.seller.kpp, "770101001");
    EXPECT_EQ(d.seller.name, "ООО \"Ромашка\"");
    EXPECT_EQ(d.seller.address, "101000, г. Москва, г. Москва, ул. Мясницкая, д. 10, корп. 2, 5");
    EXPECT_EQ(d.seller.bankAccount, "40702810900000000001");
    EXPECT_EQ(d.seller.bankName, "ПАО Банк");
    EXPECT_EQ(d.seller.bik, "044525225");
    EXPECT_EQ(d.seller.corrAccount, "30101810400000000225");
    EXPECT_EQ(d.seller.ogrn, "");

    EXPECT_EQ(d.buyer.inn, "500100732259");
    EXPECT_EQ(d.buyer.kpp, "");
    EXPECT_EQ(d.buyer.name, "Иванов Пётр "); // no patronymic: one trailing blank
    EXPECT_EQ(d.buyer.ogrn, "304500116000157");
    EXPECT_EQ(d.buyer.address, "Химки, ул. Победы, 3");
    EXPECT_EQ(d.buyer.bankName, "АО Другой банк");

    EXPECT_EQ(d.shipper.inn, "");
    EXPECT_EQ(d.shipper.name, "");
    EXPECT_EQ(d.consignee.name, "Иванов Пётр Сергеевич");
    EXPECT_EQ(d.consignee.address, "Московская обл., г. Химки, ул. Победы, д. 3");

    EXPECT_EQ(d.basis, "Договор поставки № 17/2024 от 10.01.2024");
    EXPECT_EQ(d.signerPosition, "Генеральный директор");
    EXPECT_EQ(d.signerName, "Петров Иван Николаевич");

    ASSERT_EQ(d.lines.size(), 2u);
    const edo::UpdLine& shoes = d.lines[0];
    EXPECT_EQ(shoes.lineNo, 1);
    EXPECT_EQ(shoes.name, "Кроссовки беговые");
    EXPECT_EQ(shoes.article, "RUN-42");
    EXPECT_EQ(shoes.gtin, "04601234567893");
    EXPECT_EQ(shoes.okei, "796");
    EXPECT_EQ(shoes.unitName, "шт");
    EXPECT_EQ(shoes.quantity, 3000);
    EXPECT_EQ(shoes.price, 250000);
    EXPECT_EQ(shoes.sumWithoutVat, 750000);
    EXPECT_EQ(shoes.vatRate, "20%");
    EXPECT_EQ(shoes.vatSum, 150000);
    EXPECT_EQ(shoes.sumWithVat, 900000);
    // Two blocks on one line: the first under a transport package (an
    // attribute), the second with a package code; the second code has lost
    // its group separators and is cut after its 13-character serial.
    EXPECT_EQ(shoes.codes, (std::vector<edo::MarkCode>{code("04601234567893", "5Abc123456780"),
                                                       code("04601234567893", "5Abc123456781")}));
    EXPECT_EQ(shoes.rawCodes,
              (std::vector<std::string>{"0104601234567893215Abc123456780",
                                        "0104601234567893215Abc12345678191EE0692dGVzdEtleQ=="}));
    EXPECT_EQ(shoes.packages,
              (std::vector<std::string>{"046012345678900012", "010460123456789321BOX0000001"}));
    EXPECT_FALSE(shoes.noCodes);

    const edo::UpdLine& socks = d.lines[1];
    EXPECT_EQ(socks.lineNo, 2);
    EXPECT_EQ(socks.quantity, 10500);
    EXPECT_EQ(socks.article, "4600000000008");
    EXPECT_EQ(socks.gtin, "04600000000008"); // a valid GS1 goods code, padded
    EXPECT_EQ(socks.vatRate, "10%");
    EXPECT_EQ(socks.vatSum, 10500);
    EXPECT_TRUE(socks.codes.empty());
    EXPECT_FALSE(socks.noCodes);

    EXPECT_EQ(d.totalWithoutVat, 855000);
    EXPECT_EQ(d.totalWithVat, 1015500);
    EXPECT_EQ(d.totalVat, 160500);
    EXPECT_EQ(d.markedLineCount(), 1);
    EXPECT_EQ(d.linesTotalWithVat(), 1015500);
}

TEST(UpdReader, Title503PassesTheOfficialSchema) {
    const std::filesystem::path schema = updSamplePath("xsd/ON_NSCHFDOPPR_1_997_01_05_03_05.xsd");
    if (!std::filesystem::exists(schema))
        GTEST_SKIP() << "schema not found: " << schema;
    const std::vector<uint8_t> bytes = cp1251Fixture("upd_503.xml");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("upd-reader-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "upd_503_cp1251.xml";
    const std::filesystem::path log = dir / "xmllint.log";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string command = "xmllint --noout --schema '" + schema.string() + "' '" + file.string() +
                                "' > '" + log.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readUpdFile(log);
    std::filesystem::remove_all(dir);
}

TEST(UpdReader, Title501WithEntrepreneurSellerAndCapitalisedEncoding) {
    const std::vector<uint8_t> bytes = cp1251Fixture("upd_501.xml");
    const Parsed r = parse(bytes);
    ASSERT_TRUE(r.ok) << r.status.message;
    const edo::UpdDocument& d = r.doc;
    EXPECT_EQ(d.encoding, "windows-1251");
    EXPECT_EQ(d.formatVersion, "5.01");
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.number, "45");
    EXPECT_EQ(d.date, edo::parseDate("26.04.2021"));
    EXPECT_EQ(d.seller.inn, "860400381223");
    EXPECT_EQ(d.seller.name, "Сидоров Олег ");
    EXPECT_EQ(d.seller.ogrn, "304860436200012");
    EXPECT_EQ(d.seller.address,
              "628400, 86, г. Сургут, ул. Ленина, д. 1"); // district equal to the city dropped
    EXPECT_EQ(d.seller.edoId, "");
    EXPECT_EQ(d.buyer.name, "ООО \"Лавка\"");
    EXPECT_EQ(d.buyer.kpp, "771401001");
    EXPECT_EQ(d.buyer.address, "77");
    EXPECT_EQ(d.basis, "Договор № 5 от 01.02.2021");
    EXPECT_EQ(d.signerPosition, "Индивидуальный предприниматель");
    EXPECT_EQ(d.signerName, "Сидоров Петрович");

    ASSERT_EQ(d.lines.size(), 3u);
    EXPECT_EQ(d.lines[0].lineNo, 1); // no НомСтр
    EXPECT_EQ(d.lines[0].sellerLineNo, 1);
    EXPECT_EQ(d.lines[0].gtin, "04607001234562");
    EXPECT_EQ(d.lines[0].article, "M-32");
    EXPECT_EQ(d.lines[0].name, "Молоко 3,2%");
    EXPECT_EQ(d.lines[1].lineNo, 2); // negative НомСтр, kept as the seller's
    EXPECT_LT(d.lines[1].sellerLineNo, 0);
    EXPECT_EQ(d.lines[1].rawCodes, (std::vector<std::string>{"не код", "ещё не код"}));
    EXPECT_TRUE(d.lines[1].codes.empty());
    EXPECT_FALSE(d.lines[1].noCodes);
    EXPECT_TRUE(d.lines[2].noCodes);
    EXPECT_EQ(d.lines[2].vatSum, 0);
    EXPECT_EQ(d.markedLineCount(), 1); // only the line with an empty block
    EXPECT_EQ(d.totalWithoutVat, 0);   // no ВсегоОпл
    EXPECT_EQ(d.totalVat, 0);
    EXPECT_EQ(d.totalWithVat, 90600);
}

TEST(UpdReader, CorrectionAndCorrectedTitles) {
    const Parsed correction = parse(cp1251Fixture("upd_corrective.xml"));
    ASSERT_TRUE(correction.ok) << correction.status.message;
    EXPECT_EQ(correction.doc.kind, 2);
    EXPECT_EQ(edo::documentKindName(correction.doc.kind), "УКД (корректировочный)");
    EXPECT_EQ(correction.doc.number, "К-7");
    ASSERT_EQ(correction.doc.lines.size(), 1u);
    EXPECT_EQ(correction.doc.lines[0].quantity, -1000);
    EXPECT_EQ(correction.doc.totalWithVat, -300000);

    // A 5.03 corrected title names its correction in ИспрДок.
    const Parsed corrected = parse(updBytesOf(
        "<Файл ВерсФорм=\"5.03\"><Документ Функция=\"СЧФДОП\"><СвСчФакт НомерДок=\"1\" "
        "ДатаДок=\"01.01.2024\">"
        "<ИспрДок НомИспр=\"1\" ДатаИспр=\"02.01.2024\"/></СвСчФакт><ТаблСчФакт><СведТов НомСтр=\"1\"/>"
        "</ТаблСчФакт></Документ></Файл>"));
    ASSERT_TRUE(corrected.ok);
    EXPECT_EQ(corrected.doc.kind, 1);
    EXPECT_EQ(edo::documentKindName(corrected.doc.kind), "УПДи (исправленный)");
}

TEST(UpdReader, Utf8WithoutDeclaration) {
    const std::vector<uint8_t> bytes = updBytesOf(fixtureText("upd_utf8_nodecl.xml"));
    const Parsed r = parse(bytes);
    ASSERT_TRUE(r.ok) << r.status.message;
    EXPECT_EQ(r.doc.encoding, "utf-8");
    EXPECT_EQ(r.doc.rawXml, bytes);
    EXPECT_EQ(r.doc.seller.name, "ООО «Ёлка»");
    ASSERT_EQ(r.doc.lines.size(), 1u);
    EXPECT_EQ(r.doc.lines[0].name, "Ёлочная игрушка");
    EXPECT_EQ(r.doc.totalWithVat, 9990); // no ВсегоОпл: the sum of the lines
    EXPECT_EQ(r.doc.date, edo::parseDate("01.12.2024"));
}

// Every field of a record as one text, to compare two readings whole.
std::string describe(const edo::UpdDocument& d) {
    std::ostringstream out;
    const auto party = [&](const edo::PartyInfo& p) {
        out << p.inn << '|' << p.kpp << '|' << p.name << '|' << p.edoId << '|' << p.address << '|' << p.ogrn
            << '|' << p.bankAccount << '|' << p.bankName << '|' << p.bik << '|' << p.corrAccount << '\n';
    };
    out << d.formatVersion << '|' << d.kind << '|' << d.number << '|' << d.date << '|' << d.basis << '|'
        << d.signerPosition << '|' << d.signerName << '|' << d.totalWithoutVat << '|' << d.totalVat << '|'
        << d.totalWithVat << '|' << d.currency << '\n';
    party(d.seller);
    party(d.buyer);
    party(d.shipper);
    party(d.consignee);
    for (const edo::UpdLine& l : d.lines) {
        out << l.lineNo << '|' << l.sellerLineNo << '|' << l.name << '|' << l.fullName << '|' << l.article
            << '|' << l.gtin << '|' << l.okei << '|' << l.unitName << '|' << l.quantity << '|' << l.price
            << '|' << l.sumWithoutVat << '|' << l.vatRate << '|' << l.vatSum << '|' << l.sumWithVat << '|'
            << l.tnved << '|' << l.countryCode << '|' << l.noCodes << '\n';
        for (const edo::MarkCode& c : l.codes)
            out << " code " << c.gtin << ' ' << c.serial << '\n';
        for (const std::string& c : l.rawCodes)
            out << " raw " << c << '\n';
        for (const std::string& c : l.packages)
            out << " package " << c << '\n';
    }
    return out.str();
}

// A title in windows-1251 is parsed as received when nothing in it stands in
// the way, else converted to UTF-8 first; both must read exactly what the
// same title in UTF-8 reads.
TEST(UpdReader, Windows1251ReadsAsItsUtf8Form) {
    for (const char* name : {"upd_503.xml", "upd_501.xml", "upd_corrective.xml"}) {
        SCOPED_TRACE(name);
        const std::string text = fixtureText(name);
        const size_t declarationEnd = text.find("?>") + 2;
        const size_t rootEnd = text.find('>', declarationEnd + 1) + 1;
        std::string utf8 = text;
        utf8.replace(0, declarationEnd, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
        // A character reference anywhere makes the reader convert first.
        std::string withReference = text;
        withReference.insert(rootEnd, "<!-- &#1025; -->");

        const Parsed expected = parse(updBytesOf(utf8));
        ASSERT_TRUE(expected.ok) << expected.status.message;
        for (const std::string& variant : {text, withReference}) {
            const std::vector<uint8_t> bytes = edo::toBytes(edo::utf8ToCp1251(variant));
            const Parsed r = parse(bytes);
            ASSERT_TRUE(r.ok) << r.status.message;
            EXPECT_EQ(describe(r.doc), describe(expected.doc));
            EXPECT_EQ(r.doc.rawXml, bytes);
        }
    }
}

// The reader looks through a title in windows-1251 for what makes it convert
// first a piece at a time: a character reference or the byte 0x98 is found
// wherever it stands, at the start or end of any piece of up to 64 KiB, and a
// reference split across two pieces too.
TEST(UpdReader, Windows1251ReferencesAndUnassignedByteFarIn) {
    const auto title = [](size_t padding) {
        return "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл><!--" + std::string(padding, 'x') +
               "--><Документ Функция=\"СЧФ\"><ТаблСчФакт><СведТов НаимТов=\"Ёлка &#8470; 5\"/></ТаблСчФакт>"
               "</Документ></Файл>";
    };
    // The bytes of the title with what find finds standing at place.
    const auto placed = [&](size_t place, const std::function<size_t(const std::string&)>& find) {
        const size_t at = find(edo::utf8ToCp1251(title(0)));
        return edo::utf8ToCp1251(title(place - at));
    };
    for (size_t boundary = 4096; boundary <= 65536; boundary += 4096) {
        for (const size_t place : {boundary - 2, boundary - 1, boundary, boundary + 1}) {
            SCOPED_TRACE(place);
            const std::string referenced = placed(place, [](const std::string& b) { return b.find("&#"); });
            ASSERT_EQ(referenced.find("&#"), place);
            const Parsed r = parse(edo::toBytes(referenced));
            ASSERT_TRUE(r.ok) << r.status.message;
            ASSERT_EQ(r.doc.lines.size(), 1u);
            EXPECT_EQ(r.doc.lines[0].name, "Ёлка № 5");
            EXPECT_EQ(r.doc.rawXml, edo::toBytes(referenced));

            // 0x98 in an element's name: converted, it is a "?", which no
            // name may hold.
            std::string unassigned =
                placed(place, [](const std::string& b) { return b.find(edo::utf8ToCp1251("СведТов")) + 1; });
            const size_t name = unassigned.find(edo::utf8ToCp1251("СведТов"));
            unassigned.insert(name + 1, "\x98");
            ASSERT_EQ(unassigned.find('\x98'), place);
            const Parsed u = parse(edo::toBytes(unassigned));
            EXPECT_FALSE(u.ok);
            EXPECT_EQ(u.status.code, 15);
        }
    }
}

// A record's own bytes read again into the same record, copied or moved;
// bytes moved in read as bytes copied.
TEST(UpdReader, RereadsTheRecordsOwnBytes) {
    const Parsed first = parse(cp1251Fixture("upd_503.xml"));
    ASSERT_TRUE(first.ok) << first.status.message;
    edo::UpdDocument doc = first.doc;
    edo::OpStatus status;
    ASSERT_TRUE(edo::parseUpd(doc.rawXml, doc, status)) << status.message;
    EXPECT_EQ(describe(doc), describe(first.doc));
    EXPECT_EQ(doc.rawXml, first.doc.rawXml);

    ASSERT_TRUE(edo::parseUpd(std::move(doc.rawXml), doc, status)) << status.message;
    EXPECT_EQ(describe(doc), describe(first.doc));
    EXPECT_EQ(doc.rawXml, first.doc.rawXml);

    std::vector<uint8_t> bytes = first.doc.rawXml;
    edo::UpdDocument moved;
    ASSERT_TRUE(edo::parseUpd(std::move(bytes), moved, status)) << status.message;
    EXPECT_EQ(describe(moved), describe(first.doc));
    EXPECT_EQ(moved.rawXml, first.doc.rawXml);
}

// What only the converted text can show: characters written as references,
// and the unassigned byte 0x98, which the conversion turns into "?" (in a
// value a letter, in a name a character no name may hold).
TEST(UpdReader, Windows1251ReferencesAndUnassignedByte) {
    const auto title = [](const std::string& sellerName, const std::string& lineName) {
        return "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл><Документ Функция=\"СЧФ\"><СвСчФакт>"
               "<СвПрод><ИдСв><СвЮЛУч НаимОрг=\"" +
               sellerName +
               "\" ИННЮЛ=\"7701234567\"/></ИдСв></СвПрод></СвСчФакт><ТаблСчФакт><СведТов НаимТов=\"" +
               lineName + "\"/></ТаблСчФакт></Документ></Файл>";
    };
    // The title in windows-1251 with the byte 0x98 put before the first
    // place of after.
    const auto withByte98 = [](const std::string& text, const std::string& after) {
        const std::string bytes = edo::utf8ToCp1251(text);
        const size_t at = bytes.find(edo::utf8ToCp1251(after)) + 1;
        return edo::toBytes(bytes.substr(0, at) + '\x98' + bytes.substr(at));
    };

    const Parsed referenced =
        parse(edo::toBytes(edo::utf8ToCp1251(title("ООО &#171;Ёж&#187;", "Ёлка &#8470; 5"))));
    ASSERT_TRUE(referenced.ok) << referenced.status.message;
    EXPECT_EQ(referenced.doc.seller.name, "ООО «Ёж»");
    ASSERT_EQ(referenced.doc.lines.size(), 1u);
    EXPECT_EQ(referenced.doc.lines[0].name, "Ёлка № 5");

    const std::string plain = title("ООО Ёж", "Ёлка");
    const Parsed inValue = parse(withByte98(plain, "Ёж"));
    ASSERT_TRUE(inValue.ok) << inValue.status.message;
    EXPECT_EQ(inValue.doc.seller.name, "ООО Ё?ж");

    const Parsed inName = parse(withByte98(plain, "Тов "));
    EXPECT_FALSE(inName.ok);
    EXPECT_EQ(inName.status.code, 15);
    EXPECT_EQ(inName.status.message, "Документ не разобран как XML.");
}

// Marking blocks that hold more than marking entries: lookups of the line
// still see everything inside them, as findElement does.
TEST(UpdReader, MarkingBlocksHoldingMoreThanEntries) {
    const auto line = [](const std::string& inside) {
        return parse(updBytesOf("<Файл><Документ Функция=\"СЧФ\"><ТаблСчФакт><СведТов НаимТов=\"А\">" +
                                inside + "</СведТов></ТаблСчФакт></Документ></Файл>"));
    };
    struct Row {
        std::string inside;
        std::string gtin;
        std::vector<std::string> rawCodes;
        std::vector<std::string> packages;
        std::string basis;
    };
    const std::vector<Row> rows = {
        // A GTIN element inside an entry is the line's GTIN.
        {"<ДопСведТов><НомСредИдентТов><КИЗ>код<ГТИН>4607001234562</ГТИН></КИЗ></НомСредИдентТов>"
         "</ДопСведТов>",
         "04607001234562",
         {"код"},
         {},
         ""},
        // Text after an element inside an entry is not its value; a CDATA value is.
        {"<ДопСведТов><НомСредИдентТов><КИЗ><Х/>после</КИЗ><КИЗ><![CDATA[0104601234567893215Abc]]></КИЗ>"
         "<НомУпак>1<Х/>2</НомУпак></НомСредИдентТов></ДопСведТов>",
         "04601234567893",
         {"после", "0104601234567893215Abc"},
         {"1"},
         ""},
        // A block inside a block is an entry of the outer one; its own
        // entries are not read.
        {"<ДопСведТов><НомСредИдентТов><КИЗ>один</КИЗ><НомСредИдентТов><КИЗ>два</КИЗ></НомСредИдентТов>"
         "</НомСредИдентТов></ДопСведТов>",
         "",
         {"один"},
         {},
         ""},
        // Blocks under two parents: only those of the first parent are read,
        // though lookups see into the others.
        {"<ДопСведТов><НомСредИдентТов><КИЗ>первый</КИЗ></НомСредИдентТов></ДопСведТов>"
         "<Х><НомСредИдентТов ИдентТрансУпак=\"чужой\"><КИЗ>второй<ГТИН>4607001234562</ГТИН></КИЗ>"
         "</НомСредИдентТов></Х>",
         "04607001234562",
         {"первый"},
         {},
         ""},
        // An entry named like an element the line is read from is both.
        {"<ДопСведТов><НомСредИдентТов><ГТИН>4607001234562</ГТИН></НомСредИдентТов></ДопСведТов>",
         "04607001234562",
         {"4607001234562"},
         {},
         ""},
        // An element of the document inside an entry is found there.
        {"<ДопСведТов><НомСредИдентТов><КИЗ>код<ОснПер НаимОсн=\"Внутри\"/></КИЗ></НомСредИдентТов>"
         "</ДопСведТов>",
         "",
         {"код"},
         {},
         "Внутри"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inside);
        const Parsed r = line(row.inside);
        ASSERT_TRUE(r.ok) << r.status.message;
        ASSERT_EQ(r.doc.lines.size(), 1u);
        const edo::UpdLine& read = r.doc.lines[0];
        EXPECT_EQ(read.gtin, row.gtin);
        EXPECT_EQ(read.rawCodes, row.rawCodes);
        EXPECT_EQ(read.packages, row.packages);
        EXPECT_EQ(r.doc.basis, row.basis);
        EXPECT_FALSE(read.noCodes);

        // The same line read on its own from a tree parsed the usual way.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(("<СведТов>" + row.inside + "</СведТов>").c_str()));
        const edo::UpdLine alone = edo::readUpdLine(doc.first_child(), 1);
        EXPECT_EQ(alone.gtin, read.gtin);
        EXPECT_EQ(alone.rawCodes, read.rawCodes);
        EXPECT_EQ(alone.packages, read.packages);
    }
}

// Marking entries of the plainest form are read straight from the received
// bytes and left out of the parser's tree. Whatever stands in and around
// the marking blocks, a title reads exactly as when every entry is read from
// the tree: as the same title holding a character reference, which the
// reader converts to UTF-8 and parses whole first. Blocks read so must be
// elements: text that only looks like one (in a comment, a CDATA section,
// an attribute value) stays what it is.
TEST(UpdReader, EntriesReadFromTheBytesReadAsFromTheTree) {
    struct Row {
        const char* what;
        std::string line;             // inside the goods line
        std::string lineAttributes{}; // in the line's start tag
        std::string document{};       // inside Документ, before the table
        std::string afterTable{};     // after the table
    };
    const std::string usual = "0104601234567893215Abc1234567";
    const std::string longer = "0104601234567893215Abc12345678\x1d"
                               "91EE06\x1d"
                               "92dGVzdA==";
    const auto block = [](const std::string& inside, const std::string& attributes = "") {
        return "<НомСредИдентТов" + attributes + ">" + inside + "</НомСредИдентТов>";
    };
    const auto entry = [](const std::string& value, const std::string& name = "КИЗ") {
        return "<" + name + ">" + value + "</" + name + ">";
    };
    const std::vector<Row> rows = {
        {"plain entries of all three kinds between blanks and line breaks",
         "<ДопСведТов>" +
             block("\r\n  " + entry(usual) + "\n\t" + entry(longer) + " " +
                       entry("0004601234000000017", "НомУпак") +
                       entry("(00)046012340000000024", "ИдентТрансУпак") + "\r\n",
                   " ИдентТрансУпак=\"000460123400000003\"") +
             "</ДопСведТов>"},
        {"several blocks, an empty one and one of blanks",
         "<ДопСведТов>" + block(entry(usual)) + block("") + block(" \r\n ") +
             block("", " ИдентТрансУпак='000460123400000003'") + block(entry(longer) + entry("не код")) +
             "</ДопСведТов>"},
        {"values with blanks, quotes, brackets and letters",
         block(entry(" " + usual + " ") + entry("a > b \"c\" 'd'") + entry("код Ёлки №1") + entry("a\tb\nc") +
               entry("]]>"))},
        {"values the parser changes, each in a block of its own",
         block(entry("a&amp;b")) + block(entry("&lt;c&gt;")) + block(entry("d\r\ne")) + block(entry("f\rg")) +
             block(entry(std::string(20, '1') + "&amp;" + std::string(20, '2'))) +
             block(entry(std::string(35, '3') + "\r\n" + std::string(5, '4'))) +
             block(entry(std::string(40, '5') + "\r"))},
        {"a value of blanks alone", block(entry(" \n ") + entry("\t"))},
        {"a value of blanks beside a code", block(entry(" ") + entry(usual))},
        {"empty entries", block(entry("") + entry(usual)) + block("<КИЗ/>" + entry(usual))},
        {"entries of other forms",
         block("<КИЗ >" + usual + "</КИЗ>" + "<КИЗ>" + usual + "</КИЗ >" + "<КИЗ КИЗ=\"" + usual + "\"/>" +
               "<КИЗ><![CDATA[" + usual + "]]></КИЗ>" + "<ГТИН>4607001234562</ГТИН>")},
        {"a comment and a processing instruction among entries",
         block(entry(usual) + "<!-- " + entry("в комментарии") + " -->" + "<?pi x?>" + entry(longer))},
        {"start tags of other forms",
         block(entry(usual), " ИдентТрансУпак=\"a>b\"") + block(entry(longer), " ИдентТрансУпак = 'a\"b' ") +
             block(entry("третий"), " ") + "<НомСредИдентТовар>" + entry("не блок") + "</НомСредИдентТовар>" +
             "<НомСредИдентТов/>" + block(entry("четвёртый"), " Х=\"1\"Y=\"2\"")},
        {"a block in a comment and in a processing instruction",
         "<!--" + block(entry("в комментарии")) + "--><?pi " + block(entry("в инструкции")) + "?>" +
             block(entry(usual))},
        {"a block in a CDATA section", block(entry(usual)), "",
         "<ДокПодтвОтгр><![CDATA[до " + block(entry("в CDATA")) + " после]]></ДокПодтвОтгр>"},
        {"a block in an attribute value", block(entry(usual)),
         " НаимЕдИзм=\"до " + block(entry("в атрибуте")) + " после\""},
        {"blocks outside the goods lines", block(entry(usual)), "",
         "<СвСчФакт><СвПрод>" + block(entry("у продавца")) +
             "<ИдСв><СвЮЛУч ИННЮЛ=\"7701234567\"/></ИдСв></СвПрод>"
             "</СвСчФакт>",
         block(entry("после таблицы"))},
        {"a block the line does not read",
         "<ДопСведТов>" + block(entry("глубже")) + "</ДопСведТов>" + block(entry(usual))},
        {"a block inside a block", block(entry(usual) + block(entry("внутри")) + entry(longer))},
        {"a block left open", "<ДопСведТов><НомСредИдентТов>" + entry(usual) + "</ДопСведТов>"},
        {"a document broken after plain blocks", block(entry(usual)), "", "", "</Лишний>"},
        {"a zero byte in a value", block(entry(std::string("a\0b", 3)) + entry(usual))},
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string body = "<Файл ВерсФорм=\"5.03\"><Документ Функция=\"СЧФДОП\">" + row.document +
                                 "<ТаблСчФакт><СведТов НомСтр=\"1\" НаимТов=\"Первый\"" + row.lineAttributes +
                                 ">" + row.line + "</СведТов><СведТов НаимТов=\"Второй\">" +
                                 block(entry(usual + "2")) + "</СведТов></ТаблСчФакт>" + row.afterTable +
                                 "</Документ></Файл>";
        const Parsed expected = parse(edo::toBytes(edo::utf8ToCp1251(head + "<!--&#38;-->" + body)));
        const std::vector<std::vector<uint8_t>> variants = {
            edo::toBytes(edo::utf8ToCp1251(head + body)),
            updBytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body),
        };
        for (const std::vector<uint8_t>& bytes : variants) {
            const Parsed r = parse(bytes);
            EXPECT_EQ(r.ok, expected.ok);
            EXPECT_EQ(r.status.code, expected.status.code);
            EXPECT_EQ(r.status.message, expected.status.message);
            EXPECT_EQ(r.status.detail, expected.status.detail);
            EXPECT_EQ(describe(r.doc), describe(expected.doc));
            EXPECT_EQ(r.doc.rawXml, bytes);
        }
    }

    // The byte 0x98, which windows-1251 leaves unassigned, in a value read
    // ahead reads as "?", as in the converted text.
    std::string withByte98 =
        edo::utf8ToCp1251("<Файл><Документ Функция=\"СЧФ\"><ТаблСчФакт><СведТов НаимТов=\"Ёлка\">" +
                          block(entry(usual) + entry("a#b")) + "</СведТов></ТаблСчФакт></Документ></Файл>");
    withByte98.replace(withByte98.find('#'), 1, "\x98");
    const Parsed unassigned = parse(edo::toBytes(edo::utf8ToCp1251(head) + withByte98));
    const Parsed converted = parse(edo::toBytes(edo::utf8ToCp1251(head + "<!--&#38;-->") + withByte98));
    ASSERT_TRUE(unassigned.ok) << unassigned.status.message;
    EXPECT_EQ(describe(unassigned.doc), describe(converted.doc));
    EXPECT_EQ(unassigned.doc.lines[0].rawCodes, (std::vector<std::string>{usual, "a?b"}));
}

// Serials of the GS1 character set hold "&", "<" and ">", which a title
// writes as references. Entries holding the five references the XML
// predefines are read from the received bytes with the references replaced;
// any other use of an ampersand leaves the block to the parser. Either way a
// title reads exactly as when every entry is read from the tree (a title
// holding a character reference, which the reader converts and parses whole),
// in windows-1251 and in UTF-8.
TEST(UpdReader, EntriesWithReferencesReadAsFromTheTree) {
    const std::string gtin = "0104601234567893";
    const auto entry = [](const std::string& value, const std::string& name = "КИЗ") {
        return "<" + name + ">" + value + "</" + name + ">";
    };
    struct Row {
        const char* what;
        std::vector<std::string> values; // КИЗ entries of one block
        std::vector<std::string> read;   // the line's raw codes; none: as the tree reads them
    };
    const std::vector<Row> rows = {
        {"each predefined reference",
         {gtin + "21a&amp;b", gtin + "21&lt;c&gt;", gtin + "21&quot;d&apos;", "&amp;", "&lt;&lt;&gt;"},
         {gtin + "21a&b", gtin + "21<c>", gtin + "21\"d'", "&", "<<>"}},
        {"references among plain codes and far into a value",
         {gtin + "215Ab(c", gtin + "21" + std::string(20, '7') + "&gt;" + std::string(20, '8'),
          gtin + "21x_y", gtin + "21%&amp;&amp;"},
         {gtin + "215Ab(c", gtin + "21" + std::string(20, '7') + ">" + std::string(20, '8'), gtin + "21x_y",
          gtin + "21%&&"}},
        {"a reference beside letters of windows-1251",
         {"Ёлка &amp; ель", gtin + "21z"},
         {"Ёлка & ель", gtin + "21z"}},
        {"character references", {gtin + "21&#38;", gtin + "21&#x3C;b", gtin + "21c"}, {}},
        {"names the parser keeps as written",
         {gtin + "21&amp", gtin + "21&AMP;", gtin + "21&nbsp;", gtin + "21& b", gtin + "21a&",
          gtin + "21&ampamp;"},
         {}},
        {"a reference the parser keeps after one it replaces", {gtin + "21&amp;", gtin + "21&copy;"}, {}},
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string inside;
        for (const std::string& value : row.values)
            inside += entry(value);
        // The row's block, then blocks that are read from the bytes after it.
        const std::string body =
            "<Файл ВерсФорм=\"5.03\"><Документ Функция=\"СЧФДОП\"><ТаблСчФакт><СведТов НомСтр=\"1\" "
            "НаимТов=\"Первый\"><ДопСведТов><НомСредИдентТов>" +
            inside + "</НомСредИдентТов><НомСредИдентТов>" + entry(gtin + "21k&gt;") +
            entry("000460123400000&amp;1", "НомУпак") +
            "</НомСредИдентТов></ДопСведТов></СведТов><СведТов НаимТов=\"Второй\"><НомСредИдентТов>" +
            entry(gtin + "21&lt;2") + "</НомСредИдентТов></СведТов></ТаблСчФакт></Документ></Файл>";
        const Parsed expected = parse(edo::toBytes(edo::utf8ToCp1251(head + "<!--&#38;-->" + body)));
        ASSERT_TRUE(expected.ok) << expected.status.message;
        ASSERT_EQ(expected.doc.lines.size(), 2u);
        if (!row.read.empty()) {
            std::vector<std::string> read = row.read;
            read.push_back(gtin + "21k>");
            EXPECT_EQ(expected.doc.lines[0].rawCodes, read);
        }
        EXPECT_EQ(expected.doc.lines[0].packages, (std::vector<std::string>{"000460123400000&1"}));
        EXPECT_EQ(expected.doc.lines[1].rawCodes, (std::vector<std::string>{gtin + "21<2"}));
        const std::vector<std::vector<uint8_t>> variants = {
            edo::toBytes(edo::utf8ToCp1251(head + body)),
            updBytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body),
        };
        for (const std::vector<uint8_t>& bytes : variants) {
            const Parsed r = parse(bytes);
            ASSERT_TRUE(r.ok) << r.status.message;
            EXPECT_EQ(describe(r.doc), describe(expected.doc));
        }
    }
}

// The marking entries of every goods line, as pugixml itself reads them
// from the title's text (in UTF-8): each entry's text, in document order.
std::vector<std::vector<std::string>> entriesAsParsed(const std::string& utf8) {
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8));
    std::vector<std::vector<std::string>> lines;
    for (pugi::xml_node line : xml.first_child().first_child().first_child().children("СведТов")) {
        std::vector<std::string>& entries = lines.emplace_back();
        for (pugi::xml_node entry : line.child("НомСредИдентТов").children("КИЗ"))
            entries.push_back(entry.text().get());
    }
    return lines;
}

// Character references in marking codes ("&#38;" for "&", "&#x3C;" for "<",
// "&#29;" for the group separator) are legal XML that some writers emit.
// Whatever shape a reference takes, a title reads exactly as pugixml reads
// its text. References to ASCII characters other than the zero byte, in
// decimal or hexadecimal ("x" in lower case, digits of either case), beside
// the named ones, are read from the received bytes with the rest of their
// block; every other shape leaves its block to the parser: "&#X", a
// reference cut short or holding anything but digits (which the parser
// keeps as written), the zero byte (which ends its value), characters beyond
// ASCII (which it writes in UTF-8) and values past 32 bits (which it takes
// modulo 2^32).
TEST(UpdReader, CharacterReferencesReadAsTheParserReadsThem) {
    const std::string gtin = "0104601234567893";
    struct Row {
        const char* what;
        std::string inside; // written in the code between "21a" and "b"
        bool readAhead;     // read from the received bytes, not from the tree
    };
    const std::vector<Row> rows = {
        {"decimal ampersand", "&#38;", true},
        {"decimal less-than and greater-than", "&#60;&#62;", true},
        {"decimal quotes", "&#34;&#39;", true},
        {"decimal with leading zeros", "&#000038;", true},
        {"decimal group separator", "&#29;", true},
        {"decimal blank, tab, line feed and carriage return", "&#32;&#9;&#10;&#13;", true},
        {"decimal last ASCII character", "&#127;", true},
        {"decimal first control character", "&#1;", true},
        {"hexadecimal ampersand", "&#x26;", true},
        {"hexadecimal less-than in either case", "&#x3C;&#x3c;", true},
        {"hexadecimal group separator in either case", "&#x1D;&#x1d;", true},
        {"hexadecimal quotes with leading zeros", "&#x0022;&#x00027;", true},
        {"hexadecimal last ASCII character", "&#x7F;&#x7f;", true},
        {"numeric and named together", "&amp;&#38;&lt;&#x3C;&quot;&#34;&apos;&#39;&gt;&#x3e;", true},
        {"crypto tail with its separators as references", "&#29;91EE06&#x1D;92dGVzdA==", true},
        {"upper-case X", "&#X26;", false},
        {"upper-case X after a reference read", "&#38;&#X3C;", false},
        {"no digits", "&#;", false},
        {"no hexadecimal digits", "&#x;", false},
        {"no semicolon before the next reference", "&#38&#38;", false},
        {"no semicolon at the value's end", "&#38", false},
        {"a letter among decimal digits", "&#3a;", false},
        {"a letter past F among hexadecimal digits", "&#x2G;", false},
        {"a blank inside", "&# 38;", false},
        {"a blank before the semicolon", "&#38 ;", false},
        {"a sign", "&#+38;", false},
        {"the zero byte, decimal", "&#0;", false},
        {"the zero byte, hexadecimal", "&#x0;", false},
        {"first character beyond ASCII", "&#128;", false},
        {"a Cyrillic letter, decimal", "&#1025;", false},
        {"a Cyrillic letter, hexadecimal", "&#x401;", false},
        {"a sign beyond one byte of UTF-8", "&#8470;", false},
        {"a surrogate", "&#xD800;", false},
        {"beyond Unicode", "&#x110000;", false},
        {"an ampersand's code plus 2^32", "&#4294967334;", false},
        {"a hexadecimal ampersand's code plus 2^32", "&#x100000026;", false},
        {"digits past any integer", "&#99999999999999999999999;", false},
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
    for (const Row& row : rows) {
        const std::string odd = gtin + "21a" + row.inside + "b";
        const std::string plain = gtin + "21plain";
        // The row's code between plain ones, and a block of plain codes after.
        const std::string body =
            "<Файл ВерсФорм=\"5.03\"><Документ Функция=\"СЧФДОП\"><ТаблСчФакт><СведТов НаимТов=\"Первый\">"
            "<НомСредИдентТов><КИЗ>" +
            plain + "1</КИЗ><КИЗ>" + odd + "</КИЗ><КИЗ>" + plain +
            "2</КИЗ></НомСредИдентТов></СведТов><СведТов НаимТов=\"Второй\"><НомСредИдентТов><КИЗ>" + plain +
            "3</КИЗ></НомСредИдентТов></СведТов></ТаблСчФакт></Документ></Файл>";
        for (const bool cp1251 : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (cp1251 ? " in windows-1251" : " in UTF-8"));
            const std::vector<uint8_t> bytes =
                cp1251 ? edo::toBytes(edo::utf8ToCp1251(head + body))
                       : updBytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body);
            const std::vector<std::vector<std::string>> expected =
                entriesAsParsed(cp1251 ? edo::cp1251ToUtf8(bytes) : std::string(bytes.begin(), bytes.end()));
            ASSERT_EQ(expected.size(), 2u);
            ASSERT_EQ(expected[0].size(), 3u);

            const Parsed r = parse(bytes);
            ASSERT_TRUE(r.ok) << r.status.message;
            ASSERT_EQ(r.doc.lines.size(), 2u);
            for (size_t line = 0; line < 2; ++line) {
                EXPECT_EQ(r.doc.lines[line].rawCodes, expected[line]) << "line " << line + 1;
                std::vector<edo::MarkCode> codes;
                for (const std::string& raw : expected[line])
                    codes.push_back(edo::parseMarkingCode(raw).value());
                EXPECT_EQ(r.doc.lines[line].codes, codes) << "line " << line + 1;
            }

            // What the reader took from the received bytes: the row's block
            // whole, or nothing of it.
            std::vector<std::string> ahead;
            for (const std::string& value : edo::detail::entriesReadAhead(bytes, cp1251))
                ahead.push_back(cp1251 ? edo::cp1251ToUtf8(value) : value);
            if (row.readAhead) {
                std::vector<std::string> all = expected[0];
                all.insert(all.end(), expected[1].begin(), expected[1].end());
                EXPECT_EQ(ahead, all);
            } else {
                for (const std::string& entry : expected[0])
                    EXPECT_EQ(std::count(ahead.begin(), ahead.end(), entry), 0) << entry;
            }
        }
    }
}

// A line's raw codes are kept in one buffer: they read back, compare and
// drop exactly as a list of strings does, empty texts included.
TEST(CodeTexts, ReadLikeAListOfStrings) {
    const std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"", "", "0104601234567893215Abc1"},
        {"не код", "", "ещё не код", std::string(300, 'x')},
    };
    for (const std::vector<std::string>& texts : lists) {
        edo::CodeTexts list;
        list.reserve(texts.size(), 8);
        for (const std::string& text : texts)
            list.push_back(text);
        EXPECT_EQ(list.size(), texts.size());
        EXPECT_EQ(list.empty(), texts.empty());
        EXPECT_EQ(list, texts);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), texts);
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(list[i], texts[i]);

        edo::CodeTexts same;
        for (const std::string& text : texts)
            same.push_back(text);
        EXPECT_TRUE(list == same);
        same.push_back("");
        EXPECT_FALSE(list == same); // one more text, even an empty one
        EXPECT_FALSE(same == texts);
        same.pop_back();
        EXPECT_TRUE(list == same);
        if (!texts.empty()) {
            std::vector<std::string> shorter = texts;
            shorter.pop_back();
            same.pop_back();
            EXPECT_EQ(same, shorter);
            same.push_back("другой");
            EXPECT_FALSE(same == texts);
        }
    }
    // Texts that join into the same bytes are still different lists.
    edo::CodeTexts ab;
    ab.push_back("a");
    ab.push_back("b");
    edo::CodeTexts joined;
    joined.push_back("ab");
    joined.push_back("");
    EXPECT_FALSE(ab == joined);
    EXPECT_FALSE(ab == (std::vector<std::string>{"ab", ""}));
}

// A line's parsed codes are kept in one buffer: they read back, compare and
// drop exactly as a list of MarkCode does, whatever the lengths of their
// parts (empty ones included).
TEST(MarkCodes, ReadLikeAListOfCodes) {
    const std::vector<std::vector<edo::MarkCode>> lists = {
        {},
        {code("", "")},
        {code("04601234567893", "5Abc123456780"), code("", "серия"), code("04601234567893", "")},
        {code("1", std::string(300, 'x')), code("", ""), code(std::string(40, '7'), "\x1dхвост")},
    };
    for (const std::vector<edo::MarkCode>& codes : lists) {
        edo::MarkCodes list;
        list.reserve(codes.size(), 8);
        for (const edo::MarkCode& c : codes)
            list.push_back(c);
        EXPECT_EQ(list.size(), codes.size());
        EXPECT_EQ(list.empty(), codes.empty());
        EXPECT_EQ(list, codes);
        EXPECT_EQ(std::vector<edo::MarkCode>(list.begin(), list.end()), codes);
        for (size_t i = 0; i < codes.size(); ++i) {
            EXPECT_EQ(list[i], codes[i]);
            EXPECT_EQ(list.gtin(i), codes[i].gtin);
            EXPECT_EQ(list.serial(i), codes[i].serial);
        }
        if (!codes.empty()) {
            EXPECT_EQ(list.front(), codes.front());
            EXPECT_EQ(list.back(), codes.back());
        }

        edo::MarkCodes same;
        for (const edo::MarkCode& c : codes)
            same.push_back(c.gtin, c.serial);
        EXPECT_TRUE(list == same);
        same.push_back("", "");
        EXPECT_FALSE(list == same); // one more code, even an empty one
        EXPECT_FALSE(same == codes);
        same.pop_back();
        EXPECT_TRUE(list == same);
        if (!codes.empty()) {
            std::vector<edo::MarkCode> shorter = codes;
            shorter.pop_back();
            same.pop_back();
            EXPECT_EQ(same, shorter);
            same.push_back("04601234567893", "другой");
            EXPECT_FALSE(same == codes);
        }
        same.clear();
        EXPECT_TRUE(same.empty());
        EXPECT_EQ(same, std::vector<edo::MarkCode>{});
    }
    // Codes whose parts join into the same bytes are still different codes.
    const std::vector<std::pair<edo::MarkCode, edo::MarkCode>> split = {
        {code("ab", ""), code("a", "b")},
        {code("", "ab"), code("a", "b")},
        {code("a", "bc"), code("ab", "c")},
    };
    for (const auto& [one, other] : split) {
        edo::MarkCodes a;
        a.push_back(one);
        edo::MarkCodes b;
        b.push_back(other);
        EXPECT_FALSE(a == b) << one.gtin << "|" << one.serial;
        EXPECT_FALSE(a == std::vector<edo::MarkCode>{other}) << one.gtin << "|" << one.serial;
        EXPECT_EQ(a[0], one);
    }
}

// Copies of lists change on their own: a list built piece by piece and a copy
// of it never write into each other's texts.
TEST(CodeTexts, CopiesChangeOnTheirOwn) {
    edo::CodeTexts list;
    for (const char* text : {"один", "два", "три"})
        list.push_back(text);
    edo::CodeTexts copy = list;
    edo::CodeTexts assigned;
    assigned.push_back("прежний");
    assigned = list;
    copy.push_back("копия");
    list.push_back("свой");
    assigned.pop_back();
    assigned.push_back("другой");
    EXPECT_EQ(list, (std::vector<std::string>{"один", "два", "три", "свой"}));
    EXPECT_EQ(copy, (std::vector<std::string>{"один", "два", "три", "копия"}));
    EXPECT_EQ(assigned, (std::vector<std::string>{"один", "два", "другой"}));
    edo::CodeTexts moved = std::move(copy);
    EXPECT_EQ(moved.back(), "копия");
    moved.clear();
    moved.push_back("заново");
    EXPECT_EQ(moved, (std::vector<std::string>{"заново"}));
    EXPECT_EQ(list.back(), "свой");

    edo::MarkCodes codes;
    codes.push_back("04601234567893", "A");
    edo::MarkCodes codesCopy = codes;
    codesCopy.push_back("04601234567893", "B");
    codes.push_back("04601234567893", "C");
    EXPECT_EQ(codes, (std::vector<edo::MarkCode>{code("04601234567893", "A"), code("04601234567893", "C")}));
    EXPECT_EQ(codesCopy,
              (std::vector<edo::MarkCode>{code("04601234567893", "A"), code("04601234567893", "B")}));
}

// The raw codes, codes and packages of every line of a large title are read
// into a few shared buffers: each line still reads exactly its own entries,
// whatever their lengths, in UTF-8 and in windows-1251, and lines copied out
// of the record outlive it and change on their own.
TEST(UpdReader, EveryLineReadsItsOwnEntries) {
    struct Entry {
        std::string raw; // as written, in UTF-8
        bool package;
    };
    struct Shape {
        const char* what;
        int lines;
        std::function<std::vector<Entry>(int line)> entries;
    };
    const auto usual = [](int line, int i) {
        // Serials of 1 to 40 characters, some with a GS and a tail.
        const int length = (line * 7 + i * 3) % 40 + 1;
        std::string serial;
        for (int k = 0; k < length; ++k)
            serial += static_cast<char>('A' + (line + i + k) % 26);
        std::string raw = "0104601234567893"
                          "21" +
                          serial;
        if (i % 5 == 4)
            raw += "\x1d"
                   "93dGVz";
        return raw;
    };
    const std::vector<Shape> shapes = {
        {"many lines of twenty entries", 300,
         [&](int line) {
             std::vector<Entry> entries;
             for (int i = 0; i < 20; ++i)
                 entries.push_back({usual(line, i), false});
             entries.push_back({"00046012345" + std::to_string(1000000 + line), true});
             return entries;
         }},
        {"lines without entries between", 40,
         [&](int line) {
             std::vector<Entry> entries;
             for (int i = 0; line % 3 == 0 && i < 150; ++i)
                 entries.push_back({usual(line, i), false});
             return entries;
         }},
        {"one line with thousands of entries", 3,
         [&](int line) {
             std::vector<Entry> entries;
             for (int i = 0; i < (line == 2 ? 5000 : 2); ++i)
                 entries.push_back({usual(line, i), i % 100 == 0});
             return entries;
         }},
        // Far more entries than a buffer holds, on one line: a line that
        // outgrows its buffers keeps its entries together all the same.
        {"one line of half a million short entries", 2,
         [&](int line) {
             std::vector<Entry> entries;
             for (int i = 0; line == 1 && i < 500000; ++i)
                 entries.push_back({std::to_string(i % 97), i % 1000 == 999});
             return entries;
         }},
        {"entries longer than a buffer", 4,
         [&](int line) {
             std::vector<Entry> entries = {{usual(line, 0), false}};
             if (line % 2 == 0)
                 entries.push_back({"0104601234567893"
                                    "21" +
                                        std::string(size_t{3} << 20, 'S'),
                                    false});
             std::string letters;
             for (int k = 0; k < (1 << 20); ++k)
                 letters += "П";
             entries.push_back({letters, line == 3});
             entries.push_back({"не код № " + std::to_string(line), false});
             return entries;
         }},
    };
    for (const Shape& shape : shapes) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл><Документ Функция=\"СЧФ\">"
                          "<ТаблСчФакт>";
        std::vector<std::vector<Entry>> expected;
        for (int line = 1; line <= shape.lines; ++line) {
            expected.push_back(shape.entries(line));
            xml += "<СведТов НаимТов=\"Товар " + std::to_string(line) + "\"><ДопСведТов>";
            if (!expected.back().empty()) {
                xml += "<НомСредИдентТов>";
                for (const Entry& entry : expected.back())
                    xml += (entry.package ? "<НомУпак>" : "<КИЗ>") + entry.raw +
                           (entry.package ? "</НомУпак>" : "</КИЗ>");
                xml += "</НомСредИдентТов>";
            }
            xml += "</ДопСведТов></СведТов>";
        }
        xml += "</ТаблСчФакт></Документ></Файл>";
        for (const bool cp1251 : {false, true}) {
            SCOPED_TRACE(std::string(shape.what) + (cp1251 ? " in windows-1251" : " in UTF-8"));
            std::string text = xml;
            if (!cp1251)
                text.replace(text.find("windows-1251"), 12, "UTF-8");
            auto r = std::make_unique<Parsed>(
                parse(cp1251 ? edo::toBytes(edo::utf8ToCp1251(text)) : updBytesOf(text)));
            ASSERT_TRUE(r->ok) << r->status.message;
            ASSERT_EQ(r->doc.lines.size(), static_cast<size_t>(shape.lines));
            std::vector<edo::UpdLine> copies;
            for (int line = 0; line < shape.lines; ++line) {
                std::vector<std::string> raw;
                std::vector<std::string> packages;
                std::vector<edo::MarkCode> codes;
                for (const Entry& entry : expected[static_cast<size_t>(line)]) {
                    (entry.package ? packages : raw).push_back(entry.raw);
                    if (!entry.package) {
                        if (const auto parsed = edo::parseMarkingCode(entry.raw))
                            codes.push_back(*parsed);
                    }
                }
                const edo::UpdLine& read = r->doc.lines[static_cast<size_t>(line)];
                ASSERT_EQ(read.rawCodes, raw) << "line " << line + 1;
                ASSERT_EQ(read.codes, codes) << "line " << line + 1;
                ASSERT_EQ(read.packages, packages) << "line " << line + 1;
                copies.push_back(read);
            }
            // The record goes; the copies keep their entries, and a change
            // to one copy leaves the others as they were.
            const std::vector<edo::UpdLine> twice = copies;
            r.reset();
            for (size_t line = 0; line < copies.size(); ++line) {
                edo::UpdLine& copy = copies[line];
                const edo::UpdLine& other = twice[line];
                const size_t raw = copy.rawCodes.size();
                const size_t codes = copy.codes.size();
                copy.rawCodes.push_back("добавлен");
                copy.codes.push_back("04601234567893", "добавлен");
                copy.packages.push_back("добавлен");
                EXPECT_EQ(copy.rawCodes.size(), raw + 1);
                EXPECT_EQ(copy.rawCodes.back(), "добавлен");
                EXPECT_EQ(copy.codes.back(), code("04601234567893", "добавлен"));
                EXPECT_EQ(copy.packages.back(), "добавлен");
                EXPECT_EQ(other.rawCodes.size(), raw);
                EXPECT_EQ(other.codes.size(), codes);
                copy.rawCodes.pop_back();
                copy.codes.pop_back();
                copy.packages.pop_back();
                EXPECT_TRUE(copy == other) << "line " << line + 1;
            }
        }
    }
}

// A goods line of many marking entries of real length (codes with their
// crypto tail, 85 bytes each) is read into a few blocks of memory, not a new
// block, and a copy of the line so far, for every few entries: a line that
// outgrows its block moves on to one with twice its room, in bytes and in
// texts alike.
TEST(UpdReader, ALongLineIsReadIntoAFewBlocks) {
    constexpr int kEntries = 50000;
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл><Документ Функция=\"СЧФ\">"
                      "<ТаблСчФакт><СведТов НаимТов=\"Обувь\"><ДопСведТов><НомСредИдентТов>";
    std::string last;
    for (int i = 0; i < kEntries; ++i) {
        last = "0104601234567893"
               "21" +
               std::to_string(1000000000000LL + i) +
               "\x1d"
               "91EE06"
               "\x1d"
               "92" +
               std::string(44, 'A' + i % 26);
        xml += "<КИЗ>" + last + "</КИЗ>\n";
    }
    xml += "</НомСредИдентТов></ДопСведТов></СведТов></ТаблСчФакт></Документ></Файл>";
    ASSERT_EQ(last.size(), 85u);

    const size_t before = edo::detail::textBlocksMade();
    const Parsed r = parse(edo::toBytes(edo::utf8ToCp1251(xml)));
    const size_t made = edo::detail::textBlocksMade() - before;
    ASSERT_TRUE(r.ok) << r.status.message;
    ASSERT_EQ(r.doc.lines.size(), 1u);
    const edo::UpdLine& line = r.doc.lines[0];
    ASSERT_EQ(line.rawCodes.size(), static_cast<size_t>(kEntries));
    ASSERT_EQ(line.codes.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(line.rawCodes.back(), last);
    EXPECT_EQ(line.codes.back(), code("04601234567893", std::to_string(1000000000000LL + kEntries - 1)));
    // 4.25 MB of entries and 150,000 texts: doubling from 4 KiB takes a
    // dozen blocks.
    EXPECT_LE(made, 16u);
}

TEST(UpdReader, FailureRows) {
    struct Row {
        const char* what;
        std::string xml;
        int code;
        std::string message;
        std::string detail; // "*" means the parser's own description
    };
    const std::vector<Row> rows = {
        {"empty", "", 15, "Документ пуст.", ""},
        {"not well-formed", "<Файл><Документ></Файл>", 15, "Документ не разобран как XML.", "*"},
        {"no Документ", "<Корень ВерсФорм=\"9\"><Нечто/></Корень>", 16,
         "В файле нет узла «Документ» — это не УПД.", "root=Корень"},
        {"no goods line", "<Файл><Документ Функция=\"СЧФ\"><СвСчФакт НомерДок=\"12\"/></Документ></Файл>", 16,
         "В документе не нашлось ни одной товарной строки.", "ТаблСчФакт/СведТов"},
        {"correction table of its own",
         "<Файл><Документ Функция=\"КСЧФ\"><ТаблКСчФ><СведТов НомСтр=\"1\"/></ТаблКСчФ></Документ></Файл>",
         16, "В документе не нашлось ни одной товарной строки.", "ТаблСчФакт/СведТов"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Parsed r = parse(updBytesOf(row.xml));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status.code, row.code);
        EXPECT_EQ(r.status.message, row.message);
        if (row.detail == "*") {
            pugi::xml_document probe;
            EXPECT_EQ(r.status.detail, probe.load_string(row.xml.c_str()).description());
            EXPECT_FALSE(r.status.detail.empty());
        } else {
            EXPECT_EQ(r.status.detail, row.detail);
        }
        EXPECT_EQ(r.doc.rawXml, updBytesOf(row.xml));
        EXPECT_EQ(r.doc.currency, "643");
    }
    // What was read before the failure stays in the record.
    const Parsed empty = parse({});
    EXPECT_EQ(empty.doc.encoding, "utf-8");
    EXPECT_EQ(empty.doc.kind, 3);
    const Parsed noLines = parse(updBytesOf(rows[3].xml));
    EXPECT_EQ(noLines.doc.number, "12");
    EXPECT_EQ(noLines.doc.kind, 0);
    EXPECT_EQ(parse(updBytesOf(rows[2].xml)).doc.formatVersion, "9");
    EXPECT_EQ(parse(updBytesOf(rows[4].xml)).doc.kind, 2);
}

TEST(UpdReader, NumberDateAndLineFallbacks) {
    const Parsed r = parse(updBytesOf(
        "<Корень ВерсФорм=\"x\"><Обёртка><Документ НомерДок=\"D-1\" ДатаСчФ=\"05.05.2023\"><СвСчФакт "
        "НомерСчФ=\"S-1\">"
        "</СвСчФакт><ТаблСчФакт><Строка НомСтр=\"7\" НаимТов=\"А\" СтТовУчНал=\"10\"/><Строка НаимТов=\"Б\" "
        "СтТовУчНал=\"5,5\"/><ВсегоОпл/></ТаблСчФакт></Документ></Обёртка></Корень>"));
    ASSERT_TRUE(r.ok) << r.status.message;
    EXPECT_EQ(r.doc.formatVersion, "x");
    EXPECT_EQ(r.doc.number, "S-1");
    EXPECT_EQ(r.doc.date, edo::parseDate("05.05.2023"));
    ASSERT_EQ(r.doc.lines.size(), 2u); // lines not named СведТов, ВсегоОпл left out
    EXPECT_EQ(r.doc.lines[0].lineNo, 1);
    EXPECT_EQ(r.doc.lines[0].sellerLineNo, 7);
    EXPECT_EQ(r.doc.lines[1].lineNo, 2);
    EXPECT_EQ(r.doc.lines[1].sellerLineNo, 2);
    EXPECT_EQ(r.doc.totalWithVat, 1550); // ВсегоОпл without totals: the sum of the lines
}

// A line is known by its place whatever number the seller wrote; the
// seller's number is kept as written, and is the place only when НомСтр
// holds no number.
TEST(UpdReader, LineKeysAreUniqueWhateverTheSellerNumbers) {
    struct Case {
        const char* shape;
        std::vector<const char*> numbers; // nullptr: no НомСтр
        std::vector<int> sellers;
    };
    const std::vector<Case> cases = {
        {"from zero", {"0", "1", "2", "3", "4"}, {0, 1, 2, 3, 4}},
        {"missing", {nullptr, nullptr, nullptr}, {1, 2, 3}},
        {"zero", {"0", "0"}, {0, 0}},
        {"negative", {"-1", "-2", "5"}, {-1, -2, 5}},
        {"repeated", {"1", "1", "2", "2"}, {1, 1, 2, 2}},
        {"out of order", {"3", "1", "2"}, {3, 1, 2}},
        {"not a number", {"abc", " +4", ""}, {1, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        std::string rows;
        for (const char* number : c.numbers) {
            rows += "<СведТов";
            if (number)
                rows += std::string(" НомСтр=\"") + number + "\"";
            rows += " НаимТов=\"Т\" ОКЕИ_Тов=\"796\" КолТов=\"1\" СтТовУчНал=\"1\"/>";
        }
        const Parsed r =
            parse(updBytesOf("<Файл><Документ Функция=\"СЧФДОП\"><СвСчФакт НомерДок=\"1\"/><ТаблСчФакт>" +
                             rows + "</ТаблСчФакт></Документ></Файл>"));
        ASSERT_TRUE(r.ok) << r.status.message;
        ASSERT_EQ(r.doc.lines.size(), c.numbers.size());
        for (size_t i = 0; i < r.doc.lines.size(); ++i) {
            EXPECT_EQ(r.doc.lines[i].lineNo, static_cast<int>(i) + 1) << i;
            EXPECT_EQ(r.doc.lines[i].sellerLineNo, c.sellers[i]) << i;
        }
    }
}

// A line without НаимТов is named by its description, else its article (or
// goods code); one with neither stays without a name.
TEST(UpdReader, LineWithoutANameIsKnownByItsDescriptionOrArticle) {
    const Parsed lite =
        parse(edo::toBytes(readUpdFile(updSamplePath("upd/EdoLite_Chapter_3_1_SampleUpd.xml"))));
    ASSERT_TRUE(lite.ok);
    std::vector<std::string> names;
    for (const edo::UpdLine& line : lite.doc.lines)
        names.push_back(line.name);
    EXPECT_EQ(names, (std::vector<std::string>{"товар 1", "товар 2", "товар 3", "товар 4", ""}));
    const Parsed both = parse(updBytesOf(
        "<Файл><Документ Функция=\"СЧФДОП\"><СвСчФакт/><ТаблСчФакт><СведТов НомСтр=\"1\"><ДопСведТов "
        "АртикулТов=\"A-1\" ХарактерТов=\"Синий, 42\"/></СведТов></ТаблСчФакт></Документ></Файл>"));
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(both.doc.lines[0].name, "Синий, 42");
    EXPECT_EQ(both.doc.lines[0].article, "A-1");
}

// Without ВсегоОпл the total is the lines' sum, which stops at the 64-bit
// limit for absurd sums instead of wrapping round.
TEST(UpdReader, TotalOfAbsurdLinesStopsAtTheLimit) {
    const Parsed r = parse(updBytesOf("<Файл><Документ Функция=\"СЧФ\"><ТаблСчФакт>"
                                      "<СведТов НаимТов=\"А\" СтТовУчНал=\"60000000000000000.00\"/>"
                                      "<СведТов НаимТов=\"Б\" СтТовУчНал=\"60000000000000000.00\"/>"
                                      "</ТаблСчФакт></Документ></Файл>"));
    ASSERT_TRUE(r.ok) << r.status.message;
    ASSERT_EQ(r.doc.lines.size(), 2u);
    EXPECT_EQ(r.doc.lines[0].sumWithVat, 6000000000000000000);
    EXPECT_EQ(r.doc.totalWithVat, std::numeric_limits<int64_t>::max());
}

// One goods line read on its own: GTIN sources, padding and check digits.
TEST(UpdReader, LineGtinRules) {
    struct Row {
        const char* extra; // attributes of ДопСведТов
        const char* marking;
        std::string gtin;
    };
    const std::vector<Row> rows = {
        {"ГТИН=\"4607001234562\"", "", "04607001234562"},
        {"КодТов=\"4600000000008\"", "", "04600000000008"},
        {"КодТов=\"4600000000009\"", "", ""},
        {"КодТов=\"46000002\"", "", "00000046000002"}, // GTIN-8
        {"ГТИН=\"46070A1234562\"", "", "46070A1234562"},
        {"ГТИН=\"460700123456200\"", "", "460700123456200"},
        {"ГТИН=\"04607001234562\"", "<НомСредИдентТов><КИЗ>010460000000000821ABCDEF</КИЗ></НомСредИдентТов>",
         "04600000000008"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        const std::string xml =
            std::string("<СведТов><ДопСведТов ") + row.extra + ">" + row.marking + "</ДопСведТов></СведТов>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        EXPECT_EQ(edo::readUpdLine(doc.first_child(), 1).gtin, row.gtin);
    }
}

// A line is read in one walk; what it finds must be what findElement finds:
// a direct child before anything deeper, an earlier parent before a later one.
TEST(UpdReader, LineLookupsFollowFindElementOrder) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<СведТов><Акциз><Х><СумНал><СумНал>1.00</СумНал></СумНал></Х></Акциз>"
                                "<СумНал><СумНал>2.00</СумНал></СумНал><A><B><НалСт>глубоко</НалСт></B>"
                                "<НалСт>ближе</НалСт></A></СведТов>"));
    const pugi::xml_node line = doc.first_child();
    const edo::UpdLine read = edo::readUpdLine(line, 1);
    EXPECT_EQ(read.vatSum, 200);
    EXPECT_EQ(read.vatRate, "ближе");
    EXPECT_EQ(read.vatRate, std::string(edo::findElement(line, "НалСт").text().get()));
}

// Elements of Документ are found wherever they stand, goods lines included,
// in the same order as everywhere else: an element in a line comes before
// one whose parent follows the line.
TEST(UpdReader, DocumentLookupsIncludeGoodsLines) {
    struct Row {
        std::string inLine, afterTable, basis;
        int kind;
    };
    const std::string later = "<СвПродПер><СвПер><ОснПер НаимОсн=\"После\"/></СвПер></СвПродПер>";
    const std::vector<Row> rows = {
        {"", later, "После", 0},
        {"<ОснПер НаимОсн=\"В строке\"/>", later, "В строке", 0},
        {"<Х><ИспрДок/></Х>", "", "", 1},
        {"<ДопСведТов><ДокПодтвОтгр>Накладная</ДокПодтвОтгр></ДопСведТов>", "", "Накладная", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inLine);
        const Parsed r =
            parse(updBytesOf("<Файл><Документ Функция=\"СЧФДОП\"><СвСчФакт НомерДок=\"1\"/><ТаблСчФакт>"
                             "<СведТов НаимТов=\"А\">" +
                             row.inLine + "</СведТов><СведТов НаимТов=\"Б\"/></ТаблСчФакт>" + row.afterTable +
                             "</Документ></Файл>"));
        ASSERT_TRUE(r.ok) << r.status.message;
        EXPECT_EQ(r.doc.basis, row.basis);
        EXPECT_EQ(r.doc.kind, row.kind);
        EXPECT_EQ(r.doc.lines.size(), 2u);
    }
}

TEST(UpdReader, DocumentKinds) {
    struct Row {
        const char* xml;
        int kind;
    };
    const std::vector<Row> rows = {
        {"<Документ Функция=\"КСЧФДИС\"/>", 2},
        {"<Документ Функция=\"КДИС\"/>", 2},
        {"<Документ Функция=\"ДИС\"/>", 2},
        {"<Документ Функция=\"СЧФДОП\"><СвСчФакт><ИспрСчФ/></СвСчФакт></Документ>", 1},
        {"<Документ Функция=\"СЧФДОП\"><СвСчФакт><ИспрДок/></СвСчФакт></Документ>", 1},
        {"<Документ НомИспрСчФ=\"2\"/>", 1},
        {"<Документ Функция=\"СЧФ\"/>", 0},
        {"<Документ><СвСчФакт/></Документ>", 0},
        {"<Документ/>", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(row.xml));
        EXPECT_EQ(edo::documentKind(doc, doc.first_child()), row.kind);
    }
    EXPECT_EQ(edo::documentKindName(0), "УПД");
    EXPECT_EQ(edo::documentKindName(7), "документ");
}

TEST(UpdReader, XmlLookups) {
    pugi::xml_document doc;
    ASSERT_TRUE(
        doc.load_string("<r><a><x v=\"deep\">deep text</x></a><x v=\"\">direct</x><b><y>first y</y></b>"
                        "<c><y>second y</y></c></r>"));
    const pugi::xml_node root = doc.first_child();
    EXPECT_STREQ(edo::findElement(root, "x").text().get(), "direct"); // a direct child wins
    EXPECT_STREQ(edo::findElement(root, "y").text().get(), "first y");
    EXPECT_FALSE(edo::findElement(root, "z"));
    EXPECT_FALSE(edo::findElement(pugi::xml_node(), "x"));
    EXPECT_EQ(edo::descendantValue(root.child("a"), "x", "v"), "deep");
    EXPECT_EQ(edo::descendantValue(root, "x", "v"), "direct"); // empty attribute: the text
    EXPECT_EQ(edo::descendantValue(root, "x"), "direct");
    EXPECT_EQ(edo::descendantValue(root, "z", "v"), "");
    EXPECT_EQ(edo::xmlAttrOf(root.child("a").child("x"), "v"), "deep");
    EXPECT_EQ(edo::xmlAttrOf(pugi::xml_node(), "v"), "");
    EXPECT_TRUE(edo::readParty(pugi::xml_node()).inn.empty());

    std::string line;
    edo::appendAddressPart(line, "г. ", "");
    EXPECT_EQ(line, "");
    edo::appendAddressPart(line, "", "101000");
    edo::appendAddressPart(line, "г. ", "Москва");
    EXPECT_EQ(line, "101000, г. Москва");
}

TEST(UpdReader, HostileNestingDoesNotExhaustTheStack) {
    constexpr int depth = 200000;
    std::string xml;
    xml.reserve(depth * 8);
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    const Parsed r = parse(updBytesOf(xml));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status.code, 16);
    EXPECT_EQ(r.status.detail, "root=a");

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_FALSE(edo::findElement(doc.first_child(), "Документ"));

    // The same depth inside a document and inside one of its goods lines.
    const std::string deep = xml;
    const Parsed nested =
        parse(updBytesOf("<Файл><Документ Функция=\"СЧФ\">" + deep + "<ТаблСчФакт><СведТов НомСтр=\"1\">" +
                         deep + "</СведТов></ТаблСчФакт></Документ></Файл>"));
    ASSERT_TRUE(nested.ok) << nested.status.message;
    EXPECT_EQ(nested.doc.lines.size(), 1u);
}

// The published titles: whatever Part of them the reader's rules cover.
TEST(UpdReader, PublishedSamples) {
    auto load = [](const std::string& name) {
        const std::filesystem::path path = updSamplePath("upd/" + name);
        return edo::toBytes(readUpdFile(path));
    };

    const Parsed legal =
        parse(load("ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_0dc17582-d11d-4a4d-8e25-"
                   "816d59870ef4.xml"));
    ASSERT_TRUE(legal.ok) << legal.status.message;
    EXPECT_EQ(legal.doc.encoding, "windows-1251");
    EXPECT_EQ(legal.doc.formatVersion, "5.01");
    EXPECT_EQ(legal.doc.lines.size(), 1u);
    EXPECT_FALSE(legal.doc.seller.inn.empty());
    EXPECT_FALSE(legal.doc.signerName.empty());

    const Parsed entrepreneur =
        parse(load("ON_NSCHFDOPPR_2LT-600003352_2LT-600006439_20210426_afb6cce6-6cb9-4147-"
                   "bc2f-689be4fd2198.xml"));
    ASSERT_TRUE(entrepreneur.ok);
    EXPECT_EQ(entrepreneur.doc.seller.inn.size(), 12u);

    const Parsed corrected =
        parse(load("ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_a5011718-844e-4bba-b15c-"
                   "a1c15e49a691.xml"));
    ASSERT_TRUE(corrected.ok);
    EXPECT_EQ(corrected.doc.kind, 1);
    EXPECT_EQ(corrected.doc.number, "123");
    EXPECT_EQ(corrected.doc.seller.name, "ООО \"К-Солюшионс\"");
    EXPECT_EQ(corrected.doc.seller.address, "125167, 77, ул. Ленинградский, д. 37К9");
    EXPECT_EQ(corrected.doc.buyer.name, "Филиппов Сергей Владимирович");
    EXPECT_EQ(corrected.doc.basis, "Без документа-основания");
    EXPECT_EQ(corrected.doc.signerPosition, "Инженер");
    EXPECT_EQ(corrected.doc.signerName, "Говоров Константин Александрович");
    EXPECT_EQ(corrected.doc.lines[0].vatSum, 0);

    const Parsed advance =
        parse(load("ON_NSCHFDOPPR_2BM-7707049388-2012052807482517145600000000000_2BM-7714186804-"
                   "997150001-201803160155224912276_20200604_c3fc4e4f-bc0d-4baf-88c8-"
                   "c6f1c2e037d5.xml"));
    ASSERT_TRUE(advance.ok);
    EXPECT_EQ(advance.doc.lines.size(), 1u);

    const Parsed lite = parse(load("EdoLite_Chapter_3_1_SampleUpd.xml"));
    ASSERT_TRUE(lite.ok);
    EXPECT_EQ(lite.doc.encoding, "utf-8");
    ASSERT_EQ(lite.doc.lines.size(), 5u);
    EXPECT_EQ(lite.doc.lines[0].lineNo, 1);
    EXPECT_EQ(lite.doc.lines[0].sellerLineNo, 0);
    EXPECT_EQ(lite.doc.lines[2].packages, (std::vector<std::string>{"1111111", "222222", "333333", "09876"}));
    EXPECT_EQ(lite.doc.lines[2].rawCodes, (std::vector<std::string>{"12345", "54321"}));
    EXPECT_EQ(lite.doc.markedLineCount(), 1);
    EXPECT_EQ(lite.doc.basis, "Наименование дока 1 № Номер документа 1 от 02.11.2019");
    EXPECT_EQ(lite.doc.signerName, "Алхазов Дмитрий Михайлович");
    EXPECT_EQ(lite.doc.signerPosition, "Ответственное лицо");
    EXPECT_EQ(lite.doc.totalWithVat, 1613216);

    const Parsed title502 = parse(load("generate_utd970_05_02_01_title0_resp.xml"));
    ASSERT_TRUE(title502.ok) << title502.status.message;
    EXPECT_EQ(title502.doc.formatVersion, "5.02");
    ASSERT_EQ(title502.doc.lines.size(), 2u);
    EXPECT_EQ(title502.doc.lines[0].packages, (std::vector<std::string>{"НомСредИдентТов-ИдентТрансУпак"}));
    EXPECT_EQ(title502.doc.lines[0].rawCodes, (std::vector<std::string>{"НомСредИдентТов-КИЗ"}));
    EXPECT_EQ(title502.doc.basis, "ОснПер-РеквНаимДок № 567 от 14.02.2024");
    EXPECT_EQ(title502.doc.signerPosition, "Должность");
    EXPECT_EQ(title502.doc.signerName, "Иванов Иван Иванович");

    // A buyer's title is no seller title: it has no goods lines.
    const Parsed buyer = parse(load("generate_utd970_05_02_01_title1_resp.xml"));
    EXPECT_FALSE(buyer.ok);
    EXPECT_EQ(buyer.status.code, 16);
}

} // namespace

// The totals are read from the table's first ВсегоОпл wherever it stands
// among the lines, in a table under Документ or deeper, in both encodings.
TEST(UpdReader, TotalsComeFromTheTablesFirstTotals) {
    const std::string line = "<СведТов НомСтр=\"1\" НаимТов=\"Т\" СтТовУчНал=\"3\"/>";
    const std::string first = "<ВсегоОпл СтТовБезНДСВсего=\"10\" СтТовУчНалВсего=\"12\"><СумНалВсего>"
                              "<СумНал>2</СумНал></СумНалВсего></ВсегоОпл>";
    const std::string second = "<ВсегоОпл СтТовБезНДСВсего=\"70\" СтТовУчНалВсего=\"80\"/>";
    struct Row {
        std::string what;
        std::string table;
        bool nested;
        int64_t withoutVat, vat, withVat;
    };
    const std::vector<Row> rows = {
        {"after the lines", line + line + first + second, false, 1000, 200, 1200},
        {"before the lines", first + line + second + line, false, 1000, 200, 1200},
        {"between other elements", "<Прочее/>" + line + "<Прочее/>" + first + line + second, false, 1000, 200,
         1200},
        {"deeper table", line + first + line + second, true, 1000, 200, 1200},
        {"none", line + line, false, 0, 0, 600},
    };
    for (const Row& row : rows) {
        const std::string table = "<ТаблСчФакт>" + row.table + "</ТаблСчФакт>";
        const std::string body = row.nested ? "<Обёртка>" + table + "</Обёртка>" : table;
        const std::string text = "<Файл><Документ Функция=\"СЧФ\">" + body + "</Документ></Файл>";
        for (const bool cp1251 : {false, true}) {
            SCOPED_TRACE(row.what + (cp1251 ? " windows-1251" : " UTF-8"));
            const Parsed r = parse(cp1251 ? edo::toBytes(edo::utf8ToCp1251(
                                                "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + text))
                                          : updBytesOf(text));
            ASSERT_TRUE(r.ok) << r.status.message;
            EXPECT_EQ(r.doc.lines.size(), 2u);
            EXPECT_EQ(r.doc.totalWithoutVat, row.withoutVat);
            EXPECT_EQ(r.doc.totalVat, row.vat);
            EXPECT_EQ(r.doc.totalWithVat, row.withVat);
        }
    }
}
