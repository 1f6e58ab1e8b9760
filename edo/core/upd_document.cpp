#include "edo/core/upd_document.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "edo/core/money.h"

namespace edo {

namespace detail {

namespace {

// Texts and blocks are measured in 32 bits: a block holds at most 4 GiB.
constexpr size_t kMaxBlockBytes = UINT32_MAX;
constexpr size_t kMaxBlockTexts = UINT32_MAX;
// The largest block a writer starts on its own; a longer group gets a block
// of its size.
constexpr size_t kWriterBlockBytes = size_t{1} << 20;

std::atomic<size_t> blocksMade{0};

} // namespace

size_t textBlocksMade() {
    return blocksMade.load(std::memory_order_relaxed);
}

std::shared_ptr<TextBlock> TextBlock::make(size_t count, size_t bytes) {
    if (count > kMaxBlockTexts || bytes > kMaxBlockBytes)
        throw std::length_error("edo::detail::TextBlock");
    auto block = std::make_shared<TextBlock>();
    block->text.reset(new char[bytes ? bytes : 1]);
    block->spans.reset(new Span[count ? count : 1]);
    block->textCapacity = static_cast<uint32_t>(bytes);
    block->spansCapacity = static_cast<uint32_t>(count);
    blocksMade.fetch_add(1, std::memory_order_relaxed);
    return block;
}

TextRun& TextRun::operator=(const TextRun& other) {
    if (this == &other)
        return *this;
    if (other.shared_ || !other.block_) {
        block_ = other.block_;
        first_ = other.first_;
        count_ = other.count_;
        shared_ = other.shared_;
        return *this;
    }
    // A block of the other run's own is copied: runs change their own
    // blocks in place.
    const TextBlock& from = *other.block_;
    std::shared_ptr<TextBlock> block = TextBlock::make(from.count, from.textSize);
    std::memcpy(block->text.get(), from.text.get(), from.textSize);
    std::memcpy(block->spans.get(), from.spans.get(), from.count * sizeof(TextBlock::Span));
    block->textSize = from.textSize;
    block->count = from.count;
    block_ = std::move(block);
    first_ = 0;
    count_ = other.count_;
    shared_ = false;
    return *this;
}

TextRun& TextRun::operator=(TextRun&& other) noexcept {
    if (this == &other)
        return *this;
    block_ = std::move(other.block_);
    first_ = other.first_;
    count_ = other.count_;
    shared_ = other.shared_;
    other.first_ = 0;
    other.count_ = 0;
    other.shared_ = false;
    return *this;
}

void TextRun::own(size_t count, size_t bytes) {
    if (block_ && !shared_) {
        TextBlock& block = *block_;
        if (block.fits(count, bytes))
            return;
        // Grows as a list does: at least twice the room.
        const size_t texts = std::max<size_t>(block.count + count, 2 * size_t{block.spansCapacity});
        const size_t textBytes = std::max<size_t>(block.textSize + bytes, 2 * size_t{block.textCapacity});
        std::shared_ptr<TextBlock> grown =
            TextBlock::make(std::min(texts, kMaxBlockTexts), std::min(textBytes, kMaxBlockBytes));
        if (!grown->fits(block.count + count, block.textSize + bytes))
            throw std::length_error("edo::detail::TextRun");
        std::memcpy(grown->text.get(), block.text.get(), block.textSize);
        std::memcpy(grown->spans.get(), block.spans.get(), block.count * sizeof(TextBlock::Span));
        grown->textSize = block.textSize;
        grown->count = block.count;
        block_ = std::move(grown);
        return;
    }
    // The run's texts, copied out of a shared block (or none) one after
    // another.
    size_t runBytes = 0;
    for (uint32_t i = 0; i < count_; ++i)
        runBytes += (*this)[i].size();
    if (count > kMaxBlockTexts - count_ || runBytes > kMaxBlockBytes || bytes > kMaxBlockBytes - runBytes)
        throw std::length_error("edo::detail::TextRun");
    std::shared_ptr<TextBlock> block = TextBlock::make(count_ + count, runBytes + bytes);
    for (uint32_t i = 0; i < count_; ++i)
        block->add((*this)[i]);
    block_ = std::move(block);
    first_ = 0;
    shared_ = false;
}

void TextRun::push_back(std::string_view text) {
    own(1, text.size());
    block_->add(text);
    ++count_;
}

void TextRun::push_back(std::string_view first, std::string_view second) {
    if (first.size() > kMaxBlockBytes || second.size() > kMaxBlockBytes - first.size())
        throw std::length_error("edo::detail::TextRun");
    own(2, first.size() + second.size());
    block_->add(first);
    block_->add(second);
    count_ += 2;
}

void TextRun::pop_back(size_t count) {
    count_ -= static_cast<uint32_t>(count);
    if (count_ == 0) {
        clear();
        return;
    }
    if (!shared_) { // the block holds this run alone, its texts one after another
        block_->count = count_;
        block_->textSize = block_->spans[count_ - 1].end;
    }
}

bool TextRun::operator==(const TextRun& other) const {
    if (count_ != other.count_)
        return false;
    for (size_t i = 0; i < count_; ++i) {
        if ((*this)[i] != other[i])
            return false;
    }
    return true;
}

void TextRunWriter::begin() {
    groupFirst_ = block_ ? block_->count : 0;
    groupText_ = block_ ? block_->textSize : 0;
}

void TextRunWriter::discard() {
    if (!block_)
        return;
    block_->count = groupFirst_;
    block_->textSize = groupText_;
}

TextRun TextRunWriter::run(size_t first, size_t count) const {
    if (count == 0)
        return {};
    return TextRun(block_, groupFirst_ + first, count);
}

void TextRunWriter::grow(size_t count, size_t bytes) {
    // The group so far moves along, so that it stays in one block.
    const uint32_t groupTexts = block_ ? block_->count - groupFirst_ : 0;
    const uint32_t groupBytes = block_ ? block_->textSize - groupText_ : 0;
    if (bytes > kMaxBlockBytes - groupBytes || count > kMaxBlockTexts - groupTexts)
        throw std::length_error("edo::detail::TextRunWriter");
    // A group that outgrows its block gets twice its room in the next one,
    // in bytes and in texts alike.
    const size_t textBytes = std::min(kMaxBlockBytes, std::max(nextBytes_, 2 * size_t{groupBytes} + bytes));
    // Marking entries take some 8 bytes and more each.
    const size_t texts = std::min(kMaxBlockTexts, std::max(nextBytes_ / 8, 2 * size_t{groupTexts} + count));
    std::shared_ptr<TextBlock> block = TextBlock::make(texts, textBytes);
    if (groupTexts != 0 || groupBytes != 0) {
        std::memcpy(block->text.get(), block_->text.get() + groupText_, groupBytes);
        for (uint32_t i = 0; i < groupTexts; ++i) {
            const TextBlock::Span span = block_->spans[groupFirst_ + i];
            block->spans[i] = TextBlock::Span{span.begin - groupText_, span.end - groupText_};
        }
        block->textSize = groupBytes;
        block->count = groupTexts;
        discard(); // the old block keeps the complete groups alone
    }
    block_ = std::move(block);
    groupFirst_ = 0;
    groupText_ = 0;
    nextBytes_ = std::min(2 * nextBytes_, kWriterBlockBytes);
}

} // namespace detail

int UpdDocument::markedLineCount() const {
    int count = 0;
    for (const UpdLine& line : lines) {
        if (!line.codes.empty() || !line.packages.empty() || line.noCodes)
            ++count;
    }
    return count;
}

int64_t UpdDocument::linesTotalWithVat() const {
    int64_t sum = 0;
    for (const UpdLine& line : lines)
        sum = saturatedAdd(sum, line.sumWithVat);
    return sum;
}

std::string documentKindName(int kind) {
    switch (kind) {
    case 0:
        return "УПД";
    case 1:
        return "УПДи (исправленный)";
    case 2:
        return "УКД (корректировочный)";
    default:
        return "документ";
    }
}

} // namespace edo
