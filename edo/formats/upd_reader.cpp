#include "edo/formats/upd_reader.h"
#include "edo/formats/upd_reader_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "edo/core/dates.h"
#include "edo/core/marking.h"
#include "edo/core/money.h"
#include "edo/core/text.h"

namespace edo {

namespace {

// How the parsed tree spells names and values. A title in windows-1251 is
// normally parsed as received, without converting it first: every byte that
// XML gives a meaning to is ASCII, which windows-1251 writes as UTF-8 does,
// and the parser treats all other bytes alike, so the tree has the same shape
// as that of the converted text (copyForParser names the exceptions, which
// are converted first). Only its names and values are then in
// windows-1251: names looked for are turned into that spelling, and values
// read out are turned into UTF-8.
class TreeText {
public:
    explicit TreeText(bool cp1251) : cp1251_(cp1251) {}

    // utf8, a name, as the tree spells it. The result lives as long as the
    // thread.
    const char* name(const char* utf8) const {
        if (!cp1251_)
            return utf8;
        // The names are literals of this file: each is turned once for the
        // thread, not once a title (each title turned about a hundred).
        // Keyed by the literal's address; the entry keeps the name it was
        // turned from, so that another name at the same address is turned
        // again.
        thread_local std::unordered_map<const char*, std::pair<std::string, std::string>> names;
        auto [it, added] = names.try_emplace(utf8);
        if (added || it->second.first != utf8)
            it->second = {utf8, utf8ToCp1251(utf8)};
        return it->second.second.c_str();
    }

    // A value of the tree, in UTF-8.
    std::string value(const char* raw) const {
        std::string out;
        assignValue(out, raw);
        return out;
    }

    void assignValue(std::string& to, const char* raw) const {
        if (!*raw) { // most optional attributes are absent
            to.clear();
            return;
        }
        const size_t size = std::strlen(raw);
        if (!cp1251_ || isAscii(raw, size))
            to.assign(raw, size);
        else
            to = cp1251ToUtf8(std::string_view(raw, size));
    }

    // Adds a value of the tree, in UTF-8, to the group being written.
    void addValue(detail::TextRunWriter& values, std::string_view raw) const {
        if (!cp1251_ || isAscii(raw.data(), raw.size()))
            values.add(raw);
        else
            values.add(cp1251ToUtf8(raw));
    }

private:
    static bool isAscii(const char* text, size_t size) {
        uint64_t bits = 0;
        uint64_t word;
        if (size < 8) {
            for (size_t i = 0; i < size; ++i)
                bits |= static_cast<unsigned char>(text[i]);
            return (bits & 0x80) == 0;
        }
        for (size_t i = 0; i + 8 < size; i += 8) {
            std::memcpy(&word, text + i, sizeof word);
            bits |= word;
        }
        // The last eight bytes, which may overlap the words before.
        std::memcpy(&word, text + size - 8, sizeof word);
        bits |= word;
        return (bits & 0x8080808080808080ULL) == 0;
    }

