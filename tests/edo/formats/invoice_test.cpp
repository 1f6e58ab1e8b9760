/*
 * Checks the HTML invoice made from a UpdDocument, together with the text helpers that format
 * numbers, units, VAT rates, quotes and names. A document is either parsed from a fixture title or
 * filled by hand with line(), then passed with InvoiceOptions to renderInvoiceHtml. The golden
 * tests compare the whole page byte for byte and then look for single fragments; the fragment
 * checks still run when expectGolden rewrites its file, so a refreshed page must keep them. Money
 * is an integer in hundredths of a rouble and quantity an integer in thousandths: 123456 prints as
 * 1 234,56 and a quantity of 1500 as 1,500.
 */
#include "edo/formats/invoice.h"

#include <gtest/gtest.h>

#include <limits>

#include "edo/core/dates.h"
#include "edo/formats/print_text.h"
#include "edo/formats/upd_reader.h"
#include "formats_test_support.h"

namespace {

using formats_test::expectGolden;
using formats_test::fixturePath;
using formats_test::readFile;

// A plain byte search, so a fragment must match the page's tags, blanks and escapes exactly.
bool contains(const std::string& page, const std::string& part) {
    return page.find(part) != std::string::npos;
}

// The sums are taken as given and not checked against price times quantity, so a test can pass
// figures that do not agree. sumWithoutVat stays unset, which makes the page derive that total
// from the other two unless a test fills it in.
edo::UpdLine line(int lineNo, const std::string& name, const std::string& rate, int64_t quantity,
                  int64_t price, int64_t vatSum, int64_t sumWithVat) {
    edo::UpdLine l;
    l.lineNo = lineNo;
    l.name = name;
    l.vatRate = rate;
    l.quantity = quantity;
    l.price = price;
    l.vatSum = vatSum;
    l.sumWithVat = sumWithVat;
    l.okei = "796";
    return l;
}

TEST(PrintText, EscapingAndQuotes) {
    // The apostrophe passes through unchanged, so escaped text fits element content and
    // double-quoted attributes, but not single-quoted ones.
    EXPECT_EQ(edo::htmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    struct Case {
        const char* text;
        const char* expected;
    };
    // The character before a quote decides its side: at the start of the text, after a blank, a
    // tab or "(" it opens, after a letter or another closing quote it closes. In the nested name
    // the quote before СКБ follows a blank and opens, and the two at the end both close.
    const Case cases[] = {
        {"ООО \"Ромашка\"", "ООО «Ромашка»"},   {"\"А\" и (\"Б\")", "«А» и («Б»)"},
        {"АО \"ПФ \"СКБ\"\"", "АО «ПФ «СКБ»»"}, {"x\t\"y\"", "x\t«y»"},
        {"без кавычек", "без кавычек"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::typographicQuotes(c.text), c.expected) << c.text;
}

TEST(PrintText, NumbersTable) {
    EXPECT_EQ(edo::groupThousands(0), "0");
    EXPECT_EQ(edo::groupThousands(999), "999");
    EXPECT_EQ(edo::groupThousands(1000), "1 000");
    EXPECT_EQ(edo::groupThousands(-1234567), "-1 234 567");
    // The smallest value has no positive counterpart in 64 bits, so flipping its sign before
    // grouping would overflow.
    EXPECT_EQ(edo::groupThousands(INT64_MIN), "-9 223 372 036 854 775 808");
    EXPECT_EQ(edo::formatMoneyRu(123456), "1 234,56");
    EXPECT_EQ(edo::formatMoneyRu(100000), "1 000,00");
    // The whole part of -5 is 0 after division by 100, which has no sign of its own; the minus
    // must be carried over separately.
    EXPECT_EQ(edo::formatMoneyRu(-5), "-0,05");
    EXPECT_EQ(edo::formatMoneyRu(0), "0,00");
    // The three decimals are printed even when they are zeros, and values below one are padded: 7
    // thousandths give 0,007.
    EXPECT_EQ(edo::formatQuantityRu(1500), "1,500");
    EXPECT_EQ(edo::formatQuantityRu(-1234500), "-1 234,500");
    EXPECT_EQ(edo::formatQuantityRu(7), "0,007");
}

TEST(PrintText, UnitsAndVatRates) {
    // A code outside the table comes back as it is (999), and an empty code stays empty.
    const std::pair<const char*, const char*> units[] = {
        {"796", "шт"}, {"166", "кг"},   {"163", "г"},   {"168", "т"},     {"112", "л"},   {"006", "м"},
        {"055", "м²"}, {"778", "упак"}, {"715", "пар"}, {"839", "компл"}, {"999", "999"}, {"", ""}};
    for (const auto& [code, name] : units)
        EXPECT_EQ(edo::unitShortName(code), name) << code;

    // The percent sign is added only where it is missing, so "20" and "20%" print alike. An empty
    // rate reads as VAT-free, and the words for that get no percent sign.
    const std::pair<const char*, const char*> rates[] = {
        {"", "без НДС"}, {"20", "20%"},          {"20%", "20%"}, {"10/110", "10/110%"},
        {"0", "0%"},     {"без НДС", "без НДС"}, {"5,5", "5,5%"}};
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(edo::vatRateText(rate), text) << rate;

    EXPECT_TRUE(edo::isVatFree(""));
    EXPECT_TRUE(edo::isVatFree("без НДС"));
    EXPECT_TRUE(edo::isVatFree("БЕЗ НДС"));
    EXPECT_FALSE(edo::isVatFree("Без НДС")); // exact bytes only
    // A zero rate is still a VAT rate and must not be treated like a line without VAT.
    EXPECT_FALSE(edo::isVatFree("0%"));
}

TEST(PrintText, NamesTable) {
    // Blanks, tabs and line feeds separate words and runs of them give no empty words. A carriage
    // return is not a separator and stays attached to its word.
    EXPECT_EQ(edo::splitWords(" a\tб\n\nв\r "), (std::vector<std::string>{"a", "б", "в\r"}));
    EXPECT_TRUE(edo::splitWords(" \t\n").empty());
    // The letter after a hyphen is capitalised too, and the rest are lowered. The letter ё has its
    // own check because it lies outside the contiguous а-я range in Unicode.
    EXPECT_EQ(edo::titleCaseWord("иванов-ПЕТРОВ"), "Иванов-Петров");
    EXPECT_EQ(edo::titleCaseWord("ёЛКИН"), "Ёлкин");
    EXPECT_EQ(edo::titleCaseName("  СИДОРОВ   пётр\tиванович "), "Сидоров Пётр Иванович");
    struct Case {
        const char* name;
        const char* expected;
    };
    // The first word is kept whole and at most two initials follow, so the fourth word of "a b c
    // d" is dropped. A name of blanks alone gives an empty string, not a stray dot.
    const Case cases[] = {
        {"иванов иван иванович", "Иванов И. И."},
        {"ПЕТРОВ пётр", "Петров П."},
        {"Кузнецов", "Кузнецов"},
        {"a b c d", "A B. C."},
        {"ёлкин ёж ёмкий", "Ёлкин Ё. Ё."},
        {"  ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::initialsName(c.name), c.expected) << c.name;
}

TEST(Invoice, PartyDisplayNameTable) {
    struct Case {
        const char* inn;
        const char* name;
        const char* expected;
    };
    // The length of the INN picks the branch. With 10 digits only the quotes change, and even the
    // double blank survives; with 12 digits the name is treated as an entrepreneur's: blanks are
    // collapsed, capitals are turned into title case and "ИП " is put in front unless the name
    // already begins with it or with the full wording in either case. An empty name leaves the
    // bare prefix with its trailing blank.
    const Case cases[] = {
        {"7701234566", "ООО \"Ромашка\"", "ООО «Ромашка»"},
        {"7701234566", "ООО  РОМАШКА", "ООО  РОМАШКА"}, // an organisation keeps its name
        {"500100732259", "СИДОРОВ  ПЁТР ИВАНОВИЧ", "ИП Сидоров Пётр Иванович"},
        {"500100732259", "Сидоров  Пётр\tИванович", "ИП Сидоров Пётр Иванович"},
        {"500100732259", "ИП  Сидоров П.И.", "ИП Сидоров П.И."},
        {"500100732259", "Индивидуальный предприниматель Сидоров", "Индивидуальный предприниматель Сидоров"},
        {"500100732259", "индивидуальный предприниматель Сидоров", "индивидуальный предприниматель Сидоров"},
        // A capitalised name that already begins with "ИП" gets no second prefix.
        {"500100732259", "ИП СИДОРОВ ПЁТР", "ИП Сидоров Пётр"},
        {"500100732259", "", "ИП "},
    };
    for (const Case& c : cases) {
        edo::PartyInfo party;
        party.inn = c.inn;
        party.name = c.name;
        EXPECT_EQ(edo::partyDisplayName(party), c.expected) << c.name;
    }
}

// A document of the seller's title fixture: an organisation with bank
// details, lines at 20% and 10%, totals given by the document.
TEST(Invoice, GoldenPageOfTheFixtureWithMixedRates) {
    edo::UpdDocument doc;
    edo::OpStatus status;
    // Stops the test here, since a page made from a half-read document would only add misleading
    // failures.
    ASSERT_TRUE(edo::parseUpd(readFile(fixturePath("titles/seller_503.xml")), doc, status)) << status.message;
    const std::string page = edo::renderInvoiceHtml(doc, edo::InvoiceOptions{});
    expectGolden(page, "invoice/mixed_rates.html");
    // With empty options the number and date come from the document. The title keeps the numeric
    // date, while the heading spells out the month.
    EXPECT_TRUE(contains(page, "<title>Счёт на оплату № А-125 от 01.03.2024</title>"));
    EXPECT_TRUE(contains(page, "<h1>Счёт на оплату № А-125 от 1 марта 2024 г.</h1>"));
    // Lines at 20% and 10% share no rate, so the label names none; compare the page with one
    // common rate below.
    EXPECT_TRUE(contains(page, "<td>В том числе НДС:</td><td>220,00</td>"));
    EXPECT_TRUE(
        contains(page, "<b>Одна тысяча четыреста двадцать рублей 00 копеек, в том числе НДС — 220 рублей 00 "
                       "копеек</b>"));
    EXPECT_TRUE(contains(page, "<tr><td>Основание:</td><td><b>УПД № А-125 от 01.03.2024</b></td></tr>"));
    EXPECT_TRUE(contains(page, "ПАО «Банк»"));
    EXPECT_TRUE(contains(page, "<td>Петров П. С.</td>"));
    EXPECT_TRUE(contains(page, "<td><b>Руководитель</b></td>"));
}

// No number, no date, empty options; an entrepreneur in capitals without a
// signer; VAT-free lines; totals taken from the lines; outside texts holding
// markup.
TEST(Invoice, GoldenPageOfAnEntrepreneurWithoutVat) {
    edo::UpdDocument doc;
    doc.seller.inn = "500100732259";
    doc.seller.name = "СИДОРОВ  ПЁТР ИВАНОВИЧ";
    doc.seller.ogrn = "304500100000011";
    doc.seller.address = "г. Химки, ул. <Мира> & Co";
    doc.buyer.inn = "7704123458";
    doc.buyer.kpp = "770401001";
    doc.buyer.name = "ООО \"Лето & <Зима>\"";
    doc.buyer.ogrn = "1027700000000"; // never printed for the buyer
    // The totals come from these lines: 50000 + 1000 + 500 = 51500, printed as 515,00. The empty
    // rate of the second line counts as VAT-free like the wording of the other two.
    edo::UpdLine free1 = line(1, "Услуга \"Доставка\"", "без НДС", 1000, 50000, 0, 50000);
    free1.unitName = "усл";
    edo::UpdLine free2 = line(2, "Тара <возвратная>", "", 0, 1000, 0, 1000);
    free2.okei.clear();
    edo::UpdLine free3 = line(3, "Прочее", "без НДС", 2000, 250, 0, 500);
    free3.okei = "999";
    doc.lines = {free1, free2, free3};
    const std::string page = edo::renderInvoiceHtml(doc, edo::InvoiceOptions{});
    expectGolden(page, "invoice/entrepreneur_no_vat.html");
    // Without a date the title and heading end right after "от ", whereas the basis line leaves
    // that word out altogether.
    EXPECT_TRUE(contains(page, "<title>Счёт на оплату № б/н от </title>"));
    EXPECT_TRUE(contains(page, "<h1>Счёт на оплату № б/н от </h1>"));
    EXPECT_TRUE(contains(page, "<td><b>УПД № б/н</b></td>"));
    // With no signer given, an entrepreneur signs personally: the initials are built from the
    // seller's own name.
    EXPECT_TRUE(
        contains(page, "<td><b>Индивидуальный предприниматель</b></td><td class=\"line\"></td><td>Сидоров П. "
                       "И.</td>"));
    // The 12-digit INN also changes the label of the registration number to ОГРНИП. Markup in the
    // address must arrive escaped.
    EXPECT_TRUE(contains(page,
                         "ИП Сидоров Пётр Иванович, ИНН 500100732259, ОГРНИП 304500100000011, г. Химки, ул. "
                         "&lt;Мира&gt; &amp; Co"));
    EXPECT_TRUE(contains(page, "ООО «Лето &amp; &lt;Зима&gt;», ИНН 7704123458, КПП 770401001</b>"));
    EXPECT_FALSE(contains(page, "1027700000000"));
    EXPECT_TRUE(contains(page, "<td>КПП —</td>"));
    EXPECT_TRUE(contains(page, "<td>Без НДС:</td><td>—</td>"));
    EXPECT_TRUE(contains(page, "<td>Итого без НДС:</td><td>515,00</td>"));
    EXPECT_TRUE(contains(page, "Пятьсот пятнадцать рублей 00 копеек, без НДС</b>"));
    EXPECT_TRUE(contains(page, "<td class=\"n\"></td><td class=\"c\"></td>")); // quantity 0, no OKEI
    EXPECT_TRUE(contains(page, "<td class=\"c\">999</td>"));                   // unknown OKEI
    EXPECT_TRUE(contains(page, "<td class=\"c\">без НДС</td><td class=\"n\">—</td>"));
    EXPECT_TRUE(contains(page, "Услуга «Доставка»"));
    EXPECT_TRUE(contains(page, "Тара &lt;возвратная&gt;"));
}

// Sums beyond what 64 bits hold, from a document without totals, print at
// the limit instead of wrapping round into negative amounts.
TEST(Invoice, AbsurdSumsStopAtTheLimit) {
    edo::UpdDocument doc;
    doc.seller.name = "ООО «Поставщик»";
    // Two lines of 6000000000000000000 make 12000000000000000000, above the 64-bit limit of
    // 9223372036854775807. The sum stops at that limit, whose last two digits print as kopecks: 92
    // 233 720 368 547 758,07.
    doc.lines = {line(1, "Первое", "20%", 1000, 1, 5000000000000000000, 6000000000000000000),
                 line(2, "Второе", "20%", 1000, 1, 5000000000000000000, 6000000000000000000)};
    EXPECT_EQ(doc.linesTotalWithVat(), std::numeric_limits<int64_t>::max());
    const std::string page = edo::renderInvoiceHtml(doc, edo::InvoiceOptions{});
    EXPECT_TRUE(contains(page, "92 233 720 368 547 758,07")) << page;
    // A negative amount in a cell would follow its tag directly. The dash shown for a missing
    // value is another character and does not match.
    EXPECT_FALSE(contains(page, ">-"));
}

// Options set by the user, one common rate written two ways, negative and
// thousand-rouble amounts.
TEST(Invoice, GoldenPageWithOptionsAndOneCommonRate) {
    edo::UpdDocument doc;
    doc.number = "125";
    doc.date = edo::parseDate("01.03.2024");
    doc.seller.inn = "7701234566";
    doc.seller.kpp = "770101001";
    doc.seller.name = "ООО \"Ромашка\"";
    doc.seller.ogrn = "1027700000011";
    doc.seller.bankName = "ignored when the options name a bank";
    doc.signerPosition = "Генеральный директор";
    doc.signerName = "петров павел сергеевич";
    doc.buyer.name = "Покупатель";
    // The rates "20" and "20%" must count as one, so that the totals can name it. The VAT adds up
    // to 20000 - 1 = 19999, printed as 199,99.
    edo::UpdLine a = line(1, "Товар", "20", 1000, 100000, 20000, 120000);
    a.sumWithoutVat = 100000;
    a.fullName = "Товар полное наименование";
    edo::UpdLine b = line(2, "Скидка", "20%", -1000, -5, -1, -5);
    b.sumWithoutVat = -4;
    doc.lines = {a, b};
    edo::InvoiceOptions options;
    // Number, date, basis and bank given here win over the values of the document, which are set
    // differently above to show it.
    options.number = "С-7 & <1>";
    options.date = "01.02.2024";
    options.basis = "Договор № 17 \"поставки\"";
    options.bankName = "АО \"Банк\"";
    options.bik = "044525225";
    options.corrAccount = "30101810400000000225";
    options.account = "40702810900000012345";
    const std::string page = edo::renderInvoiceHtml(doc, options);
    expectGolden(page, "invoice/options_common_rate.html");
    EXPECT_TRUE(contains(page, "<title>Счёт на оплату № С-7 &amp; &lt;1&gt; от 01.02.2024</title>"));
    EXPECT_TRUE(contains(page, "<h1>Счёт на оплату № С-7 &amp; &lt;1&gt; от 1 февраля 2024 г.</h1>"));
    // The user's basis text is only escaped; its straight quotes do not become typographic ones as
    // those in the bank name do.
    EXPECT_TRUE(contains(page, "<td><b>Договор № 17 &quot;поставки&quot;</b></td>"));
    EXPECT_TRUE(contains(page, "АО «Банк»"));
    EXPECT_FALSE(contains(page, "ignored when"));
    EXPECT_TRUE(contains(page, "<td>В том числе НДС 20%:</td><td>199,99</td>"));
    EXPECT_TRUE(contains(page, "<td class=\"n\">-0,05</td>"));
    EXPECT_TRUE(contains(page, "<td class=\"n\">1 000,00</td>"));
    EXPECT_TRUE(contains(page, ", в том числе НДС 20% — 199 рублей 99 копеек</b>"));
    EXPECT_TRUE(contains(page, "Товар полное наименование"));
    EXPECT_TRUE(
        contains(page, "<td><b>Генеральный директор</b></td><td class=\"line\"></td><td>Петров П. С.</td>"));
    EXPECT_TRUE(contains(page, "ООО «Ромашка», ИНН 7701234566, КПП 770101001, ОГРН 1027700000011"));
}

TEST(Invoice, EdgeCases) {
    edo::UpdDocument doc;
    doc.seller.inn = "7701234566";
    doc.lines = {line(1, "x", "без НДС", 1000, 100, 0, 120)};

    // A date option in another form stays unchanged in both places.
    edo::InvoiceOptions options;
    // This text does not parse as a date, so the heading cannot spell it out and must repeat it
    // unchanged.
    options.date = "1 марта";
    std::string page = edo::renderInvoiceHtml(doc, options);
    EXPECT_TRUE(contains(page, "<title>Счёт на оплату № б/н от 1 марта</title>"));
    EXPECT_TRUE(contains(page, "<h1>Счёт на оплату № б/н от 1 марта</h1>"));
    // A 10-character INN without a signer: "Руководитель" and an empty signer cell.
    EXPECT_TRUE(contains(page, "<td><b>Руководитель</b></td><td class=\"line\"></td><td></td>"));

    // A VAT total while every line is VAT-free: the label without a rate, the amount printed.
    doc.totalVat = 20;
    page = edo::renderInvoiceHtml(doc, {});
    // The document's own VAT total wins over the zero VAT of its line, and the gross total still
    // comes from the line: 120 - 20 = 100, which is the 1,00 checked next.
    EXPECT_TRUE(contains(page, "<td>В том числе НДС:</td><td>0,20</td>"));
    // Without amounts without VAT on the lines, that total is W - V.
    EXPECT_TRUE(contains(page, "<td>Итого без НДС:</td><td>1,00</td>"));
    // Only the roubles of the total are spelled in words; the kopecks and the VAT amount stay in
    // digits.
    EXPECT_TRUE(contains(page, "<b>Один рубль 20 копеек, в том числе НДС — 0 рублей 20 копеек</b>"));
}

} // namespace
