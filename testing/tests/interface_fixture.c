/* A library whose interface the binary-interface check is tried on: two exports, and one function
 * imported from a library other than the C runtime. */
#ifdef _WIN32
#include <windows.h>
#define FIXTURE_EXPORT __declspec(dllexport)
#else
#include <math.h>
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT double velmora_fixture_entry(double x) {
#ifdef _WIN32
    return MessageBeep(MB_OK) ? x : -x;
#else
    return cos(x);
#endif
}

FIXTURE_EXPORT int velmora_fixture_extra(void) { return 1; }