    bool cp1251_;
};

// The spelling of trees parsed from UTF-8 text; it keeps no state of its own.
const TreeText kUtf8Tree(false);

std::string textOf(const TreeText& t, pugi::xml_node node) {
    return node ? t.value(node.text().get()) : std::string();
}

std::string attrOf(const TreeText& t, pugi::xml_node node, const char* name) {
    if (!node || !name)
        return {};
    return t.value(node.attribute(t.name(name)).value());
}

pugi::xml_node findNamed(const TreeText& t, pugi::xml_node node, const char* name) {
    return findElement(node, name ? t.name(name) : nullptr);
}

std::string descendantOf(const TreeText& t, pugi::xml_node node, const char* childName,
                         const char* attrName = nullptr) {
    const pugi::xml_node element = findNamed(t, node, childName);
    if (!element)
        return {};
    if (attrName) {
        const char* value = element.attribute(t.name(attrName)).value();
        if (*value)
            return t.value(value);
    }
    return textOf(t, element);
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

// Equality of two names whose first bytes are alike: names looked for mostly
// match, and the library compares many bytes at a time.
bool sameRest(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// The first two bytes of a non-empty name (the first letter of a Cyrillic
// one in UTF-8, the first two in windows-1251), to pass over most names with
// one comparison.
uint16_t prefixOf(const char* name) {
    return static_cast<uint16_t>(static_cast<unsigned char>(name[0]) << 8 |
                                 static_cast<unsigned char>(name[1]));
}

// findElement for several names in one walk: found[i] is exactly what
// findElement(node, names[i]) gives. findElement takes the first element, in
// its visiting order (the node itself, then every element below it in
// document order), that has a child of the name, and that element's first
// such child. So for every name the match whose parent comes first in
// document order wins, and among children of one parent the first one.
// pugixml's own walk is iterative and far cheaper per node than stepping
// through the tree by hand, which matters on titles with 100,000 codes.
// found must hold null nodes; prefixes[i], when given, is prefixOf(names[i]).
template <size_t N> class MultiFinder : public pugi::xml_tree_walker {
public:
    MultiFinder(const char* const (&names)[N], pugi::xml_node (&found)[N], const uint16_t* prefixes = nullptr)
        : names_(names), found_(found) {
        for (size_t i = 0; i < N; ++i) {
            prefixes_[i] = prefixes ? prefixes[i] : prefixOf(names[i]);
            parentOrder_[i] = -1;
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
                sameRest(name, names_[i])) {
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
    const pugi::xml_node none;
    for (pugi::xml_node& slot : found)
        slot = none;
    MultiFinder<N> finder(names, found);
    if (node)
        finder.visitBelow(node, -1);
}

// names (UTF-8) in the tree's spelling, in the same order.
template <size_t N> void spellNames(const TreeText& t, const char* const (&names)[N], const char* (&out)[N]) {
    for (size_t i = 0; i < N; ++i)
        out[i] = t.name(names[i]);
}

// Leading blanks, an optional sign, then the leading decimal digits; 0 when
// there are none. Saturates instead of overflowing on absurd values.
// Whether leadingInt finds a number in the text (blanks and a sign, then
// at least one digit).
bool hasDigits(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    if (*text == '+' || *text == '-')
        ++text;
    return *text >= '0' && *text <= '9';
}

int leadingInt(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < 1000000000LL)
            value = value * 10 + (*text - '0');
    }
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(negative ? -value : value);
}

// 8, 12, 13 or 14 digits whose last one is the GS1 check digit of the others.
bool isValidGs1Number(const std::string& text) {
    const size_t n = text.size();
    if ((n != 8 && n != 12 && n != 13 && n != 14) || !isAllDigits(text))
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
    if (gtin.size() >= 1 && gtin.size() <= 13 && isAllDigits(gtin))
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

std::string fioText(const TreeText& t, pugi::xml_node fio) {
    std::string text = attrOf(t, fio, "Фамилия");
    for (const char* part : {"Имя", "Отчество"}) {
        const std::string value = attrOf(t, fio, part);
        if (!value.empty())
            text += " " + value;
    }
    return text;
}

void readSigner(const TreeText& t, pugi::xml_node document, UpdDocument& doc) {
    const pugi::xml_node signer = document.child(t.name("Подписант"));
    if (!signer)
        return;
    doc.signerPosition = attrOf(t, signer, "Должн");
    pugi::xml_node fio = signer.child(t.name("ФИО"));
    if (!fio) {
        // Format 5.01 keeps the signer's name and position under the kind of
        // signer: a legal entity's employee, an entrepreneur or a person.
        for (const char* kind : {"ЮЛ", "ИП", "ФЛ"}) {
            const pugi::xml_node who = signer.child(t.name(kind));
            if (!who)
                continue;
            if (doc.signerPosition.empty())
                doc.signerPosition = attrOf(t, who, "Должн");
            fio = who.child(t.name("ФИО"));
            break;
        }
    }
    if (fio)
        doc.signerName = fioText(t, fio);
}

// basis: ОснПер, shipping: ДокПодтвОтгр, shippingRef: ДокПодтвОтгрНом, each as
// findElement finds it under Документ.
void readBasis(const TreeText& t, pugi::xml_node basis, pugi::xml_node shipping, pugi::xml_node shippingRef,
               UpdDocument& doc) {
    if (basis) {
        doc.basis = documentReference(attrOf(t, basis, "НаимОсн"), attrOf(t, basis, "НомОсн"),
                                      attrOf(t, basis, "ДатаОсн"));
        if (doc.basis.empty()) // format 5.03 names a basis as a document reference
            doc.basis = documentReference(attrOf(t, basis, "РеквНаимДок"), attrOf(t, basis, "РеквНомерДок"),
                                          attrOf(t, basis, "РеквДатаДок"));
    }
    if (doc.basis.empty())
        doc.basis = textOf(t, shipping);
    if (doc.basis.empty() && shippingRef)
        doc.basis =
            documentReference(attrOf(t, shippingRef, "РеквНаимДок"), attrOf(t, shippingRef, "РеквНомерДок"),
                              attrOf(t, shippingRef, "РеквДатаДок"));
}

int kindOf(const TreeText& t, pugi::xml_node document, bool hasCorrection, bool hasInvoice) {
    const std::string function = attrOf(t, document, "Функция");
    if (function.rfind("КСЧФ", 0) == 0 || function == "КДИС" || function == "ДИС")
        return 2;
    // 5.01 marks a corrected title with ИспрСчФ, 5.03 with ИспрДок.
    if (hasCorrection || !attrOf(t, document, "НомИспрСчФ").empty())
        return 1;
    if (!function.empty())
        return 0;
    return hasInvoice ? 0 : 3;
}

std::string readAddress(const TreeText& t, pugi::xml_node party) {
    const pugi::xml_node address = findNamed(t, party, "Адрес");
    if (!address)
        return {};
    std::string text;
    if (const pugi::xml_node info = findNamed(t, address, "АдрИнф")) {
        text = attrOf(t, info, "АдрТекст");
        if (text.empty())
            text = textOf(t, info);
    }
    if (text.empty()) {
        if (const pugi::xml_node rf = findNamed(t, address, "АдрРФ")) {
            const std::string city = attrOf(t, rf, "Город");
            std::string region = attrOf(t, rf, "НаимРегион");
            if (region.empty())
                region = attrOf(t, rf, "КодРегион");
            std::string district = attrOf(t, rf, "Район");
            if (!city.empty() && district.find(city) != std::string::npos)
                district.clear();
            appendAddressPart(text, "", attrOf(t, rf, "Индекс"));
            appendAddressPart(text, "", region);
            appendAddressPart(text, "", district);
            appendAddressPart(text, "г. ", city);
            appendAddressPart(text, "", attrOf(t, rf, "НаселПункт"));
            appendAddressPart(text, "ул. ", attrOf(t, rf, "Улица"));
            appendAddressPart(text, "д. ", attrOf(t, rf, "Дом"));
            appendAddressPart(text, "корп. ", attrOf(t, rf, "Корпус"));
            appendAddressPart(text, "", attrOf(t, rf, "Кварт"));
        }
    }
    if (text.empty()) {
        for (pugi::xml_node part : address.child(t.name("АдрГАР")).children()) {
            if (part.type() != pugi::node_element)
                continue;
            std::string piece;
            const std::string name = attrOf(t, part, "Наим");
            if (!name.empty()) {
                const std::string type = attrOf(t, part, "Тип");
                piece = type.empty() ? name : type + " " + name;
            } else {
                piece = attrOf(t, part, "Номер");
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

PartyInfo readPartyOf(const TreeText& t, pugi::xml_node party) {
    PartyInfo info;
    if (!party)
        return info;

    info.inn = descendantOf(t, party, "СвЮЛУч", "ИННЮЛ");
    if (info.inn.empty())
        info.inn = descendantOf(t, party, "СвИП", "ИННФЛ");
    if (info.inn.empty())
        info.inn = descendantOf(t, party, "СведИП", "ИННФЛ");
    if (info.inn.empty())
        info.inn = attrOf(t, findNamed(t, party, "ИдСв"), "ИННЮЛ");
    if (info.inn.empty())
        info.inn = descendantOf(t, party, "ИННЮЛ");
    if (info.inn.empty())
        info.inn = descendantOf(t, party, "ИННФЛ");

    info.kpp = descendantOf(t, party, "СвЮЛУч", "КПП");
    if (info.kpp.empty())
        info.kpp = descendantOf(t, party, "КПП");

    info.name = descendantOf(t, party, "СвЮЛУч", "НаимОрг");
    if (info.name.empty())
        info.name = descendantOf(t, party, "НаимОрг");
    if (info.name.empty()) {
        if (const pugi::xml_node fio = findNamed(t, party, "ФИО"))
            info.name =
                attrOf(t, fio, "Фамилия") + " " + attrOf(t, fio, "Имя") + " " + attrOf(t, fio, "Отчество");
    }

    info.address = readAddress(t, party);

    info.ogrn = descendantOf(t, party, "СвИП", "ОГРНИП");
    if (info.ogrn.empty())
        info.ogrn = descendantOf(t, party, "СведИП", "ОГРНИП");

    if (const pugi::xml_node bank = findNamed(t, party, "БанкРекв")) {
        info.bankAccount = attrOf(t, bank, "НомерСчета");
        if (const pugi::xml_node details = findNamed(t, bank, "СвБанк")) {
            info.bankName = attrOf(t, details, "НаимБанк");
            info.bik = attrOf(t, details, "БИК");
            info.corrAccount = attrOf(t, details, "КорСчет");
        }
    }

    info.edoId = descendantOf(t, party, "ИдентЭДО");
    if (info.edoId.empty()) {
        if (const pugi::xml_node exchange = findNamed(t, party, "СвУчДокОбор"))
            info.edoId = attrOf(t, exchange, "ИдОтпр");
    }
    return info;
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
constexpr size_t kBlockName = 5; // НомСредИдентТов in kLineNames
static_assert(std::size(kLineNames) == kLineOwnNameCount + kDocumentNameCount);

const char* const kLineAttributes[] = {"НомСтр",      "НаимТов",    "ОКЕИ_Тов", "КолТов",   "ЦенаТов",
                                       "СтТовБезНДС", "СтТовУчНал", "НалСт",    "НаимЕдИзм"};
const char* const kExtraAttributes[] = {"АртикулТов", "КодТов",   "НаимЕдИзм",   "ГТИН",
                                        "КодСтр",     "КодТНВЭД", "НаимТовПолн", "ХарактерТов"};

// Marking entries read straight from the received bytes while they are
// copied for the parser, and left out of the copy (see copyForParser). In a
// large title the entries are most of the nodes; reading them from the bytes
// spares the parser making them and the reader walking them again.
//
// Only a marking block holding nothing but white space and entries of the
// plainest form is read so: <КИЗ>, <НомУпак> or <ИдентТрансУпак>, a value
// without a carriage return, a zero byte or a reference other than the five
// the XML predefines (&amp; &lt; &gt; &quot; &apos;) and character
// references to ASCII characters (&#38; &#x3C;), and the end tag. The
// parser gives such a block, left empty, no children, and would have given
// each entry its value as written with those references replaced, as the
// reader replaces them (decodeEntryValue); everything before and after the
// block parses as it would have. Whether the text read was a block element
// at all, and not part of a comment, a CDATA section or an attribute value,
// only the tree tells: the reader claims each block as it meets its element,
// and a title with a block left unclaimed, or one that fails, is read again
// from a full copy (see parseUpd).
struct EntriesReadAhead {
    struct Block {
        const char* name; // where the block's name stands in the parser's copy
        uint32_t first;   // its first entry
        uint32_t count;
        bool claimed;
    };
    struct Entry {
        uint32_t at;   // the value's place in the received bytes, or in the copy
        uint32_t size; // its length, with the flags below
    };
    static constexpr uint32_t kPackage = uint32_t{1} << 31; // a package code
    static constexpr uint32_t kNotAscii = uint32_t{1} << 30;
    static constexpr uint32_t kDecoded = uint32_t{1} << 29; // its references replaced, in the copy
    static constexpr uint32_t kFlags = kPackage | kNotAscii | kDecoded;

    // The block whose element's name stands at name in the parser's copy,
    // null when none was read ahead; the block counts as met.
    const Block* claim(const char* name) {
        if (next >= blocks.size() || blocks[next].name != name) {
            const auto found = std::lower_bound(blocks.begin(), blocks.end(), name,
                                                [](const Block& b, const char* n) { return b.name < n; });
            if (found == blocks.end() || found->name != name)
                return nullptr;
            next = static_cast<size_t>(found - blocks.begin());
        }
        Block& block = blocks[next++];
        if (!block.claimed) {
            block.claimed = true;
            ++claimed;
        }
        return &block;
    }
    bool allClaimed() const { return claimed == blocks.size(); }
    std::string_view value(const Entry& entry) const {
        return std::string_view((entry.size & kDecoded ? copy : received) + entry.at, entry.size & ~kFlags);
    }
    void clear() {
        blocks.clear();
        entries.clear();
        copy = nullptr;
        decodedAt = 0;
        claimed = next = 0;
    }

    const char* received = nullptr;
    std::vector<Block> blocks; // in the order of the copy
    std::vector<Entry> entries;
    // The values that held references, with them replaced, stand at the
    // end of the parser's copy, from decodedAt on: no longer than as
    // written, they take room that the entries left out of the copy leave.
    char* copy = nullptr;
    size_t decodedAt = 0;
    size_t claimed = 0;
    size_t next = 0; // the block most likely claimed next
};

// What reading goods lines needs, set up once for all lines of a tree: the
// names in the tree's spelling and room for the values of a line's codes.
struct LineReader {
    explicit LineReader(const TreeText& text) : t(text) {
        spellNames(t, kLineNames, lineNames);
        spellNames(t, kLineAttributes, attributes);
        spellNames(t, kExtraAttributes, extraAttributes);
        block = lineNames[kBlockName];
        transport = t.name("ИдентТрансУпак");
        code = t.name("КИЗ");
        package = t.name("НомУпак");
        vatSum = t.name("СумНал");
        for (size_t i = 0; i < std::size(kLineNames); ++i)
            prefixes[i] = prefixOf(lineNames[i]);
        for (size_t i = 0; i < std::size(kLineAttributes); ++i)
            attributePrefixes[i] = prefixOf(attributes[i]);
        for (size_t i = 0; i < std::size(kExtraAttributes); ++i)
            extraPrefixes[i] = prefixOf(extraAttributes[i]);
    }

    // True when name is one of kLineNames.
    bool isLineName(const char* name) const {
        const uint16_t prefix = prefixOf(name);
        for (size_t i = 0; i < std::size(kLineNames); ++i) {
            if (prefixes[i] == prefix && sameRest(name, lineNames[i]))
                return true;
        }
        return false;
    }

    const TreeText& t;
    const char* lineNames[std::size(kLineNames)];
    uint16_t prefixes[std::size(kLineNames)];
    const char* attributes[std::size(kLineAttributes)];
    const char* extraAttributes[std::size(kExtraAttributes)];
    uint16_t attributePrefixes[std::size(kLineAttributes)];
    uint16_t extraPrefixes[std::size(kExtraAttributes)];
    const char* block;
    const char* transport;
    const char* code;
    const char* package;
    const char* vatSum;
    MarkCode unusualCode; // a code of another shape, read the long way
    // The lines' raw codes with their codes, and their packages, kept in a
    // few shared blocks.
    detail::TextRunWriter codes;
    detail::TextRunWriter packages;
    // The tree was parsed by parseUpd, without processing instructions or
    // declarations inside elements: a node with a name is an element.
    bool elementsNamedOnly = false;
    // Entries of marking blocks read from the received bytes, when the tree
    // was parsed by parseUpd.
    EntriesReadAhead* ahead = nullptr;
};

// The values of several attributes of one element, read in one pass over
// its attributes: values[i] is exactly node.attribute(names[i]).value(),
// that is the first attribute of that name, "" when there is none.
// prefixes[i] is prefixOf(names[i]).
template <size_t N>
void readAttributes(pugi::xml_node node, const char* const (&names)[N], const uint16_t (&prefixes)[N],
                    const char* (&values)[N]) {
    for (const char*& value : values)
        value = nullptr;
    size_t missing = N;
    // Titles mostly write the attributes in the order looked for: the name
    // after the last one found is tried first.
    size_t next = 0;
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute && missing;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        if (!*name)
            continue;
        // Names that differ in their first two bytes are passed over at once.
        const uint16_t prefix = prefixOf(name);
        for (size_t k = 0; k < N; ++k) {
            const size_t i = next + k < N ? next + k : next + k - N;
            if (!values[i] && prefixes[i] == prefix && sameRest(name, names[i])) {
                values[i] = attribute.value();
                --missing;
                next = i + 1 < N ? i + 1 : 0;
                break;
            }
        }
    }
    for (const char*& value : values) {
        if (!value)
            value = "";
    }
}

// The value of a marking entry: its text, else its КИЗ attribute, else its
// НомУпак attribute.
const char* entryValue(const LineReader& r, pugi::xml_node entry) {
    // An element's own value is its first text when that came first (see
    // parseUpd); else text() finds it among the children.
    const char* value = entry.value();
    if (!*value)
        value = entry.text().get();
    if (!*value)
        value = entry.attribute(r.code).value();
    if (!*value)
        value = entry.attribute(r.package).value();
    return value;
}

// to, or to followed by more when to is not empty.
template <class List> void addList(List& to, List&& more) {
    if (to.empty()) {
        to = std::move(more);
        return;
    }
    for (size_t i = 0; i < more.size(); ++i) {
        if constexpr (std::is_same_v<List, MarkCodes>)
            to.push_back(more.gtin(i), more.serial(i));
        else
            to.push_back(more[i]);
    }
}

// Adds the raw codes of the line being read (the group of r.codes) to the
// line, with the codes that parse. The GTIN and serial of a code written the
// usual way are parts of the raw code, not texts of their own.
void addCodes(LineReader& r, UpdLine& out) {
    detail::TextRunWriter& texts = r.codes;
    const size_t raws = texts.groupSize();
    // Room for the parts of every code; a code of another shape adds texts
    // of its own, after which room is looked for again.
    if (raws != 0)
        texts.reserve(2 * raws, 0);
    bool reserved = true;
    for (size_t i = 0; i < raws; ++i) {
        // Adding a text may move the group: places are taken first.
        const std::string_view raw = texts.at(i);
        std::string_view gtin, serial;
        if (readUsualMarkingCode(raw, gtin, serial)) {
            const size_t gtinAt = static_cast<size_t>(gtin.data() - raw.data());
            const size_t serialAt = static_cast<size_t>(serial.data() - raw.data());
            const size_t serialSize = serial.size();
            if (reserved) {
                texts.addPartReserved(i, gtinAt, gtin.size());
                texts.addPartReserved(i, serialAt, serialSize);
            } else {
                texts.addPart(i, gtinAt, gtin.size());
                texts.addPart(i, serialAt, serialSize);
            }
        } else if (readMarkingCode(raw, r.unusualCode)) {
            texts.add(r.unusualCode.gtin);
            texts.add(r.unusualCode.serial);
            reserved = false;
        }
    }
    addList(out.rawCodes, CodeTexts(texts.run(0, raws)));
    addList(out.codes, MarkCodes(texts.run(raws, texts.groupSize() - raws)));
}

// Reads the marking blocks starting at first and its later siblings of the
// same name: packages, raw codes, codes and noCodes. A line may carry several
// blocks side by side (one per transport package); they are read in order.
//
// passedBlocks, when given, is the number of blocks a walk of the line passed
// over without looking inside (see readLineQuickly); reading them then also
// makes sure that the walk could have found nothing there: every block passed
// over is one that is read, and their entries neither carry one of the names
// looked for nor hold elements. False, with out's marking fields untouched,
// when that does not hold.
bool readMarkingBlocks(LineReader& r, pugi::xml_node first, UpdLine& out,
                       const size_t* passedBlocks = nullptr) {
    if (!first)
        return !passedBlocks || *passedBlocks == 0;
    // The line's raw codes and packages, each a group of its writer.
    r.codes.begin();
    r.packages.begin();
    const auto giveUp = [&] {
        r.codes.discard();
        r.packages.discard();
        return false;
    };
    size_t blocks = 0;
    bool anyValue = false;
    for (pugi::xml_node block = first; block; block = block.next_sibling(r.block)) {
        ++blocks;
        const char* transport = block.attribute(r.transport).value();
        if (*transport) {
            r.t.addValue(r.packages, transport);
            anyValue = true;
        }
        if (const EntriesReadAhead::Block* read = r.ahead ? r.ahead->claim(block.name()) : nullptr) {
            // Its entries, all of the plain form, were read from the
            // received bytes; in the tree it has no children.
            for (uint32_t i = 0; i < read->count; ++i) {
                const EntriesReadAhead::Entry& entry = r.ahead->entries[read->first + i];
                detail::TextRunWriter& texts = entry.size & EntriesReadAhead::kPackage ? r.packages : r.codes;
                if (entry.size & EntriesReadAhead::kNotAscii)
                    r.t.addValue(texts, r.ahead->value(entry));
                else
                    texts.add(r.ahead->value(entry));
            }
            anyValue = anyValue || read->count != 0;
            continue;
        }
        for (pugi::xml_node entry = block.first_child(); entry; entry = entry.next_sibling()) {
            const char* name = entry.name();
            // Most entries are КИЗ, which is none of the names looked for.
            const bool isCode = sameName(name, r.code);
            if (passedBlocks && *name) {
                if (!isCode && r.isLineName(name))
                    return giveUp();
                for (pugi::xml_node inner = entry.first_child(); inner; inner = inner.next_sibling()) {
                    if (*inner.name())
                        return giveUp();
                }
            }
            // In the reader's own tree only elements have names.
            if (!*name || (!r.elementsNamedOnly && entry.type() != pugi::node_element))
                continue;
            const char* value = entryValue(r, entry);
            if (!*value)
                continue;
            anyValue = true;
            if (!isCode && (sameName(name, r.package) || sameName(name, r.transport)))
                r.t.addValue(r.packages, value);
            else
                r.t.addValue(r.codes, value);
        }
    }
    if (passedBlocks && blocks != *passedBlocks)
        return giveUp();
    addList(out.packages, CodeTexts(r.packages.run(0, r.packages.groupSize())));
    addCodes(r, out);
    out.noCodes = !anyValue;
    return true;
}

// findElements(line, kLineNames) and readMarkingBlocks in one pass over the
// marking entries, which are most of a large title's nodes: the walk of the
// line passes over the contents of marking blocks, and reading the blocks
// makes sure that nothing was passed over that the walk could have found.
// False, with out's marking fields untouched, when something could have been.
// found holds null nodes.
bool readLineQuickly(LineReader& r, pugi::xml_node line, pugi::xml_node (&found)[std::size(kLineNames)],
                     UpdLine& out) {
    MultiFinder<std::size(kLineNames)> finder(r.lineNames, found, r.prefixes);
    const uint16_t blockPrefix = r.prefixes[kBlockName];
    size_t passedBlocks = 0;
    // Depth-first in document order over parent links; nothing recurses.
    size_t level = 0;
    pugi::xml_node current = line.first_child();
    while (current) {
        const char* name = current.name();
        bool descend = false;
        if (*name) {
            finder.visitNamed(current, name, level);
            if (prefixOf(name) == blockPrefix && sameRest(name, r.block))
                ++passedBlocks;
            else
                descend = true;
        }
        if (descend) {
            if (pugi::xml_node child = current.first_child()) {
                current = child;
                ++level;
                continue;
            }
        }
        while (current != line && !current.next_sibling()) {
            current = current.parent();
            --level;
        }
        if (current == line)
            break;
        current = current.next_sibling();
    }

    return readMarkingBlocks(r, found[kBlockName], out, &passedBlocks);
}

// readUpdLine into out, a new line; holdsDocumentNames tells whether an
// element below the line has one of the names of kDocumentNames.
void readLineInto(LineReader& r, pugi::xml_node line, int position, UpdLine& out, bool& holdsDocumentNames) {
    const TreeText& t = r.t;
    const char* attributes[std::size(kLineAttributes)];
    readAttributes(line, r.attributes, r.attributePrefixes, attributes);
    // Sellers number their lines as they like (from 0, twice, not at all):
    // the line is known by its place, and the answer quotes the seller's
    // number back.
    out.lineNo = position;
    out.sellerLineNo = hasDigits(attributes[0]) ? leadingInt(attributes[0]) : position;

    t.assignValue(out.name, attributes[1]);
    t.assignValue(out.okei, attributes[2]);
    out.quantity = parseQuantity(t.value(attributes[3]));
    out.price = parseMoney(t.value(attributes[4]));
    out.sumWithoutVat = parseMoney(t.value(attributes[5]));
    out.sumWithVat = parseMoney(t.value(attributes[6]));

    // Every element the line is read from, found in one walk of the line
    // that also reads the marking blocks, or, for a line whose blocks hold
    // more than marking entries, in a walk of everything below the line.
    pugi::xml_node found[std::size(kLineNames)];
    const bool markingRead = readLineQuickly(r, line, found, out);
    if (!markingRead)
        findElements(line, r.lineNames, found);
    holdsDocumentNames = false;
    for (size_t i = kLineOwnNameCount; i < std::size(kLineNames); ++i)
        holdsDocumentNames = holdsDocumentNames || found[i];

    if (const pugi::xml_node rate = found[0])
        out.vatRate = textOf(t, rate);
    if (out.vatRate.empty())
        t.assignValue(out.vatRate, attributes[7]);

    if (const pugi::xml_node vat = found[1])
        out.vatSum = parseMoney(textOf(t, vat.child(r.vatSum)));
    if (out.vatSum == 0)
        out.vatSum = parseMoney(textOf(t, found[1]));

    if (const pugi::xml_node extra = found[2]) {
        const char* values[std::size(kExtraAttributes)];
        readAttributes(extra, r.extraAttributes, r.extraPrefixes, values);
        t.assignValue(out.article, values[0]);
        const std::string goodsCode = t.value(values[1]);
        if (out.article.empty())
            out.article = goodsCode;
        t.assignValue(out.unitName, values[2]);
        t.assignValue(out.gtin, values[3]);
        if (out.gtin.empty() && isValidGs1Number(goodsCode))
            out.gtin = goodsCode;
        t.assignValue(out.countryCode, values[4]);
        t.assignValue(out.tnved, values[5]);
        t.assignValue(out.fullName, values[6]);
        // A line without a name is known by its description or article.
        if (out.name.empty())
            t.assignValue(out.name, values[7]);
        if (out.name.empty())
            out.name = out.article;
    }
    if (out.unitName.empty())
        t.assignValue(out.unitName, attributes[8]);
    if (out.tnved.empty())
        out.tnved = textOf(t, found[3]);
    if (out.gtin.empty())
        out.gtin = textOf(t, found[4]);

    if (!markingRead)
        readMarkingBlocks(r, found[kBlockName], out);
    if (!out.codes.empty() && !out.codes.gtin(0).empty())
        out.gtin = out.codes.gtin(0);
    padGtin(out.gtin);
}

// A table's goods lines are its СведТов elements, or, when it has none,
// every element but ВсегоОпл.
struct GoodsLines {
    GoodsLines(const TreeText& t, pugi::xml_node table)
        : line(t.name("СведТов")), totals(t.name("ВсегоОпл")),
          hasLines(static_cast<bool>(table.child(line))) {}

    bool contains(pugi::xml_node row) const {
        if (hasLines)
            return nameIs(row, line);
        return row.type() == pugi::node_element && !nameIs(row, totals);
    }

    const char* line;
    const char* totals;
    bool hasLines;
};

// Reads the table's goods lines into doc.lines and gives the table's first
// ВсегоОпл in totals. True when an element below some line has one of the
// names of kDocumentNames.
bool readLines(LineReader& r, pugi::xml_node table, UpdDocument& doc, pugi::xml_node& totals) {
    const GoodsLines goods(r.t, table);
    // One pass over the table's children counts the lines and finds the
    // totals (only elements have names in the reader's own tree).
    size_t count = 0;
    totals = pugi::xml_node();
    for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
        const char* name = row.name();
        if (sameName(name, goods.line))
            ++count;
        else if (!totals && sameName(name, goods.totals))
            totals = row;
    }
    doc.lines.reserve(count);
    bool holdsDocumentNames = false;
    int position = 0;
    for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
        if (!goods.contains(row))
            continue;
        bool holds = false;
        readLineInto(r, row, ++position, doc.lines.emplace_back(), holds);
        holdsDocumentNames = holdsDocumentNames || holds;
    }
    return holdsDocumentNames;
}

// findElements(document, kDocumentNames, found). When the goods lines of
// table, a child of document, were read and hold none of those names
// (skipLines), the walk passes over the lines' contents: nothing there could
// be found, and the order of everything else stays as it is.
void findDocumentElements(const TreeText& t, pugi::xml_node document, pugi::xml_node table, bool skipLines,
                          const char* const (&names)[kDocumentNameCount],
                          pugi::xml_node (&found)[kDocumentNameCount]) {
    MultiFinder<kDocumentNameCount> finder(names, found);
    if (!skipLines || !table) {
        finder.visitBelow(document, -1);
        return;
    }
    const GoodsLines goods(t, table);
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        finder.visit(child, 0);
        if (child != table) {
            finder.visitBelow(child, 0);
            continue;
        }
        for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
            finder.visit(row, 1);
            if (!goods.contains(row))
                finder.visitBelow(row, 1);
        }
    }
}

// Whether a windows-1251 title's piece, copied for the parser, keeps the title
// parseable as received: unless its tree would differ from that of the
// converted text. A character reference would put UTF-8 among its bytes, and
// the unassigned byte 0x98 is converted to "?", which XML reads as a
// delimiter. piece is the copy of from[at, at + length); "&#" may stand
// across the end of the piece, so the byte after an ampersand is taken from
// the received bytes.
bool parseableAsReceived(const char* from, size_t size, size_t at, const char* piece, size_t length) {
    if (std::memchr(piece, '\x98', length))
        return false;
    for (const void* found = std::memchr(piece, '&', length); found;) {
        const size_t place = at + static_cast<size_t>(static_cast<const char*>(found) - piece);
        if (place + 1 < size && from[place + 1] == '#')
            return false;
        const size_t next = place + 1 - at;
        found = next < length ? std::memchr(piece + next, '&', length - next) : nullptr;
    }
    return true;
}

// A tag looked for in the received bytes. Tags are short: the first eight
// bytes are compared at once.
class Tag {
public:
    explicit Tag(std::string text) : text_(std::move(text)) {
        const size_t head = std::min<size_t>(text_.size(), 8);
        char mask[8] = {};
        std::memset(mask, 0xFF, head);
        std::memcpy(&mask_, mask, 8);
        char first[8] = {};
        std::memcpy(first, text_.data(), head);
        std::memcpy(&head_, first, 8);
    }
    size_t size() const { return text_.size(); }

    // Whether the tag stands at p, before end.
    bool at(const char* p, const char* end) const {
        const size_t room = static_cast<size_t>(end - p);
        if (room < text_.size())
            return false;
        if (room >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & mask_) != head_)
                return false;
            return text_.size() <= 8 || std::memcmp(p + 8, text_.data() + 8, text_.size() - 8) == 0;
        }
        return std::memcmp(p, text_.data(), text_.size()) == 0;
    }

private:
    std::string text_;
    uint64_t head_ = 0;
    uint64_t mask_ = 0;
};

// The tags read ahead, in the tree's spelling.
struct AheadTags {
    explicit AheadTags(const TreeText& t)
        : blockOpen("<" + std::string(t.name("НомСредИдентТов"))),
          blockClose("</" + std::string(t.name("НомСредИдентТов")) + ">") {
        for (const char* name : {"КИЗ", "НомУпак", "ИдентТрансУпак"}) {
            const std::string spelled = t.name(name);
            entries.push_back({Tag("<" + spelled + ">"), Tag("</" + spelled + ">"), !entries.empty()});
        }
    }
    struct Entry {
        Tag open;
        Tag close;
        bool package;
    };
    std::string blockOpen; // found by a search of its own
    Tag blockClose;
    std::vector<Entry> entries; // the usual entry first
};

bool isXmlSpace(char c) {
    constexpr uint64_t kSpaces =
        uint64_t{1} << ' ' | uint64_t{1} << '\t' | uint64_t{1} << '\n' | uint64_t{1} << '\r';
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && (kSpaces >> byte & 1) != 0;
}

// The end of a start tag whose name ends at p, when the tag has the plain
// form: attributes name="value" or name='value' after white space, then ">".
// The place after the ">", or null for any other form (an empty element's
// "/>" among them). A name here ends only where the parser's would end too,
// so a tag the parser reads otherwise fails to parse.
const char* plainStartTagEnd(const char* p, const char* end) {
    while (p < end) {
        if (*p == '>')
            return p + 1;
        if (!isXmlSpace(*p))
            return nullptr;
        while (p < end && isXmlSpace(*p))
            ++p;
        if (p < end && *p == '>')
            return p + 1;
        const char* name = p;
        while (p < end && !isXmlSpace(*p) && *p != '=' && *p != '>' && *p != '/' && *p != '<' && *p != '"' &&
               *p != '\'' && *p != '\0')
            ++p;
        if (p == name)
            return nullptr;
        while (p < end && isXmlSpace(*p))
            ++p;
        if (p == end || *p != '=')
            return nullptr;
        ++p;
        while (p < end && isXmlSpace(*p))
            ++p;
        if (p == end || (*p != '"' && *p != '\''))
            return nullptr;
        const char quote = *p++;
        const void* close = std::memchr(p, quote, static_cast<size_t>(end - p));
        if (!close)
            return nullptr;
        p = static_cast<const char*>(close) + 1;
    }
    return nullptr;
}

// The character a reference stands for, as the parser reads it, and the
// reference's length after the ampersand, semicolon included; 0 for what is
// left to the parser. Taken: the five names the XML predefines, and
// character references (decimal, or hexadecimal after a lower-case "x" in
// digits of either case) of an ASCII character other than the zero byte.
// Left: every other name, which the parser keeps as written; "&#X" and
// references cut short or holding anything but digits, which it keeps as
// written too; a zero byte, which would end its value; and characters
// beyond ASCII, which it writes in UTF-8 (a title in windows-1251 would then
// hold both).
size_t readReference(std::string_view rest, char& character) {
    switch (rest.empty() ? '\0' : rest[0]) {
    case 'a':
        if (rest.starts_with("amp;"))
            return character = '&', 4;
        if (rest.starts_with("apos;"))
            return character = '\'', 5;
        return 0;
    case 'l':
        return rest.starts_with("lt;") ? (character = '<', 3) : 0;
    case 'g':
        return rest.starts_with("gt;") ? (character = '>', 3) : 0;
    case 'q':
        return rest.starts_with("quot;") ? (character = '"', 5) : 0;
    case '#':
        break;
    default:
        return 0;
    }
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    size_t at = hex ? 2 : 1;
    unsigned value = 0;
    for (; at < rest.size(); ++at) {
        const unsigned c = static_cast<unsigned char>(rest[at]);
        unsigned digit;
        if (c - '0' <= 9)
            digit = c - '0';
        else if (hex && (c | 0x20) - 'a' <= 5)
            digit = (c | 0x20) - 'a' + 10;
        else
            break;
        // Digits only ever make the value larger: past ASCII it stays past.
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x7F)
            return 0;
    }
    // No digits read as the zero byte.
    if (at == rest.size() || rest[at] != ';' || value == 0)
        return 0;
    character = static_cast<char>(value);
    return at + 1;
}

// Writes the value to out exactly as the XML parser reads it, with its
// references replaced by their characters (see readReference), and gives its
// length, never more than the value's; npos when it holds a reference left
// to the parser.
size_t decodeEntryValue(std::string_view value, char* out) {
    char* to = out;
    size_t at = 0;
    while (at < value.size()) {
        size_t found = value.find('&', at);
        if (found == std::string_view::npos)
            found = value.size();
        std::memcpy(to, value.data() + at, found - at);
        to += found - at;
        if (found == value.size())
            break;
        char character = 0;
        const size_t length = readReference(value.substr(found + 1), character);
        if (length == 0)
            return std::string_view::npos;
        *to++ = character;
        at = found + 1 + length;
    }
    return static_cast<size_t>(to - out);
}

// How a value read ahead stands to the parser's reading of it.
enum class ValueForm {
    Other,   // read only by the parser
    Plain,   // read as written
    Escaped, // read as written with its references replaced (see decodeEntryValue)
};

// A value is read as the parser would read it when it holds no carriage
// return (which the parser would change) and no zero byte, and is not white
// space alone (which the parser drops); a value holding an ampersand is read
// only when decodeEntryValue takes it. A byte 0x98 in a windows-1251 value
// is read as "?", as in the converted text.
ValueForm valueForm(const char* value, size_t size) {
    bool spaceOnly = true;
    bool escaped = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\0')
            return ValueForm::Other;
        escaped = escaped || c == '&';
        spaceOnly = spaceOnly && isXmlSpace(c);
    }
    if (spaceOnly)
        return ValueForm::Other;
    return escaped ? ValueForm::Escaped : ValueForm::Plain;
}

bool isAsciiText(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

// The end of a value read ahead from value on: the "<" after it, when the
// parser's reading of the value can be had from its bytes (see valueForm);
// null otherwise. ascii tells whether the value is ASCII, escaped whether it
// holds references to replace. Sixteen bytes at a time find the "<", a
// carriage return or zero byte before it, a byte beyond ASCII and an
// ampersand; a group separator or other control byte of a code is read as
// written, as the parser reads it.
const char* plainValueEnd(const char* value, const char* end, bool& ascii, bool& escaped) {
    const char* p = value;
#if defined(__SSE2__)
    const __m128i less = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    // The bytes that need a closer look: carriage returns, zero bytes,
    // ampersands and bytes beyond ASCII (their top bit set).
    const auto unusual = [&](__m128i bytes) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, zero)),
                            _mm_or_si128(_mm_cmpeq_epi8(bytes, amp), bytes));
    };
    unsigned marked = 0;
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, less)));
        const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(unusual(bytes)));
        if (!stops) {
            marked |= marks;
            continue;
        }
        const unsigned before = (1u << std::countr_zero(stops)) - 1;
        const char* stop = p + std::countr_zero(stops);
        if (stop == value)
            return nullptr;
        marked |= marks & before;
        unsigned changed = 0;
        unsigned high = 0;
        unsigned amps = 0;
        // Codes are printable ASCII as a rule; the others are looked at again.
        for (const char* q = value; marked && q <= p; q += 16) {
            const __m128i again = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const unsigned keep = q == p ? before : 0xFFFF;
            changed |= keep & static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                                  _mm_cmpeq_epi8(again, carriageReturn), _mm_cmpeq_epi8(again, zero))));
            high |= keep & static_cast<unsigned>(_mm_movemask_epi8(again));
            amps |= keep & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(again, amp)));
        }
        if (changed)
            return nullptr;
        // A value of white space alone, which the parser drops, begins
        // with white space.
        if (isXmlSpace(*value) && valueForm(value, static_cast<size_t>(stop - value)) == ValueForm::Other)
            return nullptr;
        ascii = high == 0;
        escaped = amps != 0;
        return stop;
    }
