/*
 * Finds the GOST engine for OpenSSL, loads it and makes it the default for the algorithms it
 * offers. ensureGostEngine() runs loadEngine() once, which asks OpenSSL for the engine first and
 * then tries the module in the folders from engineFolders(). The result is kept, so a failed load
 * is not tried again in the same process.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/store/gost_engine.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform::store {
namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folders where the engine's module may lie: OPENSSL_ENGINES when set,
// the folder OpenSSL was built with, and Debian's multiarch folder.
std::vector<std::string> engineFolders() {
    std::vector<std::string> folders;
    if (const char* env = std::getenv("OPENSSL_ENGINES"); env && *env == '/')
        folders.emplace_back(env);
    // OpenSSL_version gives the text: ENGINESDIR: "/path"
    const std::string built = OpenSSL_version(OPENSSL_ENGINES_DIR);
    // Cuts the path out from between the quotes. Empty quotes are skipped, since last is then just
    // first + 1.
    const auto first = built.find('"');
    const auto last = built.rfind('"');
    if (first != std::string::npos && last > first + 1)
        folders.push_back(built.substr(first + 1, last - first - 1));
    folders.emplace_back("/usr/lib/x86_64-linux-gnu/engines-3");
    return folders;
}

ENGINE* loadByPath(const std::string& path) {
    ENGINE* e = ENGINE_by_id("dynamic");
    if (!e)
        return nullptr;
    // The order matters: LOAD uses the path and id set before it and turns e into the loaded
    // engine, which is why e itself is returned.
    if (ENGINE_ctrl_cmd_string(e, "SO_PATH", path.c_str(), 0) && ENGINE_ctrl_cmd_string(e, "ID", "gost", 0) &&
        ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0))
        return e;
    ENGINE_free(e);
    return nullptr;
}

bool loadEngine() {
    ENGINE* e = ENGINE_by_id("gost");
    if (!e) {
        ERR_clear_error();
        for (const std::string& folder : engineFolders()) {
            const std::string path = folder + "/gost.so";
            if (isFile(path) && (e = loadByPath(path)) != nullptr)
                break;
            ERR_clear_error();
        }
    }
    if (!e)
        return false;
    // The working reference taken here is not given back, which keeps the engine usable after
    // ENGINE_free drops the other one.
    if (!ENGINE_init(e)) {
        ENGINE_free(e);
        ERR_clear_error();
        return false;
    }
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    // The engine stays loaded for the life of the process.
    ENGINE_free(e);
    ERR_clear_error();
    // The answer rests on a GOST digest being found, not on the calls above having succeeded.
    return EVP_get_digestbyname("md_gost12_256") != nullptr;
}

} // namespace

bool ensureGostEngine() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = loadEngine(); });
    return loaded;
}

} // namespace platform::store
