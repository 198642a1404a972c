#pragma once

#include <span>

namespace zel {

// Command ids of the main window, its menus and its controls.
enum CommandId : int {
    kMouseSelector = 1001,
    kSourceSelector = 1002,
    kReloadSources = 1003,
    kSelectArea = 1004,
    kAudioDeviceSelector = 1005,
    kReceiverField = 1006,
    kFindReceivers = 1007,
    kCastButton = 1008,
    kStopButton = 1009,
    kStatusLine = 1010,
    kEngineState = 1011,
    kCursorNote = 1012,
    kMuteBox = 1013,
    kAudioFormatSelector = 1014,
    kAudioLocationSelector = 1015,
    kTrayBox = 1016,
    kCursorBox = 1017,
    kDisplaySelector = 1018,
    kTouchSelector = 1019,
    kGamepadSetup = 1020,
    kAudioAnalysis = 1021,
    kSpeakerTest = 1022,
    kNetworkTest = 1023,
    kReceiverTest = 1024,
    kAdvancedToggle = 1025,
    kDiagnosticsButton = 1026,
    kAndroidDesktop = 1027,
    kStreamSettings = 1028,
    kLanguageAutomaticItem = 1029,
    kLanguageIndonesianItem = 1030,
    kLanguageEnglishItem = 1031,
    kFirstCodeBox = 1100,  // 1100..1103
    kTrayOpen = 2001,
    kTrayCast = 2002,
    kTrayStop = 2003,
    kTrayExit = 2004,
    kTrayNotices = 2005,
};

// Ids of controls that send no commands but that the window (and its tests)
// find again: the statics that show changing texts.
enum StaticId : int {
    kReceiverCaption = 1200,
    kAudioSummary = 1201,
    kFooter = 1202,
    kDriverLine = 1203,
};

enum class ControlKind {
    Title,       // title font
    Heading,     // headings font
    Label,       // body font
    Note,        // small font
    RightLabel,  // right-aligned body text
    Footer,      // centred body text
    Button,
    DefaultButton,
    DropList,          // drop-down list
    EditableDropList,  // drop-down with an edit field
    CodeBox,
    CheckBox,
};

// One control of the fixed layout. key: the text table's key of its
// caption; fixed: a caption that is not localised (either may be null).
struct ControlPlace {
    ControlKind kind;
    int id;  // 0: none
    const char* key;
    const char* fixed;
    int x, y, width, height;
};

// In creation order. The advanced controls' rectangles are those of the
// table; the window places them WindowGeometry::kAdvancedShift lower.
std::span<const ControlPlace> main_controls();
std::span<const ControlPlace> advanced_controls();

}  // namespace zel
