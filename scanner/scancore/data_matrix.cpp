/*
 * Turns text into a square DataMatrix grid. encodeDataMatrix() drives the steps: the text becomes
 * codewords, the smallest fitting size is chosen, padding fills its data capacity and Reed-Solomon
 * codewords are appended. The placement then spreads all the bits over a mapping matrix without
 * borders, which is finally cut into regions, each framed by its solid edges and clock tracks. The
 * only shared state is the table of field powers and logarithms, built on first use and only read
 * after that.
 */
#include <array>
#include <initializer_list>
#include <utility>

#include "scanner/scancore/barcode_encoders.h"

namespace scancore {

namespace {

// Rows must stay in ascending capacity, because the search takes the first that fits. The side
// equals regions × (regionSize + 2), as in 2 × (14 + 2) = 32.
constexpr DataMatrixSize kSizes[] = {
    {10, 8, 1, 3, 5},     {12, 10, 1, 5, 7},    {14, 12, 1, 8, 10},  {16, 14, 1, 12, 12},
    {18, 16, 1, 18, 14},  {20, 18, 1, 22, 18},  {22, 20, 1, 30, 20}, {24, 22, 1, 36, 24},
    {26, 24, 1, 44, 28},  {32, 14, 2, 62, 36},  {36, 16, 2, 86, 42}, {40, 18, 2, 114, 48},
    {44, 20, 2, 144, 56}, {48, 22, 2, 174, 68},
};
// The largest eccCodewords in the table; it sizes the generator array, so a larger symbol size
// must raise it too.
constexpr int kMaxEcc = 68;

constexpr uint8_t kFnc1 = 232;
constexpr uint8_t kUpperShift = 235;
constexpr uint8_t kFirstPad = 129;

// exp holds the powers of α = 2 and log is its inverse. Zero has no logarithm: log[0] merely keeps
// its initial 0, and callers must handle zero themselves.
struct GaloisField {
    std::array<uint8_t, 256> exp{};
    std::array<int, 256> log{};

    GaloisField() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[size_t(i)] = uint8_t(x);
            log[size_t(x)] = i;
            x <<= 1;
            // Reduction brings x back into a byte: 128 doubles to 256, and 256 xor 301 is 45.
            if (x & 0x100)
                x ^= 301;
        }
        exp[255] = exp[0];
    }
};

const GaloisField& field() {
    static const GaloisField gf; // built once; thread-safe initialisation
    return gf;
}

// The mapping matrix being filled: 0 empty, 1 dark filler, else
// 10 × codeword number + bit number (1 the most significant).
class Placement {
public:
    // Keeps a reference, so the vector must outlive the object; it must hold side × side zeros,
    // since zero is what marks a cell as free.
    Placement(int side, std::vector<int>& cells) : n_(side), cells_(cells) {}

    // Walks the matrix in diagonal sweeps, numbering codewords from 1 in the order they are
    // placed. The four corner shapes apply only at particular positions and sides, and are tested
    // before each pair of sweeps. Cells they fill are then skipped by the sweeps, so no codeword
    // overwrites another.
    void run() {
        int chr = 1;
        int row = 4;
        int col = 0;
        do {
            if (row == n_ && col == 0)
                corner({{n_ - 1, 0},
                        {n_ - 1, 1},
                        {n_ - 1, 2},
                        {0, n_ - 2},
                        {0, n_ - 1},
                        {1, n_ - 1},
                        {2, n_ - 1},
                        {3, n_ - 1}},
                       chr++);
            if (row == n_ - 2 && col == 0 && n_ % 4)
                corner({{n_ - 3, 0},
                        {n_ - 2, 0},
                        {n_ - 1, 0},
                        {0, n_ - 4},
                        {0, n_ - 3},
                        {0, n_ - 2},
                        {0, n_ - 1},
                        {1, n_ - 1}},
                       chr++);
            if (row == n_ - 2 && col == 0 && n_ % 8 == 4)
                corner({{n_ - 3, 0},
                        {n_ - 2, 0},
                        {n_ - 1, 0},
                        {0, n_ - 2},
                        {0, n_ - 1},
                        {1, n_ - 1},
                        {2, n_ - 1},
                        {3, n_ - 1}},
                       chr++);
            if (row == n_ + 4 && col == 2 && n_ % 8 == 0)
                corner({{n_ - 1, 0},
                        {n_ - 1, n_ - 1},
                        {0, n_ - 3},
                        {0, n_ - 2},
                        {0, n_ - 1},
                        {1, n_ - 3},
                        {1, n_ - 2},
                        {1, n_ - 1}},
                       chr++);
            do { // sweep up and right
                if (row < n_ && col >= 0 && !cell(row, col))
                    utah(row, col, chr++);
                row -= 2;
                col += 2;
            } while (row >= 0 && col < n_);
            row += 1;
            col += 3;
            do { // sweep down and left
                if (row >= 0 && col < n_ && !cell(row, col))
                    utah(row, col, chr++);
                row += 2;
                col -= 2;
            } while (row < n_ && col >= 0);
            row += 3;
            col += 1;
        } while (row < n_ || col < n_);
        // Some sides leave a 2 × 2 block over: a side of 10 has 100 cells, while 12 codewords fill
        // 96. Two diagonal cells become dark filler, and the other two stay zero, thus light.
        if (!cell(n_ - 1, n_ - 1))
            cell(n_ - 1, n_ - 1) = cell(n_ - 2, n_ - 2) = 1;
    }

private:
    int& cell(int row, int col) { return cells_[size_t(row * n_ + col)]; }

