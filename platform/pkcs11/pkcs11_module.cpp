/*
 * Loads PKCS#11 libraries and hands out one shared object per library. The registry holds only
 * weak references, so callers alone keep a module alive, and its destructor undoes the load. The
 * mutex is held for a whole load, so two callers cannot initialise the same library at once.
 */
#include "platform/pkcs11/pkcs11_module.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace platform::pkcs11 {
namespace {

std::mutex registryMutex;
// Keyed by the dlopen handle, which is the same for every path of one file.
std::map<void*, std::weak_ptr<Module>>& registry() {
    static std::map<void*, std::weak_ptr<Module>> modules;
    return modules;
}

} // namespace

Module::~Module() {
    // C_Finalize is code inside the library, so it has to run before dlclose can unmap it.
    if (functions_ && finalizeOnRelease_ && functions_->C_Finalize)
        functions_->C_Finalize(nullptr);
    if (handle_)
        dlclose(handle_);
}

std::shared_ptr<Module> loadModule(const std::string& path, LoadOutcome& outcome, CK_RV& initRv) {
    initRv = CKR_OK;
    if (path.empty() || path.front() != '/') {
        outcome = LoadOutcome::NotLoaded;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        outcome = LoadOutcome::NotLoaded;
        return nullptr;
    }
    auto& modules = registry();
    auto it = modules.find(handle);
    if (it != modules.end()) {
        if (auto shared = it->second.lock()) {
            dlclose(handle); // the shared module keeps its own reference
            outcome = LoadOutcome::Ready;
            return shared;
        }
        modules.erase(it);
    }

    std::shared_ptr<Module> module(new Module());
    // From here the module owns the handle, so the early return below closes it through the
    // destructor.
    module->handle_ = handle;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    if (!getList) {
        outcome = LoadOutcome::NoGetFunctionList;
        return nullptr;
    }
    CK_FUNCTION_LIST* list = nullptr;
    if (getList(&list) != CKR_OK || !list) {
        outcome = LoadOutcome::GetFunctionListFailed;
        return module;
    }
    module->functions_ = list;
    initRv = list->C_Initialize ? list->C_Initialize(nullptr) : CKR_FUNCTION_NOT_SUPPORTED;
    if (initRv == CKR_OK || initRv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        module->initialized_ = true;
        // With CKR_CRYPTOKI_ALREADY_INITIALIZED other code in the process did the initialising, so
        // C_Finalize is left to it.
        module->finalizeOnRelease_ = initRv == CKR_OK;
        modules[handle] = module;
        outcome = LoadOutcome::Ready;
    } else {
        // The module stays out of the registry, so a later call tries C_Initialize again.
        outcome = LoadOutcome::InitializeFailed;
    }
    return module;
}

} // namespace platform::pkcs11
