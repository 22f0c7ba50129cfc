// A payload that ends at once: the benchmark measures what Hatchway adds around it.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}
