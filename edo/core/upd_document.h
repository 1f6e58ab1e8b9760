#pragma once
// In-memory record of a received transfer document (the seller's title):
// parties, goods lines with their marking codes, totals and the bytes as
// received. The document database stores it and the title writers read it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "edo/core/marking.h"
#include "edo/core/records.h"

namespace edo {

namespace detail {

// Texts in one buffer, each known by where it begins and ends there. A text
// may be a part of another one: a marking code's GTIN and serial are parts
// of the code as written.
struct TextBlock {
    struct Span {
        uint32_t begin;
        uint32_t end;
    };
    std::unique_ptr<char[]> text;
    std::unique_ptr<Span[]> spans;
    uint32_t textSize = 0;
    uint32_t textCapacity = 0;
    uint32_t count = 0; // spans, one for each text
    uint32_t spansCapacity = 0;

    // An empty block with room for count texts of bytes in all.
    static std::shared_ptr<TextBlock> make(size_t count, size_t bytes);
    bool fits(size_t count, size_t bytes) const {
        return count <= spansCapacity - this->count && bytes <= textCapacity - textSize;
    }
    // Adds a text; the block must have room for it.
    void add(std::string_view piece) {
        const uint32_t begin = textSize;
        char* to = text.get() + textSize;
        const size_t size = piece.size();
        // Marking codes are some 20 to 90 bytes long: such a text is copied
        // in place, in two or four overlapping moves of fixed length, rather
        // than by a call.
        if (size >= 16 && size <= 32) {
            std::memcpy(to, piece.data(), 16);
            std::memcpy(to + size - 16, piece.data() + size - 16, 16);
        } else if (size > 32 && size <= 64) {
            std::memcpy(to, piece.data(), 32);
            std::memcpy(to + size - 32, piece.data() + size - 32, 32);
        } else if (size != 0) {
            std::memcpy(to, piece.data(), size);
        }
        textSize += static_cast<uint32_t>(size);
        spans[count++] = Span{begin, textSize};
    }
    // Adds a text of bytes the block holds already; the block must have
    // room for its span.
    void addSpan(uint32_t begin, uint32_t end) { spans[count++] = Span{begin, end}; }
    std::string_view at(size_t index) const {
        const Span span = spans[index];
        return std::string_view(text.get() + span.begin, span.end - span.begin);
    }
};

// The number of text blocks made so far by the whole program: what a reader
// costs in blocks and copies shows in it.
size_t textBlocksMade();

// A run of texts kept in a TextBlock: either a block of the run's own, or a
// part of a block shared with other runs. A reader puts the entries of all
// lines of a document into a few shared blocks, which are then only read: a
// copy of such a run shares the block, and a change first copies the run
// into a block of its own. The last run sharing a block frees it. A block of
// the run's own holds its texts one after another.
class TextRun {
public:
    TextRun() = default;
    TextRun(std::shared_ptr<TextBlock> block, size_t first, size_t count)
        : block_(std::move(block)), first_(static_cast<uint32_t>(first)),
          count_(static_cast<uint32_t>(count)), shared_(true) {}
    TextRun(const TextRun& other) { *this = other; }
    TextRun(TextRun&& other) noexcept { *this = std::move(other); }
    TextRun& operator=(const TextRun& other);
    TextRun& operator=(TextRun&& other) noexcept;

    size_t size() const { return count_; }
    std::string_view operator[](size_t index) const { return block_->at(first_ + index); }

    void reserve(size_t count, size_t bytes) { own(count, bytes); }
    void push_back(std::string_view text);
    // Two texts at once, both or neither.
    void push_back(std::string_view first, std::string_view second);
    void pop_back(size_t count = 1);
    void clear() { *this = TextRun(); }

    bool operator==(const TextRun& other) const;

private:
    // Makes the run's block its own, with room for count more texts of bytes.
    void own(size_t count, size_t bytes);

