// The display walk's rules on hand-made DXGI topologies, and the real walk
// on this machine's (Wine's) graphics stack.
#include "engine/video/win/dxgi_displays.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>

#include "base/engine_error.h"
#include "tests/support/d3d_test_device.h"

namespace zel {
namespace {

// Distinct handle values; the code under test only compares monitor handles for equality.
const HMONITOR kPrimary = reinterpret_cast<HMONITOR>(uintptr_t(0x10));
const HMONITOR kSecond = reinterpret_cast<HMONITOR>(uintptr_t(0x20));

// Builds an output whose description succeeded. At most 31 characters are copied, so the
// zero-initialized last element of the 32-element DeviceName keeps it terminated.
DxgiOutputEntry output(const wchar_t* name, HMONITOR monitor, RECT rect, bool attached = true,
                       bool answersOutput1 = true) {
    DxgiOutputEntry o;
    o.descResult = S_OK;
    std::wcsncpy(o.desc.DeviceName, name, 31);
    o.desc.DesktopCoordinates = rect;
    o.desc.AttachedToDesktop = attached;
    o.desc.Monitor = monitor;
    o.answersOutput1 = answersOutput1;
    return o;
}

// Every adapter built here shares DeviceId, memory size and LUID {0x55, 1}. Tests that need to
// tell adapters apart overwrite a field, as ScriptedWalk does with DeviceId.
DxgiAdapterEntry adapter(const wchar_t* name, UINT vendor, UINT flags = 0) {
    DxgiAdapterEntry a;
    a.descResult = S_OK;
    std::wcsncpy(a.desc.Description, name, 127);
    a.desc.VendorId = vendor;
    a.desc.DeviceId = 0x1234;
    a.desc.DedicatedVideoMemory = 8ull << 30;
    a.desc.AdapterLuid = {0x55, 1};
    a.desc.Flags = flags;
    return a;
}

// Narrows each UTF-16 unit on its own, which suits the ASCII device names used here.
std::vector<std::string> names(const std::vector<AttachedOutput>& outputs) {
    std::vector<std::string> list;
    for (const auto& o : outputs)
        list.push_back(std::string(o.info.displayName.begin(), o.info.displayName.end()));
    return list;
}

// A software adapter with a display, a hardware adapter whose description
// fails, and an adapter with a detached, a failing, a second and the primary
// output, in that order.
DxgiTopology sample_topology() {
    DxgiTopology t;
    t.primaryMonitor = kPrimary;
    DxgiAdapterEntry software = adapter(L"Basic Render", 0x1414, DXGI_ADAPTER_FLAG_SOFTWARE);
    software.outputs.push_back(output(L"\\\\.\\DISPLAY9", kSecond, {0, 0, 800, 600}));
    t.adapters.push_back(std::move(software));
    DxgiAdapterEntry broken = adapter(L"Broken", 0x8086);
    broken.descResult = E_FAIL;
    broken.outputs.push_back(output(L"\\\\.\\DISPLAY8", kSecond, {0, 0, 800, 600}));
    t.adapters.push_back(std::move(broken));
    DxgiAdapterEntry gpu = adapter(L"Test GPU", 0x10DE);
    gpu.outputs.push_back(output(L"\\\\.\\DISPLAY3", kSecond, {0, 0, 0, 0}, false));
    DxgiOutputEntry failing = output(L"\\\\.\\DISPLAY4", kSecond, {0, 0, 800, 600});
    failing.descResult = E_FAIL;
    gpu.outputs.push_back(std::move(failing));
    gpu.outputs.push_back(output(L"\\\\.\\DISPLAY2", kSecond, {-1280, 0, 0, 1024}));
    gpu.outputs.push_back(output(L"\\\\.\\DISPLAY1", kPrimary, {0, 0, 2560, 1440}));
    t.adapters.push_back(std::move(gpu));
    return t;
}

TEST(DxgiDisplays, AttachedOutputsOfHardwareAdaptersInWalkOrder) {
    const DxgiTopology t = sample_topology();
    const auto outputs = attached_outputs(t);
    // Trace: adapter 0 is skipped by the software flag and adapter 1 by its failed description.
    // DISPLAY3 is dropped as detached and DISPLAY4 for its failed description. That leaves
    // DISPLAY2 at (2, 2), then DISPLAY1 at (2, 3).
    EXPECT_EQ(names(outputs), (std::vector<std::string>{"\\\\.\\DISPLAY2", "\\\\.\\DISPLAY1"}));
    const DisplayInfo& second = outputs[0].info;
    EXPECT_EQ(second.adapterIndex, 2u);
    EXPECT_EQ(second.outputIndex, 2u);
    EXPECT_EQ(second.vendorId, 0x10DEu);
    EXPECT_EQ(second.deviceId, 0x1234u);
    EXPECT_EQ(second.dedicatedVideoMemory, 8ull << 30);
    // LowPart 0x55 and HighPart 1 of the sample LUID combine into one 64-bit value.
    EXPECT_EQ(second.adapterLuid, (1ull << 32) | 0x55);
    EXPECT_EQ(second.gpuName, u"Test GPU");
    EXPECT_FALSE(second.primary);
    EXPECT_EQ(second.left, -1280);
    EXPECT_EQ(second.width, 1280u);
    EXPECT_EQ(second.height, 1024u);
    EXPECT_TRUE(outputs[1].info.primary);
    EXPECT_EQ(outputs[1].info.width, 2560u);
}

TEST(DxgiDisplays, SelectionByNameIgnoresCaseAndNeedsTheNewerOutputInterface) {
    DxgiTopology t = sample_topology();
    auto outputs = attached_outputs(t);
    // Lower case still matches. The primary is DISPLAY1 because its Monitor equals
    // topology.primaryMonitor.
    EXPECT_EQ(pick_named_output(outputs, u"\\\\.\\display2").info.displayName, u"\\\\.\\DISPLAY2");
    EXPECT_EQ(pick_primary_output(outputs).info.displayName, u"\\\\.\\DISPLAY1");
    try {
        // DISPLAY9 is in the topology, but attached_outputs already dropped it with the software
        // adapter, so the lookup throws.
        pick_named_output(outputs, u"\\\\.\\DISPLAY9");  // only on the software adapter
        ADD_FAILURE() << "found";
    } catch (const DisplayNotFound& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Requested display is no longer attached: \\\\.\\DISPLAY9");
    }

    // An output that does not answer is passed over, by name and as primary.
    t.adapters[2].outputs[3].answersOutput1 = false;
    // answersOutput1 does not filter the rebuilt list; only the pickers look at it.
    outputs = attached_outputs(t);
    EXPECT_THROW(pick_named_output(outputs, u"\\\\.\\DISPLAY1"), DisplayNotFound);
    EXPECT_EQ(pick_primary_output(outputs).info.displayName, u"\\\\.\\DISPLAY2")
        << "no primary: the first that answers";

    // With DISPLAY2 also not answering, both outputs stay listed but neither can be picked. The
    // primary pick then throws the EngineError from pick_primary_output.
    t.adapters[2].outputs[2].answersOutput1 = false;
    outputs = attached_outputs(t);
    EXPECT_EQ(outputs.size(), 2u) << "still listed";
    try {
        pick_primary_output(outputs);
        ADD_FAILURE() << "found";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "No desktop-attached GPU output was found");
    }
}

// A factory that answers each index from a script. It gives up, answering
// DXGI_ERROR_NOT_FOUND, after 1000 calls of one kind, so that a walk that
// would never end fails the test instead of hanging it.
class ScriptedWalk final : public DxgiWalkCalls {
  public:
    // Called with the adapter index alone; outputs is called with the adapter and output indices.
    std::function<HRESULT(UINT)> adapters;
    std::function<HRESULT(UINT adapter, UINT output)> outputs;
    // The call that hits the cap is counted too, so a walk that reaches the cap ends at 1001 and
    // fails the test's checks for at most 1000.
    int adapterCalls = 0;
    int outputCalls = 0;

