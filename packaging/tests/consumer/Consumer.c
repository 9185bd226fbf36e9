/* A client module as an adopter writes it: kervale.h from the installed include folder, linked
 * with libkervale. Sends one fault record labelled with its first argument; the library's detach
 * at exit lets the server write it. */
#include <stdio.h>
#include <string.h>

#include "kervale.h"

int main(int argc, char **argv)
{
    LogMessage m;
    memset(&m, 0, sizeof m);
    m.msgType = KERVALE_TYPE_13;
    m.level = KERVALE_LEVEL_FAULT1;
    memcpy(m.unit, "CON", 3);
    snprintf(m.label, sizeof m.label, "%s", argc > 1 ? argv[1] : "CONSUMER");
    return GravaLog(&m) == 1 ? 0 : 1;
}
