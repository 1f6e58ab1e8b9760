#pragma once
// In-memory record of a received transfer document (the seller's title):
// parties, goods lines with their marking codes, totals and the bytes as
// received. The document database stores it and the title writers read it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "edo/core/marking.h"
#include "edo/core/records.h"

namespace edo {

// Texts kept one after another in a single buffer: the marking-code entries
// of a line as written, which a large title holds by the hundred thousand.
// It reads like a list of strings (and compares equal to one holding the
// same texts), without a block of memory for every text.
class CodeTexts {
public:
    // Walks the texts, each given as a string of its own.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator() = default;
        const_iterator(const CodeTexts* list, size_t index) : list_(list), index_(index) {}
        std::string operator*() const { return std::string((*list_)[index_]); }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const CodeTexts* list_ = nullptr;
        size_t index_ = 0;
    };
    using value_type = std::string;
    using iterator = const_iterator;

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for count more texts of bytes in all.
    void reserve(size_t count, size_t bytes) {
        ends_.reserve(ends_.size() + count);
        text_.reserve(text_.size() + bytes);
    }
    void push_back(std::string_view text) {
        text_.append(text);
        ends_.push_back(text_.size());
    }
    void pop_back() {
        ends_.pop_back();
        text_.resize(ends_.empty() ? 0 : ends_.back());
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }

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
    std::string text_;         // the texts one after another
    std::vector<size_t> ends_; // where each text ends in text_
};

// Marking codes kept in a single buffer: the GTIN and the serial of each code
// one after another, and where each ends. A large title holds them by the
// hundred thousand; a list of MarkCode would take 64 bytes for each and free
// them one by one. It reads like a list of MarkCode (and compares equal to
// one holding the same codes): every code read out is a MarkCode of its own.
class MarkCodes {
public:
    // Walks the codes, each given as a MarkCode of its own.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MarkCode;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = MarkCode;

        const_iterator() = default;
        const_iterator(const MarkCodes* list, size_t index) : list_(list), index_(index) {}
        MarkCode operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const MarkCodes* list_ = nullptr;
        size_t index_ = 0;
    };
    using value_type = MarkCode;
    using iterator = const_iterator;

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view gtin(size_t index) const {
        const uint32_t begin = index == 0 ? 0 : ends_[index - 1].serial;
        return std::string_view(text_).substr(begin, ends_[index].gtin - begin);
    }
    std::string_view serial(size_t index) const {
        const Ends& ends = ends_[index];
        return std::string_view(text_).substr(ends.gtin, ends.serial - ends.gtin);
    }
    MarkCode operator[](size_t index) const {
        return MarkCode{std::string(gtin(index)), std::string(serial(index))};
    }
    MarkCode front() const { return (*this)[0]; }
    MarkCode back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for count more codes of bytes in all (GTINs and serials).
    void reserve(size_t count, size_t bytes) {
        ends_.reserve(ends_.size() + count);
        text_.reserve(text_.size() + bytes);
    }
    void push_back(std::string_view gtin, std::string_view serial) {
        // Offsets are kept in 32 bits: a line would need codes of over 4 GiB.
        if (gtin.size() + serial.size() > kMaxBytes - text_.size())
            throw std::length_error("edo::MarkCodes");
        text_.append(gtin);
        const auto gtinEnd = static_cast<uint32_t>(text_.size());
        text_.append(serial);
        ends_.push_back({gtinEnd, static_cast<uint32_t>(text_.size())});
    }
    void push_back(const MarkCode& code) { push_back(code.gtin, code.serial); }
    void pop_back() {
        ends_.pop_back();
        text_.resize(ends_.empty() ? 0 : ends_.back().serial);
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }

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
    struct Ends {
        uint32_t gtin;   // where the code's GTIN ends in text_
        uint32_t serial; // where its serial ends
        bool operator==(const Ends&) const = default;
    };
    static constexpr size_t kMaxBytes = UINT32_MAX;
    std::string text_;       // GTIN and serial of every code, one after another
    std::vector<Ends> ends_; // one per code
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
    MarkCodes codes;                   // marking codes that could be parsed
    CodeTexts rawCodes;                // every marking-code entry as written
    std::vector<std::string> packages; // package codes of the line
    bool noCodes = false;              // a marking block without any value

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