    void module(int row, int col, int chr, int bit) {
        // A module beyond the top or left edge re-enters from the opposite one, shifted by an
        // amount that depends on the side: -2 for 10, 0 for 8. The row goes first, because its
        // shift can make the column negative, which the second test then corrects.
        if (row < 0) {
            row += n_;
            col += 4 - ((n_ + 4) % 8);
        }
        if (col < 0) {
            col += n_;
            row += 4 - ((n_ + 4) % 8);
        }
        // Codeword 3, bit 8 is stored as 38. The smallest such value is 11, so it never collides
        // with 0 for empty or 1 for filler.
        cell(row, col) = chr * 10 + bit;
    }

    // The usual codeword shape: two modules above two rows of three, with (row, col) at its lower
    // right holding the least significant bit.
    void utah(int row, int col, int chr) {
        module(row - 2, col - 2, chr, 1);
        module(row - 2, col - 1, chr, 2);
        module(row - 1, col - 2, chr, 3);
        module(row - 1, col - 1, chr, 4);
        module(row - 1, col, chr, 5);
        module(row, col - 2, chr, 6);
        module(row, col - 1, chr, 7);
        module(row, col, chr, 8);
    }

    // The eight modules of a corner codeword, most significant bit first.
    void corner(std::initializer_list<std::pair<int, int>> at, int chr) {
        int bit = 1;
        for (const auto& [row, col] : at)
            module(row, col, chr, bit++);
    }

    int n_;
    std::vector<int>& cells_;
};

} // namespace

uint8_t gfMultiply(uint8_t a, uint8_t b) {
    if (a == 0 || b == 0)
        return 0;
    // Multiplication adds logarithms modulo 255: for 2 × 128 they are 1 and 7, and exp[8] is 45.
    const GaloisField& gf = field();
    return gf.exp[size_t((gf.log[a] + gf.log[b]) % 255)];
}

uint8_t gfPower(int exponent) {
    // The second modulo makes negative exponents valid: -1 becomes 254.
    return field().exp[size_t(((exponent % 255) + 255) % 255)];
}

const DataMatrixSize* dataMatrixSizeFor(size_t dataCodewords) {
    for (const DataMatrixSize& s : kSizes) {
        if (size_t(s.dataCodewords) >= dataCodewords)
            return &s;
    }
    // More than 174 data codewords fit no row.
    return nullptr;
}

std::vector<uint8_t> dataMatrixAscii(std::string_view payload, bool gs1) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 2);
    if (gs1)
        out.push_back(kFnc1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < payload.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(payload[i]);
        if (c == 0x1D) {
            out.push_back(kFnc1);
        } else if (i + 1 < payload.size() && isDigit(payload[i]) && isDigit(payload[i + 1])) {
            out.push_back(uint8_t(130 + (c - '0') * 10 + (payload[i + 1] - '0')));
            ++i;
        } else if (c >= 128) {
            out.push_back(kUpperShift);
            // Upper shift adds 128 back when read, so byte 200 is sent as 235, 73.
            out.push_back(uint8_t(c - 127));
        } else {
            out.push_back(uint8_t(c + 1));
        }
    }
    return out;
}

// Only the first pad is the plain 129; later ones vary with their position, counted from 1. At
// position 3, 149 × 3 mod 253 is 194, the sum is 324, and subtracting 254 gives 70. Codewords
// already at capacity are left unchanged.
void dataMatrixPad(std::vector<uint8_t>& codewords, size_t capacity) {
    if (codewords.size() < capacity)
        codewords.push_back(kFirstPad);
    while (codewords.size() < capacity) {
        const size_t position = codewords.size() + 1;
        int pad = kFirstPad + int((149 * position) % 253) + 1;
        if (pad > 254)
            pad -= 254;
        codewords.push_back(uint8_t(pad));
    }
}

