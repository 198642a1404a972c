#include "base/engine_error.h"
#include "engine/video/capture_sources.h"

namespace zel {

// Window capture and the window search plug in here.
std::unique_ptr<VideoCaptureSource> create_window_capture(const DisplaySelection&, uint64_t, bool) {
    throw EngineError(ErrorCategory::Unavailable, "Window capture is not available in this build");
}
uint64_t find_application_window(const std::u16string&, const std::u16string&) {
    return 0;
}
uint64_t find_process_window(uint32_t) {
    return 0;
}

}  // namespace zel
