#pragma once
// Debian's GOST engine for OpenSSL 3, loaded in code once per process without
// touching the system's OpenSSL configuration.
namespace platform::store {

// Loads and registers the "gost" engine as the default for its algorithms.
// True when the GOST digests and keys are usable afterwards.
bool ensureGostEngine();

} // namespace platform::store
