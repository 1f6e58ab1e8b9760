#include "edo/formats/upd_reader.h"

#include <iterator>

#include "edo/core/dates.h"
#include "edo/core/marking.h"
#include "edo/core/money.h"
#include "edo/core/text.h"

namespace edo {

namespace {

std::string textOf(pugi::xml_node node) {
    return node ? std::string(node.text().get()) : std::string();
}

// Equality of two element names, inline: names usually differ within their
// first bytes, and this runs for every node of large titles.
bool sameName(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool nameIs(pugi::xml_node node, const char* name) {
    return sameName(node.name(), name);
}

size_t countChildren(pugi::xml_node node, const char* name) {
    size_t count = 0;
    for (pugi::xml_node child = node.child(name); child; child = child.next_sibling(name))
        ++count;
    return count;
}

// findElement for several names in one walk: found[i] is exactly what
// findElement(node, names[i]) gives. findElement takes the first element, in
// its visiting order (the node itself, then every element below it in
// document order), that has a child of the name, and that element's first
// such child. So for every name the match whose parent comes first in
// document order wins, and among children of one parent the first one.
// pugixml's own walk is iterative and far cheaper per node than stepping
// through the tree by hand, which matters on titles with 100,000 codes.
template <size_t N> class MultiFinder : public pugi::xml_tree_walker {
public:
    MultiFinder(const char* const (&names)[N], pugi::xml_node (&found)[N]) : names_(names), found_(found) {
        for (size_t i = 0; i < N; ++i) {
            prefixes_[i] = prefixOf(names[i]);
            parentOrder_[i] = -1;
            found_[i] = pugi::xml_node();
        }
    }

    // Offers one node at its level below the start node (0 for the start
    // node's children), in document order.
    void visit(pugi::xml_node node, size_t level) {
        // Nodes without a name (text) are neither matches nor parents.
        const char* name = node.name();
        if (*name)
            visitNamed(node, name, level);
    }

    void visitNamed(pugi::xml_node node, const char* name, size_t level) {
        // The order of the node's parent: 0 for the start node, else the
        // document-order number of the nearest ancestor at level - 1.
        int64_t* order = orderAt(level);
        *order = ++counter_;
        const int64_t parent = level == 0 ? 0 : order[-1];
        const uint16_t prefix = prefixOf(name);
        for (size_t i = 0; i < N; ++i) {
            if (prefixes_[i] == prefix && (parentOrder_[i] < 0 || parent < parentOrder_[i]) &&
                sameName(name, names_[i])) {
                parentOrder_[i] = parent;
                found_[i] = node;
            }
        }
    }

    // Offers every node below node, which stands at level (-1 for the start
    // node itself).
    void visitBelow(pugi::xml_node node, std::ptrdiff_t level) {
        base_ = static_cast<size_t>(level + 1);
        node.traverse(*this);
    }

    bool for_each(pugi::xml_node& node) override {
        const char* name = node.name();
        if (*name)
            visitNamed(node, name, base_ + static_cast<size_t>(depth()));
        return true;
    }

private:
    // The first two bytes of a non-empty name (the first letter of a Cyrillic
    // one), to pass over most names with one comparison.
    static uint16_t prefixOf(const char* name) {
        return static_cast<uint16_t>(static_cast<unsigned char>(name[0]) << 8 |
                                     static_cast<unsigned char>(name[1]));
    }

    // The slot of level in the orders of the current ancestors; the slot of
    // level - 1 stands right before it. Usual depths need no allocation.
    int64_t* orderAt(size_t level) {
        if (level < kInlineLevels)
            return &inlineOrder_[level];
        if (deepOrder_.size() <= level)
            deepOrder_.resize(level + 1);
        if (level == kInlineLevels)
            deepOrder_[level - 1] = inlineOrder_[level - 1];
        return &deepOrder_[level];
    }

    static constexpr size_t kInlineLevels = 32;
    const char* const (&names_)[N];
    pugi::xml_node (&found_)[N];
    uint16_t prefixes_[N];
    int64_t parentOrder_[N];
    int64_t inlineOrder_[kInlineLevels];
    std::vector<int64_t> deepOrder_; // every level once a walk goes deeper
    int64_t counter_ = 0;
    size_t base_ = 0;
};

template <size_t N>
void findElements(pugi::xml_node node, const char* const (&names)[N], pugi::xml_node (&found)[N]) {
    MultiFinder<N> finder(names, found);
    if (node)
        finder.visitBelow(node, -1);
}

// Leading blanks, an optional sign, then the leading decimal digits; 0 when
// there are none. Saturates instead of overflowing on absurd values.
int leadingInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < 1000000000LL)
            value = value * 10 + (text[i] - '0');
    }
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(negative ? -value : value);
}

bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// 8, 12, 13 or 14 digits whose last one is the GS1 check digit of the others.
bool isValidGs1Number(const std::string& text) {
    const size_t n = text.size();
    if ((n != 8 && n != 12 && n != 13 && n != 14) || !allDigits(text))
        return false;
    int sum = 0;
    int weight = 3;
    for (size_t i = n - 1; i-- > 0;) {
        sum += (text[i] - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    return (10 - sum % 10) % 10 == text[n - 1] - '0';
}

void padGtin(std::string& gtin) {
    if (gtin.size() >= 1 && gtin.size() <= 13 && allDigits(gtin))
        gtin.insert(0, 14 - gtin.size(), '0');
}

// "name № number от date" of a document reference, each part only when set.
std::string documentReference(const std::string& name, const std::string& number, const std::string& date) {
    std::string text = name;
    if (!number.empty())
        text += " № " + number;
    if (!date.empty())
        text += " от " + date;
    return text;
}

std::string fioText(pugi::xml_node fio) {
    std::string text = xmlAttrOf(fio, "Фамилия");
    for (const char* part : {"Имя", "Отчество"}) {
        const std::string value = xmlAttrOf(fio, part);
        if (!value.empty())
            text += " " + value;
    }
    return text;
}

void readSigner(pugi::xml_node document, UpdDocument& doc) {
    const pugi::xml_node signer = document.child("Подписант");
    if (!signer)
        return;
    doc.signerPosition = xmlAttrOf(signer, "Должн");
    pugi::xml_node fio = signer.child("ФИО");
    if (!fio) {
        // Format 5.01 keeps the signer's name and position under the kind of
        // signer: a legal entity's employee, an entrepreneur or a person.
        for (const char* kind : {"ЮЛ", "ИП", "ФЛ"}) {
            const pugi::xml_node who = signer.child(kind);
            if (!who)
                continue;
            if (doc.signerPosition.empty())
                doc.signerPosition = xmlAttrOf(who, "Должн");
            fio = who.child("ФИО");
            break;
        }
    }
    if (fio)
        doc.signerName = fioText(fio);
}

// basis: ОснПер, shipping: ДокПодтвОтгр, shippingRef: ДокПодтвОтгрНом, each as
// findElement finds it under Документ.
void readBasis(pugi::xml_node basis, pugi::xml_node shipping, pugi::xml_node shippingRef, UpdDocument& doc) {
    if (basis) {
        doc.basis = documentReference(xmlAttrOf(basis, "НаимОсн"), xmlAttrOf(basis, "НомОсн"),
                                      xmlAttrOf(basis, "ДатаОсн"));
        if (doc.basis.empty()) // format 5.03 names a basis as a document reference
            doc.basis = documentReference(xmlAttrOf(basis, "РеквНаимДок"), xmlAttrOf(basis, "РеквНомерДок"),
                                          xmlAttrOf(basis, "РеквДатаДок"));
    }
    if (doc.basis.empty())
        doc.basis = textOf(shipping);
    if (doc.basis.empty() && shippingRef)
        doc.basis =
            documentReference(xmlAttrOf(shippingRef, "РеквНаимДок"), xmlAttrOf(shippingRef, "РеквНомерДок"),
                              xmlAttrOf(shippingRef, "РеквДатаДок"));
}

int kindOf(pugi::xml_node document, bool hasCorrection, bool hasInvoice) {
    const std::string function = xmlAttrOf(document, "Функция");
    if (function.rfind("КСЧФ", 0) == 0 || function == "КДИС" || function == "ДИС")
        return 2;
    // 5.01 marks a corrected title with ИспрСчФ, 5.03 with ИспрДок.
    if (hasCorrection || !xmlAttrOf(document, "НомИспрСчФ").empty())
        return 1;
    if (!function.empty())
        return 0;
    return hasInvoice ? 0 : 3;
}

void readMarkingBlocks(pugi::xml_node first, UpdLine& out);

std::string readAddress(pugi::xml_node party) {
    const pugi::xml_node address = findElement(party, "Адрес");
    if (!address)
        return {};
    std::string text;
    if (const pugi::xml_node info = findElement(address, "АдрИнф")) {
        text = xmlAttrOf(info, "АдрТекст");
        if (text.empty())
            text = textOf(info);
    }
    if (text.empty()) {
        if (const pugi::xml_node rf = findElement(address, "АдрРФ")) {
            const std::string city = xmlAttrOf(rf, "Город");
            std::string region = xmlAttrOf(rf, "НаимРегион");
            if (region.empty())
                region = xmlAttrOf(rf, "КодРегион");
            std::string district = xmlAttrOf(rf, "Район");
            if (!city.empty() && district.find(city) != std::string::npos)
                district.clear();
            appendAddressPart(text, "", xmlAttrOf(rf, "Индекс"));
            appendAddressPart(text, "", region);
            appendAddressPart(text, "", district);
            appendAddressPart(text, "г. ", city);
            appendAddressPart(text, "", xmlAttrOf(rf, "НаселПункт"));
            appendAddressPart(text, "ул. ", xmlAttrOf(rf, "Улица"));
            appendAddressPart(text, "д. ", xmlAttrOf(rf, "Дом"));
            appendAddressPart(text, "корп. ", xmlAttrOf(rf, "Корпус"));
            appendAddressPart(text, "", xmlAttrOf(rf, "Кварт"));
        }
    }
    if (text.empty()) {
        for (pugi::xml_node part : address.child("АдрГАР").children()) {
            if (part.type() != pugi::node_element)
                continue;
            std::string piece;
            const std::string name = xmlAttrOf(part, "Наим");
            if (!name.empty()) {
                const std::string type = xmlAttrOf(part, "Тип");
                piece = type.empty() ? name : type + " " + name;
            } else {
                piece = xmlAttrOf(part, "Номер");
            }
            if (piece.empty())
                continue;
            if (!text.empty())
                text += ", ";
            text += piece;
        }
    }
    return text;
}

} // namespace

pugi::xml_node findElement(pugi::xml_node node, const char* name) {
    if (!node || !name)
        return {};
    if (pugi::xml_node direct = node.child(name))
        return direct;
    // Depth-first walk in document order over parent links instead of
    // recursion: every visited element offers its own direct child first.
    pugi::xml_node current = node.first_child();
    while (current) {
        if (current.type() == pugi::node_element) {
            if (pugi::xml_node direct = current.child(name))
                return direct;
            if (pugi::xml_node child = current.first_child()) {
                current = child;
                continue;
            }
        }
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current == node)
            break;
        current = current.next_sibling();
    }
    return {};
}

