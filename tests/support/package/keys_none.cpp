// A key set without keys, for programs that must trust nothing.
#include "sysbundle/signature.h"

namespace sysbundle {

std::span<const EmbeddedFile> embeddedKeyFiles() { return {}; }

}  // namespace sysbundle
