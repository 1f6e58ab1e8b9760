#pragma once
// Test codes turned into module grids for the screen: Code 128 (plain or
// GS1-128), EAN-13 and square DataMatrix ECC 200 in ASCII encodation.
// Pure functions; an empty matrix means the payload cannot be encoded.
// Quiet zones are not part of the grid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scancore {

struct BarcodeMatrix {
    int width = 0;
    int height = 0;               // 1 for the linear codes
    std::vector<uint8_t> modules; // width × height, row by row from the top; 1 dark, 0 light

    bool empty() const { return modules.empty(); }
};

// Code sets B and C; GS becomes FNC1, and gs1 puts FNC1 after the start.
BarcodeMatrix encodeCode128(std::string_view payload, bool gs1);
// Symbol values from the start code through the check value and stop;
// empty when a byte cannot be encoded.
std::vector<int> code128Values(std::string_view payload, bool gs1);

// The ASCII digits of the payload: twelve get their check digit, thirteen
// are drawn as they are. digitsOut receives the 13 digits encoded.
BarcodeMatrix encodeEan13(std::string_view payload, std::string* digitsOut = nullptr);

// Square DataMatrix up to 48 × 48; gs1 starts the data with FNC1.
BarcodeMatrix encodeDataMatrix(std::string_view payload, bool gs1);

// One row of the size table.
struct DataMatrixSize {
    int size = 0;       // modules per side
    int regionSize = 0; // data modules per side of one region
    int regions = 0;    // regions per side
    int dataCodewords = 0;
    int eccCodewords = 0;
};

// The smallest square size holding that many data codewords, or null.
const DataMatrixSize* dataMatrixSizeFor(size_t dataCodewords);
// ASCII encodation: digit pairs, upper shift for bytes of 128 and above, GS as FNC1.
std::vector<uint8_t> dataMatrixAscii(std::string_view payload, bool gs1);
// Pads codewords up to capacity with the randomised pad codewords.
void dataMatrixPad(std::vector<uint8_t>& codewords, size_t capacity);
// Reed-Solomon error-correction codewords over GF(256), field polynomial 301.
std::vector<uint8_t> dataMatrixEcc(const std::vector<uint8_t>& data, size_t eccCount);
// The standard module placement: a side × side mapping matrix, 1 dark.
std::vector<uint8_t> placeDataMatrix(const std::vector<uint8_t>& codewords, int side);

// GF(256) of DataMatrix: exp and log tables, built once.
uint8_t gfMultiply(uint8_t a, uint8_t b);
uint8_t gfPower(int exponent); // α to the exponent

} // namespace scancore