std::string xmlAttrOf(pugi::xml_node node, const char* name) {
    if (!node || !name)
        return {};
    return node.attribute(name).value();
}

std::string descendantValue(pugi::xml_node node, const char* childName, const char* attrName) {
    const pugi::xml_node element = findElement(node, childName);
    if (!element)
        return {};
    if (attrName) {
        const char* value = element.attribute(attrName).value();
        if (*value)
            return value;
    }
    return textOf(element);
}

void appendAddressPart(std::string& line, const std::string& prefix, const std::string& value) {
    if (value.empty())
        return;
    if (!line.empty())
        line += ", ";
    line += prefix;
    line += value;
}

int documentKind(pugi::xml_node root, pugi::xml_node document) {
    (void)root;
    static const char* const names[] = {"ИспрСчФ", "ИспрДок", "СвСчФакт"};
    pugi::xml_node found[3];
    findElements(document, names, found);
    return kindOf(document, found[0] || found[1], static_cast<bool>(found[2]));
}

PartyInfo readParty(pugi::xml_node party) {
    PartyInfo info;
    if (!party)
        return info;

    info.inn = descendantValue(party, "СвЮЛУч", "ИННЮЛ");
    if (info.inn.empty())
        info.inn = descendantValue(party, "СвИП", "ИННФЛ");
    if (info.inn.empty())
        info.inn = descendantValue(party, "СведИП", "ИННФЛ");
    if (info.inn.empty())
        info.inn = xmlAttrOf(findElement(party, "ИдСв"), "ИННЮЛ");
    if (info.inn.empty())
        info.inn = descendantValue(party, "ИННЮЛ");
    if (info.inn.empty())
        info.inn = descendantValue(party, "ИННФЛ");

    info.kpp = descendantValue(party, "СвЮЛУч", "КПП");
    if (info.kpp.empty())
        info.kpp = descendantValue(party, "КПП");

    info.name = descendantValue(party, "СвЮЛУч", "НаимОрг");
    if (info.name.empty())
        info.name = descendantValue(party, "НаимОрг");
    if (info.name.empty()) {
        if (const pugi::xml_node fio = findElement(party, "ФИО"))
            info.name =
                xmlAttrOf(fio, "Фамилия") + " " + xmlAttrOf(fio, "Имя") + " " + xmlAttrOf(fio, "Отчество");
    }

    info.address = readAddress(party);

    info.ogrn = descendantValue(party, "СвИП", "ОГРНИП");
    if (info.ogrn.empty())
        info.ogrn = descendantValue(party, "СведИП", "ОГРНИП");

    if (const pugi::xml_node bank = findElement(party, "БанкРекв")) {
        info.bankAccount = xmlAttrOf(bank, "НомерСчета");
        if (const pugi::xml_node details = findElement(bank, "СвБанк")) {
            info.bankName = xmlAttrOf(details, "НаимБанк");
            info.bik = xmlAttrOf(details, "БИК");
            info.corrAccount = xmlAttrOf(details, "КорСчет");
        }
    }

    info.edoId = descendantValue(party, "ИдентЭДО");
    if (info.edoId.empty()) {
        if (const pugi::xml_node exchange = findElement(party, "СвУчДокОбор"))
            info.edoId = xmlAttrOf(exchange, "ИдОтпр");
    }
    return info;
}

