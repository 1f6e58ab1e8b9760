// The one source of the libraries that carry the tests' precompiled headers.
namespace edo_test_pch {
int anchor() { return 0; }
} // namespace edo_test_pch
