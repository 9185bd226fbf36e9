// This process attached to the log server of its machine root for as long as the object lives, as
// a program that loads the library is (the kervale command links the library's code instead of
// loading it, so that commands that only read never attach). Detaching stops a server that this
// process hosts once it has handled what waits.
#pragma once

#include "ClientEntry.h"

namespace kervale::tools {

class Attachment {
  public:
    Attachment() { attach(); }
    ~Attachment() { detach(OtherThreads::canEnd); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
};

}  // namespace kervale::tools