#endif
    // The last bytes of the title, or no vector instructions.
    const void* found = std::memchr(p, '<', static_cast<size_t>(end - p));
    if (!found)
        return nullptr;
    const char* stop = static_cast<const char*>(found);
    const size_t size = static_cast<size_t>(stop - value);
    const ValueForm form = size == 0 ? ValueForm::Other : valueForm(value, size);
    if (form == ValueForm::Other)
        return nullptr;
    escaped = form == ValueForm::Escaped;
    ascii = isAsciiText(value, size);
    return stop;
}

// Reads the content of a marking block from p, right after its start tag, up
// to its end tag: entries of the plain form and white space. Adds the
// entries to ahead (the caller takes them back on failure) and gives the
// place of the end tag; null when the content has another form.
const char* readPlainEntries(const char* received, const char* p, const char* end, const AheadTags& tags,
                             EntriesReadAhead& ahead) {
    while (true) {
        while (p < end && isXmlSpace(*p))
            ++p;
        if (p == end || *p != '<')
            return nullptr;
        const AheadTags::Entry* tag = nullptr;
        if (tags.entries.front().open.at(p, end)) { // the usual entry
            tag = &tags.entries.front();
        } else {
            for (const AheadTags::Entry& entry : tags.entries) {
                if (entry.open.at(p, end)) {
                    tag = &entry;
                    break;
                }
            }
        }
        if (!tag)
            return tags.blockClose.at(p, end) ? p : nullptr;
        const char* value = p + tag->open.size();
        bool ascii = true;
        bool escaped = false;
        const char* valueEnd = plainValueEnd(value, end, ascii, escaped);
        if (!valueEnd || !tag->close.at(valueEnd, end))
            return nullptr;
        size_t size = static_cast<size_t>(valueEnd - value);
        size_t at = static_cast<size_t>(value - received);
        if (escaped) {
            // The copy leaves out this value as written, which is no shorter
            // than decoded: the copy and the decoded values together never
            // take more room than the received bytes.
            ahead.decodedAt -= size;
            at = ahead.decodedAt;
            size = decodeEntryValue(std::string_view(value, size), ahead.copy + at);
            if (size == std::string_view::npos)
                return nullptr;
        }
        ahead.entries.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(size) |
                                                                EntriesReadAhead::kPackage * tag->package |
                                                                EntriesReadAhead::kNotAscii * !ascii |
                                                                EntriesReadAhead::kDecoded * escaped});
        p = valueEnd + tag->close.size();
    }
}

