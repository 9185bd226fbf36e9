#include "FileSizeSignal.h"

namespace kervale::platform {

// No file-size signal exists here: a write beyond what the system allows simply fails.
void fileSizeSignalBlockedForLife() {}
FileSizeSignalBlock::FileSizeSignalBlock() = default;
FileSizeSignalBlock::~FileSizeSignalBlock() = default;

}  // namespace kervale::platform
