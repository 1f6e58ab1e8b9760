#include "edo/core/upd_document.h"

#include <algorithm>
#include <stdexcept>

#include "edo/core/money.h"

namespace edo {

namespace detail {

namespace {

// Texts and blocks are measured in 32 bits: a block holds at most 4 GiB.
constexpr size_t kMaxBlockBytes = UINT32_MAX;
constexpr size_t kMaxBlockTexts = UINT32_MAX;
// The largest block a writer starts on its own; a longer run gets a block of
// its size.
constexpr size_t kWriterBlockBytes = size_t{1} << 20;

} // namespace

std::shared_ptr<TextBlock> TextBlock::make(size_t count, size_t bytes) {
    if (count > kMaxBlockTexts || bytes > kMaxBlockBytes)
        throw std::length_error("edo::detail::TextBlock");
    auto block = std::make_shared<TextBlock>();
    block->text.reset(new char[bytes ? bytes : 1]);
    block->ends.reset(new uint32_t[count ? count : 1]);
    block->textCapacity = static_cast<uint32_t>(bytes);
    block->endsCapacity = static_cast<uint32_t>(count);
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
    std::memcpy(block->ends.get(), from.ends.get(), from.count * sizeof(uint32_t));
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
        const size_t texts = std::max<size_t>(block.count + count, 2 * size_t{block.endsCapacity});
        const size_t textBytes = std::max<size_t>(block.textSize + bytes, 2 * size_t{block.textCapacity});
        std::shared_ptr<TextBlock> grown =
            TextBlock::make(std::min(texts, kMaxBlockTexts), std::min(textBytes, kMaxBlockBytes));
        if (!grown->fits(block.count + count, block.textSize + bytes))
            throw std::length_error("edo::detail::TextRun");
        std::memcpy(grown->text.get(), block.text.get(), block.textSize);
        std::memcpy(grown->ends.get(), block.ends.get(), block.count * sizeof(uint32_t));
        grown->textSize = block.textSize;
        grown->count = block.count;
        block_ = std::move(grown);
        return;
    }
    // The run's texts, copied out of a shared block (or none).
    const uint32_t begin = count_ == 0 ? 0 : (first_ == 0 ? 0 : block_->ends[first_ - 1]);
    const uint32_t end = count_ == 0 ? 0 : block_->ends[first_ + count_ - 1];
    if (count > kMaxBlockTexts - count_ || bytes > kMaxBlockBytes - (end - begin))
        throw std::length_error("edo::detail::TextRun");
    std::shared_ptr<TextBlock> block = TextBlock::make(count_ + count, end - begin + bytes);
    if (count_ != 0) {
        std::memcpy(block->text.get(), block_->text.get() + begin, end - begin);
        for (uint32_t i = 0; i < count_; ++i)
            block->ends[i] = block_->ends[first_ + i] - begin;
    }
    block->textSize = end - begin;
    block->count = count_;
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
    if (!shared_) { // the block holds this run alone
        block_->count = count_;
        block_->textSize = block_->ends[count_ - 1];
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
    runFirst_ = block_ ? block_->count : 0;
}

void TextRunWriter::discard() {
    if (!block_)
        return;
    block_->count = runFirst_;
    block_->textSize = runFirst_ == 0 ? 0 : block_->ends[runFirst_ - 1];
}

TextRun TextRunWriter::finish() {
    const size_t count = runSize();
    if (count == 0)
        return {};
    TextRun run(block_, runFirst_, count);
    runFirst_ = block_->count;
    return run;
}

void TextRunWriter::grow(size_t count, size_t bytes) {
    // The run so far moves along, so that it stays in one block.
    const uint32_t runTexts = block_ ? block_->count - runFirst_ : 0;
    const uint32_t runBegin = runTexts == 0 || runFirst_ == 0 ? 0 : block_->ends[runFirst_ - 1];
    const uint32_t runBytes = runTexts == 0 ? 0 : block_->textSize - runBegin;
    if (bytes > kMaxBlockBytes - runBytes || count > kMaxBlockTexts - runTexts)
        throw std::length_error("edo::detail::TextRunWriter");
    // A run that outgrows its block gets twice its room in the next one, so
    // that a line of a million entries is copied a few times, not a million.
    const size_t textBytes = std::min(kMaxBlockBytes, std::max(nextBytes_, 2 * size_t{runBytes} + bytes));
    // Marking entries take some 14 bytes and more each.
    const size_t texts = std::min(kMaxBlockTexts, std::max(textBytes / 8, 2 * size_t{runTexts} + count));
    std::shared_ptr<TextBlock> block = TextBlock::make(texts, textBytes);
    if (runTexts != 0) {
        std::memcpy(block->text.get(), block_->text.get() + runBegin, runBytes);
        for (uint32_t i = 0; i < runTexts; ++i)
            block->ends[i] = block_->ends[runFirst_ + i] - runBegin;
        block->textSize = runBytes;
        block->count = runTexts;
        discard(); // the old block keeps the finished runs alone
    }
    block_ = std::move(block);
    runFirst_ = 0;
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
