/* Loads the library file named by its first argument as a plugin host would (dlopen), and sends
 * one fault record labelled with its second argument through the GravaLog it resolves. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "kervale.h"

typedef int32_t (*GravaLogEntry)(const void *msg);

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY LABEL\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    GravaLogEntry grava;
    *(void **)&grava = dlsym(library, "GravaLog");
    if (grava == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 1;
    }
    LogMessage m;
    memset(&m, 0, sizeof m);
    m.msgType = KERVALE_TYPE_13;
    m.level = KERVALE_LEVEL_FAULT1;
    memcpy(m.unit, "DEB", 3);
    snprintf(m.label, sizeof m.label, "%s", argv[2]);
    return grava(&m) == 1 ? 0 : 1;
}