void readMarkingBlock(pugi::xml_node line, UpdLine& out) {
    readMarkingBlocks(findElement(line, "НомСредИдентТов"), out);
}

namespace {

void readMarkingBlocks(pugi::xml_node first, UpdLine& out) {
    if (!first)
        return;
    bool anyValue = false;
    size_t entries = 0;
    for (pugi::xml_node block = first; block; block = block.next_sibling("НомСредИдентТов")) {
        for (pugi::xml_node entry = block.first_child(); entry; entry = entry.next_sibling())
            ++entries;
    }
    out.codes.reserve(out.codes.size() + entries);
    out.rawCodes.reserve(out.rawCodes.size() + entries);
    // A line may carry several blocks side by side (one per transport
    // package); they are read in order.
    for (pugi::xml_node block = first; block; block = block.next_sibling("НомСредИдентТов")) {
        const char* transport = block.attribute("ИдентТрансУпак").value();
        if (*transport) {
            out.packages.emplace_back(transport);
            anyValue = true;
        }
        for (pugi::xml_node entry = block.first_child(); entry; entry = entry.next_sibling()) {
            if (entry.type() != pugi::node_element)
                continue;
            const char* value = entry.text().get();
            if (!*value)
                value = entry.attribute("КИЗ").value();
            if (!*value)
                value = entry.attribute("НомУпак").value();
            if (!*value)
                continue;
            anyValue = true;
            const char* name = entry.name();
            if (sameName(name, "НомУпак") || sameName(name, "ИдентТрансУпак")) {
                out.packages.emplace_back(value);
                continue;
            }
            out.rawCodes.emplace_back(value);
            if (std::optional<MarkCode> code = parseMarkingCode(out.rawCodes.back()))
                out.codes.push_back(std::move(*code));
        }
    }
    out.noCodes = !anyValue;
}

// Every element of Документ the reader needs.
const char* const kDocumentNames[] = {"СвСчФакт",        "ТаблСчФакт", "ОснПер", "ДокПодтвОтгр",
                                      "ДокПодтвОтгрНом", "ИспрСчФ",    "ИспрДок"};
constexpr size_t kDocumentNameCount = std::size(kDocumentNames);

// Every element a goods line is read from, then the names of
// kDocumentNames: a line holding none of those lets the walk of Документ
// pass over the line's contents.
const char* const kLineNames[] = {"НалСт",           "СумНал",   "ДопСведТов", "КодТНВЭД", "ГТИН",
                                  "НомСредИдентТов", "СвСчФакт", "ТаблСчФакт", "ОснПер",   "ДокПодтвОтгр",
                                  "ДокПодтвОтгрНом", "ИспрСчФ",  "ИспрДок"};
constexpr size_t kLineOwnNameCount = 6;
static_assert(std::size(kLineNames) == kLineOwnNameCount + kDocumentNameCount);

// The values of several attributes of one element, read in one pass over
// its attributes: values[i] is exactly node.attribute(names[i]).value(),
// that is the first attribute of that name, "" when there is none.
template <size_t N>
void readAttributes(pugi::xml_node node, const char* const (&names)[N], const char* (&values)[N]) {
    for (const char*& value : values)
        value = nullptr;
    size_t missing = N;
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute && missing;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        for (size_t i = 0; i < N; ++i) {
            if (!values[i] && sameName(name, names[i])) {
                values[i] = attribute.value();
                --missing;
                break;
            }
        }
    }
    for (const char*& value : values) {
        if (!value)
            value = "";
    }
}