    HRESULT adapter(UINT index, DxgiAdapterEntry& entry) override {
        if (++adapterCalls > 1000) return DXGI_ERROR_NOT_FOUND;
        const HRESULT hr = adapters(index);
        if (SUCCEEDED(hr)) {
            // On failure the entry is left default, like a failed real call after walk_dxgi resets
            // it.
            entry = adapter_entry(index);
        }
        return hr;
    }
    HRESULT output(const DxgiAdapterEntry& adapter, UINT index, DxgiOutputEntry& entry) override {
        if (++outputCalls > 1000) return DXGI_ERROR_NOT_FOUND;
        // DeviceId carries the adapter index, because adapter_entry stores it there; this is how
        // the outputs script learns which adapter is asked.
        const HRESULT hr = outputs(adapter.desc.DeviceId, index);
        // Every successful output is the same attached, answering DISPLAY1, so the attached list
        // tells outputs apart only by their indices.
        if (SUCCEEDED(hr)) entry = zel::output(L"\\\\.\\DISPLAY1", kPrimary, {0, 0, 640, 480});
        return hr;
    }
    HMONITOR primaryMonitor() override { return kPrimary; }

  private:
    static DxgiAdapterEntry adapter_entry(UINT index) {
        DxgiAdapterEntry a = zel::adapter(L"GPU", 0x8086);
        a.desc.DeviceId = index;
        return a;
    }
};

TEST(DxgiDisplays, AWalkEndsWhenTheFactoryKeepsFailing) {
    // walk_dxgi treats any failure other than DXGI_ERROR_NOT_FOUND alike.
    const HRESULT kBroken = DXGI_ERROR_INVALID_CALL;
    struct Case {
        const char* what;
        std::function<HRESULT(UINT)> adapters;
        std::function<HRESULT(UINT, UINT)> outputs;
        size_t adapterEntries;                                // failed indices included
        std::vector<std::pair<uint32_t, uint32_t>> attached;  // adapter, output
    } cases[] = {
        {"every adapter fails",
         [&](UINT) { return kBroken; },
         [](UINT, UINT) { return DXGI_ERROR_NOT_FOUND; },
         size_t(kDxgiWalkFailuresInARow),
         {}},
        {"every output fails",
         [](UINT i) { return i == 0 ? S_OK : DXGI_ERROR_NOT_FOUND; },
         [&](UINT, UINT) { return kBroken; },
         1,
         {}},
        // Isolated failures skip their index; positions stay the indices.
        {"one failing adapter and output",
         [&](UINT i) { return i == 0  ? kBroken
                              : i < 3 ? S_OK
                                      : DXGI_ERROR_NOT_FOUND; },
         [&](UINT a, UINT o) {
             // Trace: adapter 0 fails and leaves an empty entry, adapters 1 and 2 succeed, and
             // index 3 ends the walk, giving 3 entries. Adapter 1's output 0 fails, so only its
             // output 1 attaches; adapter 2 attaches outputs 0 and 1.
             if (a == 1 && o == 0) return kBroken;
             return o < 2 ? S_OK : DXGI_ERROR_NOT_FOUND;
         },
         3,
         {{1, 1}, {2, 0}, {2, 1}}},
        {"failures that stop just short",
         [&](UINT i) {
             // Indices 0 to 2 fail, three in a row, one short of the limit. Index 3 succeeds and
             // resets the count, and index 4 ends the walk. That gives four entries and one
             // attached output at (3, 0).
             return i < UINT(kDxgiWalkFailuresInARow) - 1    ? kBroken
                    : i == UINT(kDxgiWalkFailuresInARow) - 1 ? S_OK
                                                             : DXGI_ERROR_NOT_FOUND;
         },
         [](UINT, UINT o) { return o == 0 ? S_OK : DXGI_ERROR_NOT_FOUND; },
         size_t(kDxgiWalkFailuresInARow),
         {{kDxgiWalkFailuresInARow - 1, 0}}},
    };
    // For the first two cases: with every adapter failing, the walk stops after four empty entries
    // and never asks for outputs. With every output failing, adapter 0 holds four failed outputs,
    // none attached, and index 1 ends the walk.
    for (const auto& c : cases) {
        ScriptedWalk walk;
        walk.adapters = c.adapters;
        walk.outputs = c.outputs;
        // Each case gets a fresh ScriptedWalk, so both call counters start at zero.
        const DxgiTopology t = walk_dxgi(walk);
        EXPECT_LE(walk.adapterCalls, 1000) << c.what;
        EXPECT_LE(walk.outputCalls, 1000) << c.what;
        EXPECT_EQ(t.adapters.size(), c.adapterEntries) << c.what;
        std::vector<std::pair<uint32_t, uint32_t>> attached;
        for (const AttachedOutput& o : attached_outputs(t))
            attached.push_back({o.info.adapterIndex, o.info.outputIndex});
        EXPECT_EQ(attached, c.attached) << c.what;
    }
}

// Runs on the machine's real DXGI factory. It needs at least one desktop-attached hardware output
// that answers for IDXGIOutput1.
TEST(DxgiDisplaysReal, TheGraphicsStackHasAPrimaryDisplay) {
    const auto displays = listDisplays();
    ASSERT_FALSE(displays.empty());
    const DisplaySelection primary = selectPrimaryDisplay();
    EXPECT_TRUE(primary.info.primary);
    EXPECT_GT(primary.info.width, 0u);
    EXPECT_NE(primary.info.adapterLuid, 0u);

    std::u16string lower = primary.info.displayName;
    // Lower-cases the name one unit at a time, so the match has to come through
    // equal_ignoring_case rather than exact equality.
    for (auto& c : lower) c = char16_t(std::towlower(wchar_t(c)));
    EXPECT_EQ(selectDisplay(lower).info.displayName, primary.info.displayName);
    // An empty name is routed to selectPrimaryDisplay.
    EXPECT_EQ(selectDisplay(u"").info.displayName, primary.info.displayName);
    EXPECT_THROW(selectDisplay(u"\\\\.\\DISPLAY97"), DisplayNotFound);

    EXPECT_TRUE(find_selection_adapter(primary));
    // find_selection_adapter treats a selection with LUID 0 and an empty name as the default and
    // answers with the walk's first adapter.
    EXPECT_TRUE(find_selection_adapter({})) << "the default adapter";
    DisplaySelection gone = primary;
    // A LUID that no adapter in the walk has, so the lookup throws DisplayNotFound.
    gone.info.adapterLuid = 0xDEAD00000000BEEFull;
    EXPECT_THROW(find_selection_adapter(gone), DisplayNotFound);
}

}  // namespace
}  // namespace zel
