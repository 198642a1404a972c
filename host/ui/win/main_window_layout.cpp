/*
 * Holds the fixed layout of the main window as two constant tables, one for the controls always
 * present and one for the advanced settings, and hands each out as a span in creation order. Each
 * row gives the control's kind, its command or static id (0 when the window never looks it up), a
 * text-table key or a fixed caption, and its rectangle in client pixels. Rows marked Title or
 * RightLabel with only a fixed caption keep the same text in every language.
 */
#include "host/ui/win/main_window_layout.h"

namespace zel {

namespace {

using K = ControlKind;

// clang-format off
constexpr ControlPlace kMain[] = {
    {K::Title, 0, nullptr, "\xE2\x96\xB6  ZEL STREAM HOST", 38, 28, 500, 42},
    {K::Label, 0, "windows_1", nullptr, 40, 68, 520, 24},
    {K::RightLabel, kEngineState, "windows_2", nullptr, 650, 38, 250, 28},
    {K::Heading, 0, "windows_3", nullptr, 38, 106, 300, 26},
    {K::Label, 0, "windows_4", nullptr, 38, 140, 520, 24},
    {K::DropList, kSourceSelector, nullptr, nullptr, 38, 166, 326, 300},
    {K::Button, kReloadSources, "windows_5", nullptr, 370, 166, 92, 34},
    {K::Button, kSelectArea, "select_area", nullptr, 468, 166, 90, 34},
    {K::Label, 0, "windows_6", nullptr, 38, 210, 520, 24},
    {K::Button, kStreamSettings, "stream_settings", nullptr, 38, 236, 520, 34},
    {K::Label, kAudioSummary, "host_message_23", nullptr, 38, 284, 520, 48},
    {K::Heading, 0, "windows_7", nullptr, 38, 342, 300, 26},
    {K::DefaultButton, kCastButton, "windows_8", nullptr, 38, 374, 520, 48},
    {K::Button, kStopButton, "windows_9", nullptr, 38, 434, 520, 42},
    {K::Label, 0, nullptr, "STATUS", 38, 490, 90, 24},
    {K::Label, kStatusLine, "windows_10", nullptr, 38, 516, 520, 58},
    {K::Heading, 0, "windows_11", nullptr, 620, 106, 280, 26},
    {K::Note, 0, "windows_12", nullptr, 620, 140, 280, 42},
    {K::Label, kReceiverCaption, "windows_13", nullptr, 620, 190, 280, 24},
    {K::EditableDropList, kReceiverField, nullptr, nullptr, 620, 216, 280, 220},
    {K::Button, kFindReceivers, "windows_14", nullptr, 620, 264, 280, 40},
    {K::Label, 0, "windows_15", nullptr, 620, 320, 280, 24},
    {K::Note, 0, "windows_16", nullptr, 620, 346, 280, 24},
    {K::CodeBox, kFirstCodeBox, nullptr, nullptr, 620, 376, 30, 36},
    {K::CodeBox, kFirstCodeBox + 1, nullptr, nullptr, 655, 376, 30, 36},
    {K::CodeBox, kFirstCodeBox + 2, nullptr, nullptr, 690, 376, 30, 36},
    {K::CodeBox, kFirstCodeBox + 3, nullptr, nullptr, 725, 376, 30, 36},
    {K::Button, kAdvancedToggle, "advanced_settings", nullptr, 620, 438, 280, 40},
    {K::Button, kDiagnosticsButton, "windows_diagnostics", nullptr, 620, 490, 280, 40},
    {K::Button, kAndroidDesktop, "windows_17", nullptr, 620, 542, 280, 32},
    {K::Footer, kFooter, nullptr, nullptr, 80, 644, 800, 28},
};

// These rectangles are stored unshifted; the window moves them down by
// WindowGeometry::kAdvancedShift when it creates them. With the shift of 60 that the tests
// observe, the audio device list at 672 lands at 732, and the driver line at 584 lands at 644, the
// top the footer has while the advanced part is hidden.
constexpr ControlPlace kAdvanced[] = {
    // One line: the heading below starts 26 pixels further down.
    {K::Label, kDriverLine, nullptr, nullptr, 38, 584, 862, 26},
    {K::Heading, 0, "windows_18", nullptr, 38, 610, 520, 26},
    {K::Label, 0, "windows_19", nullptr, 38, 646, 520, 24},
    {K::DropList, kAudioDeviceSelector, nullptr, nullptr, 38, 672, 520, 180},
    {K::Label, 0, "windows_21", nullptr, 38, 716, 246, 24},
    {K::Label, 0, nullptr, "Format", 304, 716, 254, 24},
    {K::DropList, kAudioLocationSelector, nullptr, nullptr, 38, 742, 246, 120},
    {K::DropList, kAudioFormatSelector, nullptr, nullptr, 304, 742, 254, 150},
    {K::CheckBox, kMuteBox, "mute_stream", nullptr, 38, 790, 238, 32},
    {K::Note, 0, "windows_23", nullptr, 304, 796, 254, 24},
    {K::Heading, 0, "windows_24", nullptr, 620, 610, 280, 26},
    {K::Label, 0, "windows_25", nullptr, 620, 646, 280, 24},
    {K::DropList, kDisplaySelector, nullptr, nullptr, 620, 672, 280, 150},
    {K::Label, 0, "windows_30", nullptr, 620, 716, 134, 24},
    {K::Label, 0, "windows_31", nullptr, 766, 716, 134, 24},
    {K::DropList, kTouchSelector, nullptr, nullptr, 620, 742, 134, 150},
    {K::DropList, kMouseSelector, nullptr, nullptr, 766, 742, 134, 150},
    {K::CheckBox, kTrayBox, "windows_37", nullptr, 620, 790, 280, 30},
    {K::CheckBox, kCursorBox, "windows_38", nullptr, 620, 822, 280, 30},
    {K::Note, kCursorNote, nullptr, nullptr, 620, 854, 280, 24},
};
// clang-format on

}  // namespace

// The span's length comes from the array itself, so adding a row needs no count change; the table
// has static storage, so the span stays valid for the whole run.
std::span<const ControlPlace> main_controls() {
    return kMain;
}

// The same holds for the advanced table, and any id added here must also exist in CommandId or
// StaticId so the window and its tests can find the control.
std::span<const ControlPlace> advanced_controls() {
    return kAdvanced;
}

}  // namespace zel