const char* const kLineAttributes[] = {"НомСтр",      "НаимТов",    "ОКЕИ_Тов", "КолТов",   "ЦенаТов",
                                       "СтТовБезНДС", "СтТовУчНал", "НалСт",    "НаимЕдИзм"};
const char* const kExtraAttributes[] = {"АртикулТов", "КодТов",   "НаимЕдИзм",  "ГТИН",
                                        "КодСтр",     "КодТНВЭД", "НаимТовПолн"};

// readUpdLine into out, a new line; holdsDocumentNames tells whether an
// element below the line has one of the names of kDocumentNames.
void readLineInto(pugi::xml_node line, int position, UpdLine& out, bool& holdsDocumentNames) {
    const char* attributes[std::size(kLineAttributes)];
    readAttributes(line, kLineAttributes, attributes);
    out.lineNo = leadingInt(attributes[0]);
    if (out.lineNo < 1)
        out.lineNo = position;

    out.name = attributes[1];
    out.okei = attributes[2];
    out.quantity = parseQuantity(attributes[3]);
    out.price = parseMoney(attributes[4]);
    out.sumWithoutVat = parseMoney(attributes[5]);
    out.sumWithVat = parseMoney(attributes[6]);

    // Every element the line is read from, found in one walk of the line.
    pugi::xml_node found[std::size(kLineNames)];
    findElements(line, kLineNames, found);
    holdsDocumentNames = false;
    for (size_t i = kLineOwnNameCount; i < std::size(kLineNames); ++i)
        holdsDocumentNames = holdsDocumentNames || found[i];

    if (const pugi::xml_node rate = found[0])
        out.vatRate = textOf(rate);
    if (out.vatRate.empty())
        out.vatRate = attributes[7];

    if (const pugi::xml_node vat = found[1])
        out.vatSum = parseMoney(textOf(vat.child("СумНал")));
    if (out.vatSum == 0)
        out.vatSum = parseMoney(textOf(found[1]));

    if (const pugi::xml_node extra = found[2]) {
        const char* values[std::size(kExtraAttributes)];
        readAttributes(extra, kExtraAttributes, values);
        out.article = values[0];
        const std::string goodsCode = values[1];
        if (out.article.empty())
            out.article = goodsCode;
        out.unitName = values[2];
        out.gtin = values[3];
        if (out.gtin.empty() && isValidGs1Number(goodsCode))
            out.gtin = goodsCode;
        out.countryCode = values[4];
        out.tnved = values[5];
        out.fullName = values[6];
    }
    if (out.unitName.empty())
        out.unitName = attributes[8];
    if (out.tnved.empty())
        out.tnved = textOf(found[3]);
    if (out.gtin.empty())
        out.gtin = textOf(found[4]);

    readMarkingBlocks(found[5], out);
    if (!out.codes.empty() && !out.codes.front().gtin.empty())
        out.gtin = out.codes.front().gtin;
    padGtin(out.gtin);
}