std::vector<uint8_t> dataMatrixEcc(const std::vector<uint8_t>& data, size_t eccCount) {
    if (eccCount == 0 || eccCount > size_t(kMaxEcc))
        return {};
    // Generator (x - α^1)...(x - α^k), highest power first.
    std::array<uint8_t, kMaxEcc + 1> gen{};
    gen[0] = 1;
    for (size_t i = 1; i <= eccCount; ++i) {
        const uint8_t root = gfPower(int(i));
        // Multiplies the polynomial by the next factor in place. Going down keeps gen[j - 1] at
        // its old value until it is used; subtraction is xor in this field. After roots 2 and 4
        // the coefficients are 1, 6, 8.
        for (size_t j = i; j >= 1; --j)
            gen[j] = uint8_t(gen[j] ^ gfMultiply(gen[j - 1], root));
    }
    std::vector<uint8_t> ecc(eccCount, 0);
    // Polynomial long division as a shift register: each data codeword moves the remainder up one
    // place and xors in a multiple of the generator. What remains at the end is the error
    // correction, highest power first.
    for (uint8_t d : data) {
        const uint8_t factor = d ^ ecc[0];
        for (size_t i = 0; i + 1 < eccCount; ++i)
            ecc[i] = uint8_t(ecc[i + 1] ^ gfMultiply(factor, gen[i + 1]));
        ecc[eccCount - 1] = gfMultiply(factor, gen[eccCount]);
    }
    return ecc;
}

std::vector<uint8_t> placeDataMatrix(const std::vector<uint8_t>& codewords, int side) {
    std::vector<int> cells(size_t(side) * size_t(side), 0);
    Placement(side, cells).run();
    std::vector<uint8_t> bits(cells.size(), 0);
    for (size_t i = 0; i < cells.size(); ++i) {
        const int v = cells[i];
        if (v == 1) {
            bits[i] = 1;
        } else if (v >= 10) {
            // Undoes the packing: 38 gives index 2 and bit 8, a shift of 0. A codeword number past
            // the end of the list yields a light module.
            const size_t chr = size_t(v / 10 - 1);
            const int bit = v % 10;
            bits[i] = chr < codewords.size() && ((codewords[chr] >> (8 - bit)) & 1);
        }
    }
    return bits;
}

BarcodeMatrix encodeDataMatrix(std::string_view payload, bool gs1) {
    if (payload.empty())
        return {};
    std::vector<uint8_t> codewords = dataMatrixAscii(payload, gs1);
    const DataMatrixSize* size = dataMatrixSizeFor(codewords.size());
    if (!size)
        return {};
    // Padding has to precede error correction, which is computed over the pads as well, and every
    // size in the table expects its full data capacity.
    dataMatrixPad(codewords, size_t(size->dataCodewords));
    const std::vector<uint8_t> ecc = dataMatrixEcc(codewords, size_t(size->eccCodewords));
    codewords.insert(codewords.end(), ecc.begin(), ecc.end());

    const int rs = size->regionSize;
    // Borders are not part of the mapping: the 32-module symbol has two regions of 14, so its
    // mapping side is 28.
    const int mapSide = size->regions * rs;
    const std::vector<uint8_t> mapping = placeDataMatrix(codewords, mapSide);

    BarcodeMatrix m;
    m.width = m.height = size->size;
    m.modules.assign(size_t(m.width) * size_t(m.height), 0);
    const auto at = [&m](int row, int col) -> uint8_t& { return m.modules[size_t(row * m.width + col)]; };
    for (int rr = 0; rr < size->regions; ++rr) {
        for (int rc = 0; rc < size->regions; ++rc) {
            const int top = rr * (rs + 2);
            const int left = rc * (rs + 2);
            // Region sizes are even, so rs + 1 is odd and the edges agree where they meet: the top
            // right corner is light in both clock tracks, and the bottom right one dark in both
            // the track and the solid edge.
            for (int i = 0; i < rs + 2; ++i) {
                at(top + i, left) = 1;                   // solid left edge
                at(top + rs + 1, left + i) = 1;          // solid bottom edge
                at(top, left + i) = i % 2 == 0;          // clock track along the top
                at(top + i, left + rs + 1) = i % 2 == 1; // clock track down the right
            }
            // Copies this region's share of the mapping inside its border. In the 32-module
            // symbol, mapping row 14 is the first row of the lower regions and lands on grid row
            // 17.
            for (int y = 0; y < rs; ++y) {
                for (int x = 0; x < rs; ++x)
                    at(top + 1 + y, left + 1 + x) = mapping[size_t((rr * rs + y) * mapSide + rc * rs + x)];
            }
        }
    }
    return m;
}

} // namespace scancore
