// The loader's entry point does no work of its own: the state is created by
// the first export call, and nothing is torn down at unload.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
