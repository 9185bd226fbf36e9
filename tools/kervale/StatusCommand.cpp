#include "StatusCommand.h"

#include <cstdio>

int statusCommand(int, char**) {
    std::fputs("kervale status: not built yet\n", stderr);
    return 2;
}
