#include "edo/formats/invoice.h"

#include "edo/core/dates.h"
#include "edo/core/money.h"
#include "edo/formats/print_text.h"
#include "edo/formats/words.h"

namespace edo {

namespace {

const char* const kStyleSheet =
    "@page { size: A4; margin: 12mm 12mm 12mm 15mm; }\n"
    "body { font-family: Arial, sans-serif; font-size: 9.5pt; color: #000; background: #fff; max-width: "
    "190mm; margin: 12px auto; }\n"
    "table { border-collapse: collapse; width: 100%; }\n"
    ".bank td { border: 1px solid #000; padding: 2px 4px; vertical-align: top; }\n"
    ".small { font-size: 8pt; }\n"
    "h1 { font-size: 14pt; margin: 14px 0 4px; padding-bottom: 4px; border-bottom: 2px solid #000; }\n"
    ".req td { padding: 3px 0; vertical-align: top; }\n"
    ".req td:first-child { width: 95px; }\n"
    ".goods { margin-top: 10px; border: 2px solid #000; }\n"
    ".goods th, .goods td { border: 1px solid #000; padding: 3px 4px; }\n"
    ".goods th { background: #f0f0f0; font-weight: bold; text-align: center; }\n"
    ".goods td.n { text-align: right; white-space: nowrap; }\n"
    ".goods td.c { text-align: center; }\n"
    ".tot td { padding: 2px 4px; text-align: right; font-weight: bold; white-space: nowrap; }\n"
    ".tot td:first-child { width: 80%; }\n"
    ".words { margin-top: 8px; border-bottom: 2px solid #000; padding-bottom: 6px; }\n"
    ".sign { margin-top: 28px; width: auto; }\n"
    ".sign td { vertical-align: bottom; padding: 0 4px; }\n"
    ".line { border-bottom: 1px solid #000; width: 160px; }\n"
    ".noprint { margin: 0 0 12px; }\n"
    ".noprint button { font-size: 11pt; padding: 6px 16px; }\n"
    "@media print { .noprint { display: none; } body { margin: 0; } }\n";

bool isEntrepreneur(const PartyInfo& party) {
    return party.inn.size() == 12;
}

bool hasUpperLetter(const std::u32string& points) {
    for (const char32_t c : points) {
        if ((c >= 0x410 && c <= 0x42F) || c == 0x401 || (c >= U'A' && c <= U'Z'))
            return true;
    }
    return false;
}

bool hasLowerLetter(const std::u32string& points) {
    for (const char32_t c : points) {
        if ((c >= 0x430 && c <= 0x44F) || c == 0x451 || (c >= U'a' && c <= U'z'))
            return true;
    }
    return false;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

void appendPart(std::string& line, const char* prefix, const std::string& value) {
    if (value.empty())
        return;
    line += prefix;
    line += value;
}

std::string twoDigits(int64_t value) {
    std::string out;
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
    return out;
}

std::string cell(const char* cls, const std::string& content) {
    std::string out = "<td";
    if (cls != nullptr) {
        out += " class=\"";
        out += cls;
        out += '"';
    }
    out += '>';
    out += content;
    out += "</td>";
    return out;
}

} // namespace

std::string partyDisplayName(const PartyInfo& party) {
    std::string name = party.name;
    if (isEntrepreneur(party)) {
        const std::u32string points = toCodePoints(name);
        const std::vector<std::string> words = splitWords(name);
        if (hasUpperLetter(points) && !hasLowerLetter(points)) {
            // A name in capitals is title-cased, but an "ИП" standing first
            // stays as it is so that no second prefix gets added below.
            name.clear();
            for (size_t i = 0; i < words.size(); ++i) {
                if (i > 0)
                    name += ' ';
                name += (i == 0 && words[0] == "ИП" && words.size() > 1) ? words[0] : titleCaseWord(words[i]);
            }
        } else {
            name = joinWords(words);
        }
        if (name.rfind("ИП ", 0) != 0 && name.find("редприниматель") == std::string::npos)
            name = "ИП " + name;
    }
    return typographicQuotes(name);
}

std::string renderInvoiceHtml(const UpdDocument& doc, const InvoiceOptions& options) {
    const PartyInfo& seller = doc.seller;
    const PartyInfo& buyer = doc.buyer;
    const std::string docNumber = doc.number.empty() ? "б/н" : doc.number;
    const std::string docDate = formatDate(doc.date);

    const std::string number = !options.number.empty() ? options.number : docNumber;
    const std::string date = !options.date.empty() ? options.date : docDate;
    std::string basis = options.basis;
    if (basis.empty()) {
        basis = "УПД № " + docNumber;
        if (!docDate.empty())
            basis += " от " + docDate;
    }
    const std::string bankName = !options.bankName.empty() ? options.bankName : seller.bankName;
    const std::string bik = !options.bik.empty() ? options.bik : seller.bik;
    const std::string corrAccount = !options.corrAccount.empty() ? options.corrAccount : seller.corrAccount;
    const std::string account = !options.account.empty() ? options.account : seller.bankAccount;
    std::string signerPosition = options.signerPosition;
    if (signerPosition.empty())
        signerPosition = doc.signerPosition;
    if (signerPosition.empty())
        signerPosition = isEntrepreneur(seller) ? "Индивидуальный предприниматель" : "Руководитель";
    std::string signerName = options.signerName;
    if (signerName.empty())
        signerName = doc.signerName;
    if (signerName.empty() && isEntrepreneur(seller))
        signerName = seller.name;

    // Working totals: the document's, else summed over the lines.
    const int64_t toPay = doc.totalWithVat != 0 ? doc.totalWithVat : doc.linesTotalWithVat();
    int64_t vat = doc.totalVat;
    int64_t withoutVat = doc.totalWithoutVat;
    if (vat == 0) {
        for (const UpdLine& line : doc.lines)
            vat = saturatedAdd(vat, line.vatSum);
    }
    if (withoutVat == 0) {
        for (const UpdLine& line : doc.lines)
            withoutVat = saturatedAdd(withoutVat, line.sumWithoutVat);
        if (withoutVat == 0)
            withoutVat = saturatedSub(toPay, vat);
    }

    bool anyVat = false;
    bool mixed = false;
    std::string commonRate;
    for (const UpdLine& line : doc.lines) {
        if (isVatFree(line.vatRate))
            continue;
        const std::string rate = vatRateText(line.vatRate);
        if (!anyVat)
            commonRate = rate;
        else if (rate != commonRate)
            mixed = true;
        anyVat = true;
    }
    if (vat != 0)
        anyVat = true;

    std::string supplierLine = partyDisplayName(seller);
    appendPart(supplierLine, ", ИНН ", seller.inn);
    appendPart(supplierLine, ", КПП ", seller.kpp);
    appendPart(supplierLine, isEntrepreneur(seller) ? ", ОГРНИП " : ", ОГРН ", seller.ogrn);
    appendPart(supplierLine, ", ", seller.address);
    std::string buyerLine = partyDisplayName(buyer);
    appendPart(buyerLine, ", ИНН ", buyer.inn);
    appendPart(buyerLine, ", КПП ", buyer.kpp);
    appendPart(buyerLine, ", ", buyer.address);

    std::string page;
    page.reserve(8192 + doc.lines.size() * 400);
    page += "<!DOCTYPE html>\n";
    page += "<html lang=\"ru\">\n";
    page += "<head>\n";
    page += "<meta charset=\"utf-8\">\n";
    page += "<title>Счёт на оплату № " + htmlEscape(number) + " от " + htmlEscape(date) + "</title>\n";
    page += "<style>\n";
    page += kStyleSheet;
    page += "</style>\n";
    page += "</head>\n";
    page += "<body>\n";
    page +=
        "<div class=\"noprint\"><button onclick=\"window.print()\">Печать / сохранить в PDF</button></div>\n";

    page += "<table class=\"bank\">\n";
    page += "<tr><td colspan=\"2\" rowspan=\"2\" style=\"width:55%\">" +
            htmlEscape(typographicQuotes(bankName)) +
            "<br><br><span class=\"small\">Банк получателя</span></td><td style=\"width:9%\">БИК</td>" +
            cell(nullptr, htmlEscape(bik)) + "</tr>\n";
    page += "<tr>" + cell(nullptr, "Сч. №") + cell(nullptr, htmlEscape(corrAccount)) + "</tr>\n";
    page += "<tr>" + cell(nullptr, "ИНН " + htmlEscape(seller.inn)) +
            cell(nullptr, "КПП " + htmlEscape(seller.kpp.empty() ? "—" : seller.kpp)) +
            "<td rowspan=\"2\">Сч. №</td><td rowspan=\"2\">" + htmlEscape(account) + "</td></tr>\n";
    page += "<tr><td colspan=\"2\">" + htmlEscape(partyDisplayName(seller)) +
            "<br><br><span class=\"small\">Получатель</span></td></tr>\n";
    page += "</table>\n";

    page += "<h1>Счёт на оплату № " + htmlEscape(number) + " от " + htmlEscape(dateInWords(date)) + "</h1>\n";

    page += "<table class=\"req\">\n";
    page += "<tr><td>Поставщик<br>(Исполнитель):</td><td><b>" + htmlEscape(supplierLine) + "</b></td></tr>\n";
    page += "<tr><td>Покупатель<br>(Заказчик):</td><td><b>" + htmlEscape(buyerLine) + "</b></td></tr>\n";
    page += "<tr><td>Основание:</td><td><b>" + htmlEscape(basis) + "</b></td></tr>\n";
    page += "</table>\n";

    page += "<table class=\"goods\">\n";
    page += "<tr><th>№</th><th>Товары (работы, услуги)</th><th>Кол-во</th><th>Ед.</th><th>Цена без НДС</th>"
            "<th>Ставка НДС</th><th>Сумма НДС</th><th>Сумма с НДС</th></tr>\n";
    for (const UpdLine& line : doc.lines) {
        page += "<tr>";
        page += cell("c", std::to_string(line.lineNo));
        page +=
            cell(nullptr, htmlEscape(typographicQuotes(!line.fullName.empty() ? line.fullName : line.name)));
        page += cell("n", line.quantity == 0 && line.okei.empty() ? "" : formatQuantityRu(line.quantity));
        page += cell("c", htmlEscape(!line.unitName.empty() ? line.unitName : unitShortName(line.okei)));
        page += cell("n", formatMoneyRu(line.price));
        page += cell("c", htmlEscape(vatRateText(line.vatRate)));
        page += cell("n", isVatFree(line.vatRate) ? "—" : formatMoneyRu(line.vatSum));
        page += cell("n", formatMoneyRu(line.sumWithVat));
        page += "</tr>\n";
    }
    page += "</table>\n";

    std::string vatLabel = "Без НДС";
    if (anyVat)
        vatLabel = mixed || commonRate.empty() ? "В том числе НДС" : "В том числе НДС " + commonRate;
    page += "<table class=\"tot\">\n";
    page += "<tr>" + cell(nullptr, "Итого без НДС:") + cell(nullptr, formatMoneyRu(withoutVat)) + "</tr>\n";
    page += "<tr>" + cell(nullptr, htmlEscape(vatLabel) + ":") +
            cell(nullptr, anyVat ? formatMoneyRu(vat) : "—") + "</tr>\n";
    page += "<tr>" + cell(nullptr, "Всего к оплате:") + cell(nullptr, formatMoneyRu(toPay)) + "</tr>\n";
    page += "</table>\n";

    std::string words = amountInWords(toPay);
    if (anyVat) {
        static const std::string rouble1 = "рубль", rouble2 = "рубля", rouble5 = "рублей";
        static const std::string kop1 = "копейка", kop2 = "копейки", kop5 = "копеек";
        const int64_t vatRoubles = vat / 100;
        const int64_t vatKopecks = vat < 0 ? -(vat % 100) : vat % 100;
        words += ", в том числе ";
        words += !commonRate.empty() && !mixed ? "НДС " + commonRate : "НДС";
        words += " — " + groupThousands(vatRoubles) + " " +
                 pluralForm(vatRoubles, rouble1, rouble2, rouble5) + " " + twoDigits(vatKopecks) + " " +
                 pluralForm(vatKopecks, kop1, kop2, kop5);
    } else {
        words += ", без НДС";
    }
    page += "<div class=\"words\">Всего наименований " + std::to_string(doc.lines.size()) + ", на сумму " +
            formatMoneyRu(toPay) + " руб.<br><b>" + htmlEscape(words) + "</b></div>\n";

    page += "<table class=\"sign\"><tr><td><b>" + htmlEscape(signerPosition) +
            "</b></td><td class=\"line\"></td>" + cell(nullptr, htmlEscape(initialsName(signerName))) +
            "</tr></table>\n";
    page += "</body>\n";
    page += "</html>\n";
    return page;
}

} // namespace edo