// A table's goods lines are its СведТов elements, or, when it has none,
// every element but ВсегоОпл.
bool isGoodsLine(pugi::xml_node row, bool tableHasSvedTov) {
    if (tableHasSvedTov)
        return nameIs(row, "СведТов");
    return row.type() == pugi::node_element && !nameIs(row, "ВсегоОпл");
}

// Reads the table's goods lines into doc.lines. True when an element below
// some line has one of the names of kDocumentNames.
bool readLines(pugi::xml_node table, UpdDocument& doc) {
    const bool hasSvedTov = static_cast<bool>(table.child("СведТов"));
    doc.lines.reserve(countChildren(table, "СведТов"));
    bool holdsDocumentNames = false;
    int position = 0;
    for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
        if (!isGoodsLine(row, hasSvedTov))
            continue;
        bool holds = false;
        readLineInto(row, ++position, doc.lines.emplace_back(), holds);
        holdsDocumentNames = holdsDocumentNames || holds;
    }
    return holdsDocumentNames;
}

// findElements(document, kDocumentNames, found). When the goods lines of
// table, a child of document, were read and hold none of those names
// (skipLines), the walk passes over the lines' contents: nothing there could
// be found, and the order of everything else stays as it is.
void findDocumentElements(pugi::xml_node document, pugi::xml_node table, bool skipLines,
                          pugi::xml_node (&found)[kDocumentNameCount]) {
    MultiFinder<kDocumentNameCount> finder(kDocumentNames, found);
    if (!skipLines || !table) {
        finder.visitBelow(document, -1);
        return;
    }
    const bool hasSvedTov = static_cast<bool>(table.child("СведТов"));
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        finder.visit(child, 0);
        if (child != table) {
            finder.visitBelow(child, 0);
            continue;
        }
        for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
            finder.visit(row, 1);
            if (!isGoodsLine(row, hasSvedTov))
                finder.visitBelow(row, 1);
        }
    }
}

} // namespace

UpdLine readUpdLine(pugi::xml_node line, int position) {
    bool holdsDocumentNames = false;
    UpdLine out;
    readLineInto(line, position, out, holdsDocumentNames);
    return out;
}

