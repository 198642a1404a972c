/*
 * Supplies the engine's default RuntimeLoader, which passes names to LoadLibraryW.
 */
#include "engine/video/win/runtime_library.h"

namespace zel {

RuntimeLoader system_runtime_loader() {
    return [](const wchar_t* name) { return ::LoadLibraryW(name); };
}

}  // namespace zel