// Copies the received bytes to copy (room for all of them) for the parser,
// leaving out the entries of marking blocks that tags (when given) finds in
// plain form, which go to ahead. The size of the copy; npos when a title in
// windows-1251 (cp1251) cannot be parsed as received, but must be converted
// first (see parseableAsReceived; a UTF-8 byte order mark, which the parser
// skips, the converted text keeps as three letters). The copy is looked
// through a piece at a time while the piece is still in the cache.
size_t copyForParser(const std::vector<uint8_t>& bytes, bool cp1251, const AheadTags* tags, char* copy,
                     EntriesReadAhead& ahead) {
    constexpr size_t kNotAsReceived = std::string::npos;
    const auto* from = reinterpret_cast<const char*>(bytes.data());
    const size_t size = bytes.size();
    if (cp1251 && size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return kNotAsReceived;
    // Entries are kept by 32-bit places in the received bytes, their sizes
    // with three flags.
    if (size >= EntriesReadAhead::kDecoded)
        tags = nullptr;
    else if (tags) // a title of codes holds one in some 45 bytes
        ahead.entries.reserve(size / 64);
    ahead.copy = copy;
    ahead.decodedAt = size;
    size_t written = 0;
    // Copies from[at, until).
    const auto copyPart = [&](size_t at, size_t until) {
        constexpr size_t kPiece = 16384;
        while (at < until) {
            const size_t length = std::min(kPiece, until - at);
            char* piece = copy + written;
            std::memcpy(piece, from + at, length);
            if (cp1251 && !parseableAsReceived(from, size, at, piece, length))
                return false;
            at += length;
            written += length;
        }
        return true;
    };
    size_t at = 0;
    while (tags && at < size) {
        const void* found = memmem(from + at, size - at, tags->blockOpen.data(), tags->blockOpen.size());
        if (!found)
            break;
        const char* open = static_cast<const char*>(found);
        const char* end = from + size;
        const char* content = plainStartTagEnd(open + tags->blockOpen.size(), end);
        const size_t entriesBefore = ahead.entries.size();
        const size_t decodedBefore = ahead.decodedAt;
        const char* close = content ? readPlainEntries(from, content, end, *tags, ahead) : nullptr;
        const size_t openAt = static_cast<size_t>(open - from);
        if (!close) { // left to the parser
            ahead.entries.resize(entriesBefore);
            ahead.decodedAt = decodedBefore;
            if (!copyPart(at, openAt + 1))
                return kNotAsReceived;
            at = openAt + 1;
            continue;
        }
        if (!copyPart(at, static_cast<size_t>(content - from)))
            return kNotAsReceived;
        ahead.blocks.push_back({copy + (written - static_cast<size_t>(content - open)) + 1,
                                static_cast<uint32_t>(entriesBefore),
                                static_cast<uint32_t>(ahead.entries.size() - entriesBefore), false});
        at = static_cast<size_t>(close - from);
    }
    if (!copyPart(at, size))
        return kNotAsReceived;
    return written;
}

} // namespace