bool parseUpd(const std::vector<uint8_t>& bytes, UpdDocument& doc, OpStatus& status) {
    status.clear();
    doc = UpdDocument{};
    doc.rawXml = bytes;
    doc.encoding = xmlEncodingOf(bytes);
    if (bytes.empty()) {
        setStatus(status, 15, "Документ пуст.", "");
        return false;
    }

    // The parser always gets UTF-8; the declaration inside the converted copy
    // plays no part. The copy is parsed in place to avoid one more copy.
    std::string text = doc.encoding.find("1251") != std::string::npos
                           ? cp1251ToUtf8(bytes)
                           : std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed =
        xml.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        setStatus(status, 15, "Документ не разобран как XML.", parsed.description());
        return false;
    }

    pugi::xml_node root = xml.child("Файл");
    if (!root)
        root = xml.first_child();
    doc.formatVersion = xmlAttrOf(root, "ВерсФорм");

    const pugi::xml_node document = findElement(root, "Документ");
    if (!document) {
        setStatus(status, 16, "В файле нет узла «Документ» — это не УПД.",
                  std::string("root=") + root.name());
        return false;
    }
    // A table that is a direct child of Документ is the one the walk below
    // finds. Its lines are read first, so that the walk can pass over them.
    const pugi::xml_node directTable = document.child("ТаблСчФакт");
    bool linesHoldDocumentNames = false;
    if (directTable)
        linesHoldDocumentNames = readLines(directTable, doc);
    // Every element of Документ the reader needs, found in one walk.
    pugi::xml_node found[kDocumentNameCount];
    findDocumentElements(document, directTable, directTable && !linesHoldDocumentNames, found);
    doc.kind = kindOf(document, found[5] || found[6], static_cast<bool>(found[0]));

    const pugi::xml_node invoice = found[0];
    doc.number = xmlAttrOf(invoice, "НомерДок");
    doc.date = parseDate(xmlAttrOf(invoice, "ДатаДок"));
    if (doc.number.empty())
        doc.number = xmlAttrOf(invoice, "НомерСчФ");
    if (doc.number.empty())
        doc.number = xmlAttrOf(document, "НомерДок");
    if (doc.number.empty())
        doc.number = xmlAttrOf(document, "НомерСчФ");
    if (doc.date <= 0)
        doc.date = parseDate(xmlAttrOf(invoice, "ДатаСчФ"));
    if (doc.date <= 0)
        doc.date = parseDate(xmlAttrOf(document, "ДатаДок"));
    if (doc.date <= 0)
        doc.date = parseDate(xmlAttrOf(document, "ДатаСчФ"));

    doc.seller = readParty(findElement(invoice, "СвПрод"));
    doc.buyer = readParty(findElement(invoice, "СвПокуп"));
    doc.shipper = readParty(findElement(invoice, "ГрузОт"));
    doc.consignee = readParty(findElement(invoice, "ГрузПолуч"));

    readBasis(found[2], found[3], found[4], doc);
    readSigner(document, doc);

    const pugi::xml_node table = found[1];
    if (table) {
        if (!directTable)
            readLines(table, doc);
        if (const pugi::xml_node totals = table.child("ВсегоОпл")) {
            doc.totalWithoutVat = parseMoney(xmlAttrOf(totals, "СтТовБезНДСВсего"));
            doc.totalWithVat = parseMoney(xmlAttrOf(totals, "СтТовУчНалВсего"));
            doc.totalVat = parseMoney(descendantValue(totals, "СумНал"));
        }
    }
    if (doc.lines.empty()) {
        setStatus(status, 16, "В документе не нашлось ни одной товарной строки.", "ТаблСчФакт/СведТов");
        return false;
    }
    if (doc.totalWithVat == 0)
        doc.totalWithVat = doc.linesTotalWithVat();
    return true;
}

} // namespace edo
