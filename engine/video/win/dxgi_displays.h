#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <string>
#include <vector>

#include "base/win/com_ptr.h"
#include "engine/video/capture_sources.h"

namespace zel {

// What one walk of the DXGI factory read, before any rule is applied; a test
// builds one by hand.
struct DxgiOutputEntry {
    HRESULT descResult = E_FAIL;
    DXGI_OUTPUT_DESC desc{};
    bool answersOutput1 = false;  // QueryInterface for IDXGIOutput1 succeeded
    ComPtr<IDXGIOutput1> output;  // set when answersOutput1 (real walks only)
};
struct DxgiAdapterEntry {
    HRESULT descResult = E_FAIL;
    DXGI_ADAPTER_DESC1 desc{};
    ComPtr<IDXGIAdapter1> adapter;  // real walks only
    std::vector<DxgiOutputEntry> outputs;
};
struct DxgiTopology {
    std::vector<DxgiAdapterEntry> adapters;  // enumeration order
    HMONITOR primaryMonitor = nullptr;       // read once per walk
};

// The factory calls of one walk. Tests replace it with a fake.
class DxgiWalkCalls {
  public:
    virtual ~DxgiWalkCalls() = default;
    // EnumAdapters1 with index; on success also GetDesc1 into the entry. The
    // HRESULT of EnumAdapters1.
    virtual HRESULT adapter(UINT index, DxgiAdapterEntry& entry) = 0;
    // EnumOutputs of the adapter with index; on success also GetDesc and the
    // IDXGIOutput1 query into the entry. The HRESULT of EnumOutputs.
    virtual HRESULT output(const DxgiAdapterEntry& adapter, UINT index, DxgiOutputEntry& entry) = 0;
    // MonitorFromPoint at (0, 0), defaulting to the primary monitor.
    virtual HMONITOR primaryMonitor() = 0;
};

// How many failures in a row of EnumAdapters1 (or of one adapter's
// EnumOutputs) end that part of the walk. An isolated failure skips its
// index; a factory that fails every index would otherwise be asked for
// ever, since only DXGI_ERROR_NOT_FOUND marks the end.
inline constexpr int kDxgiWalkFailuresInARow = 4;

// Every adapter and, for each, every output, up to DXGI_ERROR_NOT_FOUND or
// kDxgiWalkFailuresInARow failures in a row.
DxgiTopology walk_dxgi(DxgiWalkCalls& calls);

// Walks a new DXGI factory. Throws category 0 with step "CreateDXGIFactory1".
DxgiTopology read_dxgi_topology();

// An attached output of a hardware adapter, in walk order; points into the
// topology it came from.
struct AttachedOutput {
    DisplayInfo info;
    const DxgiAdapterEntry* adapter = nullptr;
    const DxgiOutputEntry* output = nullptr;
};

// Skips adapters whose description fails or that are software adapters, and
// outputs whose description fails or that are not attached to the desktop.
std::vector<AttachedOutput> attached_outputs(const DxgiTopology& topology);

// The first attached output whose device name equals name ignoring case and
// that answers for IDXGIOutput1. Throws DisplayNotFound.
const AttachedOutput& pick_named_output(const std::vector<AttachedOutput>& outputs,
                                        const std::u16string& name);
// The first primary output that answers for IDXGIOutput1, else the first that
// answers at all. Throws category 0 when there is none.
const AttachedOutput& pick_primary_output(const std::vector<AttachedOutput>& outputs);

// True when the two UTF-16 texts are equal ignoring case (ordinal, as Windows
// compares device names and paths).
bool equal_ignoring_case(const std::u16string& a, const std::u16string& b);

// The adapter a display selection was made on, found again in a new walk by
// its LUID; a default selection gets the factory's first adapter (the
// system's default). Throws DisplayNotFound when the adapter is gone.
ComPtr<IDXGIAdapter1> find_selection_adapter(const DisplaySelection& selection);

}  // namespace zel
