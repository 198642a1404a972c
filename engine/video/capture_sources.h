#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/video/video_types.h"

namespace zel {

// One attached display.
struct DisplayInfo {
    // Positions in the graphics stack's enumeration when it was read.
    uint32_t adapterIndex = 0;
    uint32_t outputIndex = 0;
    uint32_t vendorId = 0;  // PCI vendor id of the adapter (0x10DE, 0x1002, 0x8086)
    uint32_t deviceId = 0;
    uint64_t dedicatedVideoMemory = 0;  // bytes
    // Names the adapter across enumerations; 0 when unknown.
    uint64_t adapterLuid = 0;
    std::u16string gpuName;
    std::u16string displayName;  // the display's identifier everywhere in the engine
    bool primary = false;
    // Desktop rectangle in virtual-screen pixels.
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A chosen display; what the capture sources are built on. A default one
// (empty name, no adapter) stands for the system's default adapter, which is
// what a window capture without a display uses.
struct DisplaySelection {
    DisplayInfo info;
};

// A named display that is not, or no longer, attached: thrown by selectDisplay
// and by a desktop source that cannot find its display when it opens. The
// session falls back to the primary display on exactly this failure.
class DisplayNotFound : public EngineError {
  public:
    explicit DisplayNotFound(const std::u16string& name);
};

std::vector<DisplayInfo> listDisplays();
// An empty name selects the primary display. Throws DisplayNotFound for an
// unknown name.
DisplaySelection selectDisplay(const std::u16string& name);
DisplaySelection selectPrimaryDisplay();

// Throws DisplayNotFound when the selected display is gone by now.
std::unique_ptr<VideoCaptureSource> create_desktop_capture(const DisplaySelection& selection,
                                                           bool cursorCapable,
                                                           const CaptureRegion& region);
std::unique_ptr<VideoCaptureSource> create_window_capture(const DisplaySelection& selection,
                                                          uint64_t window, bool cursorVisible);

// The largest visible top-level window of the application (whose executable
// path equals application, ignoring case), preferring an exact title match
// when title is not empty; 0 when there is none.
uint64_t find_application_window(const std::u16string& application, const std::u16string& title);
// The largest visible top-level window of the process; 0 when there is none.
uint64_t find_process_window(uint32_t processId);

}  // namespace zel
