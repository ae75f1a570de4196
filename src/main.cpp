#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("auralith %s\n", AURALITH_VERSION);
        return 0;
    }
    std::fprintf(stderr, "auralith: nothing to do yet\n");
    return 1;
}
