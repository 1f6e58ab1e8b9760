/*
 * Decides which signing providers the program offers. The store provider comes first, then the
 * rows of known token modules are walked in order, and a module is loaded only if its file exists.
 * Table order matters, since the first usable module of a product wins.
 */
#include "edo/crypto/discovery.h"

#include <sys/stat.h>

#include <algorithm>

#include "edo/core/trace.h"
#include "edo/crypto/pkcs11_provider.h"

namespace edo {
namespace {

struct Row {
    const char* vendor;
    const char* product;
    const char* library;
};

// Linux modules of the three products, two install places each: the one the
// vendor's package uses first, then the other usual one. Absolute paths only:
// a module is never searched for.
const Row kKnownRows[] = {
    {"Актив", "Рутокен ЭЦП 3.0", "/usr/lib/librtpkcs11ecp.so"},
    {"Актив", "Рутокен ЭЦП 3.0", "/opt/aktivco/rutokenecp/x86_64/librtpkcs11ecp.so"},
    {"Аладдин Р.Д.", "JaCarta-2 ГОСТ", "/usr/lib/libjcPKCS11-2.so"},
    {"Аладдин Р.Д.", "JaCarta-2 ГОСТ", "/usr/lib/x86_64-linux-gnu/libjcPKCS11-2.so"},
    {"МультиСофт Системз", "MS_KEY K «АНГАРА»", "/usr/lib/libls11sw2016.so"},
    {"МультиСофт Системз", "MS_KEY K «АНГАРА»", "/usr/lib/x86_64-linux-gnu/libls11sw2016.so"},
};

std::vector<Pkcs11Library>& extraRows() {
    static std::vector<Pkcs11Library> rows;
    return rows;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as found.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void setExtraPkcs11Libraries(std::vector<Pkcs11Library> rows) {
    // Replaces the earlier extra rows as a whole; an empty vector removes them.
    extraRows() = std::move(rows);
}

std::vector<Pkcs11Library> knownPkcs11Libraries() {
    std::vector<Pkcs11Library> rows;
    for (const Row& r : kKnownRows)
        rows.push_back({r.vendor, r.product, r.library, false});
    for (const Pkcs11Library& r : extraRows())
        rows.push_back({r.vendor, r.product, r.library, false});
    for (auto& row : rows)
        row.found = isRegularFile(row.library);
    return rows;
}

std::vector<std::shared_ptr<ICryptoProvider>> discoverCryptoProviders() {
    std::vector<std::shared_ptr<ICryptoProvider>> result;
    trace("discover: начинаю");
    trace("discover: makeCapiProvider()");
    // Added without asking whether it is available, so the result has at least this entry.
    result.push_back(makeCapiProvider());
    trace("discover: CryptoAPI опрошен");
    std::vector<std::string> served;
    trace("discover: перебираю библиотеки PKCS#11");
    for (const Pkcs11Library& row : knownPkcs11Libraries()) {
        if (!row.found)
            continue;
        // Keeps a product installed in two places from appearing twice. The title is the key, so
        // an extra row with a known title is skipped as well once that product is served.
        if (std::find(served.begin(), served.end(), row.product) != served.end())
            continue;
        trace("discover: загружаю " + row.library + " (" + row.product + ")");
        auto provider = makePkcs11Provider(row.library, row.product);
        trace("discover: загружена " + row.library);
        // A product is marked served only here, so a module that fails to start leaves its second
        // install place to be tried. The failed provider is released at the end of the iteration.
        if (provider->available()) {
            served.push_back(row.product);
            result.push_back(std::move(provider));
        }
    }
    trace("discover: готово, провайдеров: " + std::to_string(result.size()));
    return result;
}

} // namespace edo
