#include <cstdio>

int main() {
    std::printf("lumenfold %s\n", LUMENFOLD_VERSION);
    return 0;
}
