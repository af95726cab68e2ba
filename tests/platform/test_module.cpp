// Loaded at run time by the platform tests; exports one plain C function.
#if defined(_WIN32)
#define HALVIC_TEST_EXPORT __declspec(dllexport)
#else
#define HALVIC_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" HALVIC_TEST_EXPORT int HalvicTestModule_Answer(int x) { return x * 2 + 1; }
