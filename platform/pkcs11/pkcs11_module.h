#pragma once
// Loading a PKCS#11 module by absolute path and sharing it within the process.
// A module is initialised once per process and finalised with its last user,
// so that replacing one provider object by another never ends the library's
// use under a provider that still holds it.
#include <memory>
#include <string>

#include "platform/pkcs11/cryptoki.h"

namespace platform::pkcs11 {

enum class LoadOutcome {
    Ready,                 // function list obtained, C_Initialize answered 0 or 0x191
    NotLoaded,             // not an absolute path, or dlopen failed
    NoGetFunctionList,     // the module lacks C_GetFunctionList
    GetFunctionListFailed, // C_GetFunctionList failed or gave no list
    InitializeFailed,      // C_Initialize answered another code
};

class Module {
public:
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    CK_FUNCTION_LIST* functions() const { return functions_; }
    bool initialized() const { return initialized_; }

private:
    friend std::shared_ptr<Module> loadModule(const std::string&, LoadOutcome&, CK_RV&);
    Module() = default;

    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initialized_ = false;
    bool finalizeOnRelease_ = false; // we initialised it, so we finalise it
};

// Loads (or shares) the module at the absolute path. A relative path is never
// searched for. On any outcome other than NotLoaded and NoGetFunctionList the
// module is returned; `initRv` holds the answer of C_Initialize (0 when the
// module was already initialised by this process).
std::shared_ptr<Module> loadModule(const std::string& path, LoadOutcome& outcome, CK_RV& initRv);

} // namespace platform::pkcs11