    std::shared_ptr<TextBlock> block_;
    uint32_t first_ = 0; // index of the run's first text in the block
    uint32_t count_ = 0;
    bool shared_ = false; // other runs may read the block: it is not changed
};

// Puts texts into shared blocks for runs: a reader's way to keep the entries
// of many lines in a few blocks of memory. Texts are added in groups (the
// entries of one goods line); the runs of a group are taken once it is
// complete. A group stays in one block: one that outgrows its block moves on
// to a new one with twice its room, so that a line of a million entries is
// copied a few times, not a million. Blocks grow from small to large, so a
// small document takes little memory.
class TextRunWriter {
public:
    // Starts a group; texts added go to it until the next begin.
    void begin();
    // Adds a text to the group.
    void add(std::string_view text) {
        if (!block_ || !block_->fits(1, text.size()))
            grow(1, text.size());
        block_->add(text);
    }
    // Adds a text that is the part [offset, offset + size) of the group's
    // text at index.
    void addPart(size_t index, size_t offset, size_t size) {
        if (!block_->fits(1, 0))
            grow(1, 0);
        addPartReserved(index, offset, size);
    }
    // Makes room in the group's block for count more texts of bytes in all,
    // so that as many parts added with addPartReserved right after need not
    // look for it.
    void reserve(size_t count, size_t bytes) {
        if (!block_ || !block_->fits(count, bytes))
            grow(count, bytes);
    }
    // addPart within the room made by reserve.
    void addPartReserved(size_t index, size_t offset, size_t size) {
        const uint32_t begin = block_->spans[groupFirst_ + index].begin + static_cast<uint32_t>(offset);
        block_->addSpan(begin, begin + static_cast<uint32_t>(size));
    }
    // The texts of the group, and one of them.
    size_t groupSize() const { return block_ ? block_->count - groupFirst_ : 0; }
    std::string_view at(size_t index) const { return block_->at(groupFirst_ + index); }
    // Drops the group's texts.
    void discard();
    // count texts of the complete group from first on, as a run sharing the
    // block.
    TextRun run(size_t first, size_t count) const;

private:
    // A new block with room for the group so far and count more texts of
    // bytes.
    void grow(size_t count, size_t bytes);

    std::shared_ptr<TextBlock> block_;
    uint32_t groupFirst_ = 0; // the group's first text in the block
    uint32_t groupText_ = 0;  // where the group's bytes begin in the block
    size_t nextBytes_ = 4096;
};

// Walks a list that is read by index, giving each element as a Value of its
// own (the lists below keep their elements packed, not as Values).
template <class List, class Value> class IndexIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator() = default;
    IndexIterator(const List* list, size_t index) : list_(list), index_(index) {}
    Value operator*() const { return Value((*list_)[index_]); }
    IndexIterator& operator++() {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator before = *this;
        ++index_;
        return before;
    }
    bool operator==(const IndexIterator&) const = default;

private:
    const List* list_ = nullptr;
    size_t index_ = 0;
};

} // namespace detail

// Texts kept one after another in a single buffer: the marking-code entries
// of a line as written, which a large title holds by the hundred thousand.
// It reads like a list of strings (and compares equal to one holding the
// same texts), without a block of memory for every text; the lists a reader
// makes share a few large buffers (see detail::TextRun).
class CodeTexts {
public:
    // Walks the texts, each given as a string of its own.
    using const_iterator = detail::IndexIterator<CodeTexts, std::string>;
    using value_type = std::string;
    using iterator = const_iterator;

    CodeTexts() = default;
    CodeTexts(std::initializer_list<std::string_view> texts) {
        for (const std::string_view text : texts)
            push_back(text);
    }
    explicit CodeTexts(detail::TextRun run) : run_(std::move(run)) {}

    size_t size() const { return run_.size(); }
    bool empty() const { return run_.size() == 0; }
    std::string_view operator[](size_t index) const { return run_[index]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for count more texts of bytes in all.
    void reserve(size_t count, size_t bytes) { run_.reserve(count, bytes); }
    void push_back(std::string_view text) { run_.push_back(text); }
    void pop_back() { run_.pop_back(); }
    void clear() { run_.clear(); }

    bool operator==(const CodeTexts&) const = default;
    friend bool operator==(const CodeTexts& list, const std::vector<std::string>& texts) {
        if (list.size() != texts.size())
            return false;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (list[i] != texts[i])
                return false;
        }
        return true;
    }

private:
    detail::TextRun run_;
};