namespace detail {

std::vector<std::string> entriesReadAhead(const std::vector<uint8_t>& bytes, bool cp1251) {
    EntriesReadAhead ahead;
    ahead.received = reinterpret_cast<const char*>(bytes.data());
    const AheadTags tags{TreeText(cp1251)};
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::vector<std::string> values;
    if (copyForParser(bytes, cp1251, &tags, copy.get(), ahead) == std::string::npos)
        return values;
    for (const EntriesReadAhead::Entry& entry : ahead.entries)
        values.emplace_back(ahead.value(entry));
    return values;
}

} // namespace detail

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
    return attrOf(kUtf8Tree, node, name);
}

std::string descendantValue(pugi::xml_node node, const char* childName, const char* attrName) {
    return descendantOf(kUtf8Tree, node, childName, attrName);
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
    return kindOf(kUtf8Tree, document, found[0] || found[1], static_cast<bool>(found[2]));
}

PartyInfo readParty(pugi::xml_node party) {
    return readPartyOf(kUtf8Tree, party);
}

void readMarkingBlock(pugi::xml_node line, UpdLine& out) {
    LineReader reader(kUtf8Tree);
    readMarkingBlocks(reader, findElement(line, reader.block), out);
}

UpdLine readUpdLine(pugi::xml_node line, int position) {
    LineReader reader(kUtf8Tree);
    bool holdsDocumentNames = false;
    UpdLine out;
    readLineInto(reader, line, position, out, holdsDocumentNames);
    return out;
}

namespace {

// The record from a parsed tree; ahead holds the marking entries read from
// the received bytes.
bool readTree(const pugi::xml_document& xml, const TreeText& t, EntriesReadAhead* ahead, UpdDocument& doc,
              OpStatus& status) {
    pugi::xml_node root = xml.child(t.name("Файл"));
    if (!root)
        root = xml.first_child();
    doc.formatVersion = attrOf(t, root, "ВерсФорм");

    const pugi::xml_node document = findNamed(t, root, "Документ");
    if (!document) {
        setStatus(status, CodeUnsupportedDocument, "В файле нет узла «Документ» — это не УПД.",
                  "root=" + t.value(root.name()));
        return false;
    }
    LineReader lines(t);
    lines.elementsNamedOnly = true;
    lines.ahead = ahead;
    // A table that is a direct child of Документ is the one the walk below
    // finds. Its lines are read first, so that the walk can pass over them.
    const pugi::xml_node directTable = document.child(t.name("ТаблСчФакт"));
    bool linesHoldDocumentNames = false;
    pugi::xml_node totals;
    if (directTable)
        linesHoldDocumentNames = readLines(lines, directTable, doc, totals);
    // Every element of Документ the reader needs, found in one walk.
    const char* documentNames[kDocumentNameCount];
    spellNames(t, kDocumentNames, documentNames);
    pugi::xml_node found[kDocumentNameCount];
    findDocumentElements(t, document, directTable, directTable && !linesHoldDocumentNames, documentNames,
                         found);
    doc.kind = kindOf(t, document, found[5] || found[6], static_cast<bool>(found[0]));

    const pugi::xml_node invoice = found[0];
    doc.number = attrOf(t, invoice, "НомерДок");
    doc.date = parseDate(attrOf(t, invoice, "ДатаДок"));
    if (doc.number.empty())
        doc.number = attrOf(t, invoice, "НомерСчФ");
    if (doc.number.empty())
        doc.number = attrOf(t, document, "НомерДок");
    if (doc.number.empty())
        doc.number = attrOf(t, document, "НомерСчФ");
    if (doc.date <= 0)
        doc.date = parseDate(attrOf(t, invoice, "ДатаСчФ"));
    if (doc.date <= 0)
        doc.date = parseDate(attrOf(t, document, "ДатаДок"));
    if (doc.date <= 0)
        doc.date = parseDate(attrOf(t, document, "ДатаСчФ"));

    doc.seller = readPartyOf(t, findNamed(t, invoice, "СвПрод"));
    doc.buyer = readPartyOf(t, findNamed(t, invoice, "СвПокуп"));
    doc.shipper = readPartyOf(t, findNamed(t, invoice, "ГрузОт"));
    doc.consignee = readPartyOf(t, findNamed(t, invoice, "ГрузПолуч"));

    readBasis(t, found[2], found[3], found[4], doc);
    readSigner(t, document, doc);

    const pugi::xml_node table = found[1];
    if (table) {
        if (!directTable)
            readLines(lines, table, doc, totals);
        if (totals) {
            doc.totalWithoutVat = parseMoney(attrOf(t, totals, "СтТовБезНДСВсего"));
            doc.totalWithVat = parseMoney(attrOf(t, totals, "СтТовУчНалВсего"));
            doc.totalVat = parseMoney(descendantOf(t, totals, "СумНал"));
        }
    }
    if (doc.lines.empty()) {
        setStatus(status, CodeUnsupportedDocument, "В документе не нашлось ни одной товарной строки.",
                  "ТаблСчФакт/СведТов");
        return false;
    }
    if (doc.totalWithVat == 0)
        doc.totalWithVat = doc.linesTotalWithVat();
    return true;
}

// parseUpd without the bytes as received, which parseUpd adds once the parsed
// tree and its copy of the text are freed: the record's copy then takes
// memory the parse has just given back instead of adding to its peak.
// readAhead: marking entries may be read from the received bytes (see
// EntriesReadAhead); trusted is set false when what was so read has to be
// read again from a full tree.
bool readTitle(const std::vector<uint8_t>& bytes, bool readAhead, UpdDocument& doc, OpStatus& status,
               bool& trusted) {
    trusted = true;
    if (bytes.empty()) {
        setStatus(status, CodeBadInput, "Документ пуст.", "");
        return false;
    }

    // The parser reads UTF-8 or windows-1251 as received (see TreeText); the
    // declaration inside the text plays no part. The copy is parsed in place.
    const bool cp1251 = doc.encoding.find("1251") != std::string::npos;
    std::unique_ptr<char[]> received(new char[bytes.size()]);
    EntriesReadAhead ahead;
    ahead.received = reinterpret_cast<const char*>(bytes.data());
    std::optional<AheadTags> tags;
    if (readAhead)
        tags.emplace(TreeText(cp1251));
    const size_t copied = copyForParser(bytes, cp1251, tags ? &*tags : nullptr, received.get(), ahead);
    std::string converted;
    if (copied == std::string::npos) {
        received.reset();
        ahead.clear();
        converted = cp1251ToUtf8(bytes);
    }
    char* text = received ? received.get() : converted.data();
    const size_t textSize = received ? copied : converted.size();
    const TreeText t(cp1251 && received);
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed =
        xml.load_buffer_inplace(text, textSize, kUpdParseOptions, pugi::encoding_utf8);
    bool read = false;
    if (parsed)
        read = readTree(xml, t, &ahead, doc, status);
    else
        setStatus(status, CodeBadInput, "Документ не разобран как XML.", parsed.description());
    trusted = ahead.blocks.empty() || (read && ahead.allClaimed());
    return read;
}

// Reads the title into the document, all but its rawXml.
bool readUpd(const std::vector<uint8_t>& bytes, UpdDocument& doc, OpStatus& status) {
    const auto reset = [&] {
        status.clear();
        doc = UpdDocument{};
        doc.encoding = xmlEncodingOf(bytes);
    };
    reset();
    bool trusted = true;
    bool read = readTitle(bytes, true, doc, status, trusted);
    if (!trusted) {
        // Marking entries read ahead did not all stand in marking blocks of
        // the tree: the title is read again with every entry from the tree.
        reset();
        read = readTitle(bytes, false, doc, status, trusted);
    }
    return read;
}

} // namespace

bool parseUpd(const std::vector<uint8_t>& bytes, UpdDocument& doc, OpStatus& status) {
    if (&bytes == &doc.rawXml) // the record is reset while read
        return parseUpd(std::vector<uint8_t>(bytes), doc, status);
    const bool read = readUpd(bytes, doc, status);
    doc.rawXml = bytes;
    return read;
}

bool parseUpd(std::vector<uint8_t>&& bytes, UpdDocument& doc, OpStatus& status) {
    std::vector<uint8_t> received = std::move(bytes); // may be doc.rawXml itself
    const bool read = readUpd(received, doc, status);
    doc.rawXml = std::move(received);
    return read;
}

} // namespace edo