// Marking codes kept in a single buffer: the GTIN and the serial of each code
// one after another. A large title holds them by the hundred thousand; a
// list of MarkCode would take 64 bytes for each and free them one by one. It
// reads like a list of MarkCode (and compares equal to one holding the same
// codes): every code read out is a MarkCode of its own.
class MarkCodes {
public:
    // Walks the codes, each given as a MarkCode of its own.
    using const_iterator = detail::IndexIterator<MarkCodes, MarkCode>;
    using value_type = MarkCode;
    using iterator = const_iterator;

    MarkCodes() = default;
    MarkCodes(std::initializer_list<MarkCode> codes) {
        for (const MarkCode& code : codes)
            push_back(code);
    }
    // run holds each code's GTIN and serial as two texts.
    explicit MarkCodes(detail::TextRun run) : run_(std::move(run)) {}

    size_t size() const { return run_.size() / 2; }
    bool empty() const { return run_.size() == 0; }
    std::string_view gtin(size_t index) const { return run_[2 * index]; }
    std::string_view serial(size_t index) const { return run_[2 * index + 1]; }
    MarkCode operator[](size_t index) const {
        return MarkCode{std::string(gtin(index)), std::string(serial(index))};
    }
    MarkCode front() const { return (*this)[0]; }
    MarkCode back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for count more codes of bytes in all (GTINs and serials).
    void reserve(size_t count, size_t bytes) { run_.reserve(2 * count, bytes); }
    void push_back(std::string_view gtin, std::string_view serial) { run_.push_back(gtin, serial); }
    void push_back(const MarkCode& code) { push_back(code.gtin, code.serial); }
    void pop_back() { run_.pop_back(2); }
    void clear() { run_.clear(); }

    bool operator==(const MarkCodes&) const = default;
    friend bool operator==(const MarkCodes& list, const std::vector<MarkCode>& codes) {
        if (list.size() != codes.size())
            return false;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (list.gtin(i) != codes[i].gtin || list.serial(i) != codes[i].serial)
                return false;
        }
        return true;
    }

private:
    detail::TextRun run_;
};

// One goods line of a transfer document.
struct UpdLine {
    int lineNo = 0;       // the line's 1-based place in the document: unique, the line's key
    int sellerLineNo = 0; // НомСтр as the seller wrote it (any value, repeats too); the place when absent
    std::string name;
    std::string fullName;
    std::string article;
    std::string gtin;
    std::string okei;
    std::string unitName;
    int64_t quantity = 0;      // thousandths of a unit
    int64_t price = 0;         // kopecks
    int64_t sumWithoutVat = 0; // kopecks
    std::string vatRate;
    int64_t vatSum = 0;     // kopecks
    int64_t sumWithVat = 0; // kopecks
    std::string tnved;
    std::string countryCode;
    MarkCodes codes;      // marking codes that could be parsed
    CodeTexts rawCodes;   // every marking-code entry as written
    CodeTexts packages;   // package codes of the line
    bool noCodes = false; // a marking block without any value

    bool operator==(const UpdLine&) const = default;
};

struct UpdDocument {
    std::string formatVersion;
    int kind = 3; // 0 УПД, 1 corrected УПД, 2 correction document, 3 other
    std::string number;
    int64_t date = 0; // Unix seconds at 00:00 UTC; 0 = none
    PartyInfo seller;
    PartyInfo buyer;
    PartyInfo shipper;
    PartyInfo consignee;
    std::string basis;
    std::string signerPosition;
    std::string signerName;
    std::vector<UpdLine> lines;
    int64_t totalWithoutVat = 0; // kopecks
    int64_t totalVat = 0;        // kopecks
    int64_t totalWithVat = 0;    // kopecks
    std::string currency = "643";
    std::vector<uint8_t> rawXml; // exactly as received, not converted
    std::string encoding;        // declared encoding of rawXml, lower case

    // Lines with at least one parsed code, at least one package, or noCodes.
    int markedLineCount() const;
    // Sum of the lines' sumWithVat.
    int64_t linesTotalWithVat() const;
};

// "УПД", "УПДи (исправленный)", "УКД (корректировочный)", else "документ".
std::string documentKindName(int kind);

} // namespace edo
