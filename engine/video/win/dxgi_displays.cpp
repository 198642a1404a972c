/*
 * Reads the DXGI adapters and their outputs into a plain topology, then derives from it the list
 * of desktop-attached displays and picks one by device name or as the primary. walk_dxgi does the
 * enumeration through the DxgiWalkCalls interface, so the same loop runs on a real factory
 * (FactoryWalkCalls) or on a scripted one. read_dxgi_topology feeds it a newly created factory.
 * attached_outputs filters the topology and returns entries that point back into it, so the
 * topology must outlive them. Each public call takes its own new walk and copies out only the
 * DisplayInfo.
 */
#include "engine/video/win/dxgi_displays.h"

#include <windows.h>

#include "base/engine_error.h"

namespace zel {

namespace {

std::u16string from_wide(const wchar_t* text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

uint64_t luid_value(const LUID& luid) {
    // HighPart is signed, so it goes through uint32_t first; this keeps a negative value from
    // sign-extending over the low half. LowPart fills bits 0–31. Example: LowPart 0x55 and
    // HighPart 1 give (1 << 32) | 0x55.
    return (uint64_t(uint32_t(luid.HighPart)) << 32) | luid.LowPart;
}

DisplaySelection selection_of(const AttachedOutput& output) {
    return {output.info};
}

}  // namespace

namespace {

class FactoryWalkCalls final : public DxgiWalkCalls {
  public:
    explicit FactoryWalkCalls(ComPtr<IDXGIFactory1> factory) : factory_(std::move(factory)) {}

    HRESULT adapter(UINT index, DxgiAdapterEntry& entry) override {
        const HRESULT hr = factory_->EnumAdapters1(index, entry.adapter.put());
        if (FAILED(hr)) return hr;
        // A success code with no adapter is reported as E_POINTER, so walk_dxgi counts it as a
        // failure instead of dereferencing null on the next line.
        if (!entry.adapter) return E_POINTER;
        // The description's result is stored apart from the returned HRESULT. A failed GetDesc1
        // still yields a listed adapter, which attached_outputs later skips.
        entry.descResult = entry.adapter->GetDesc1(&entry.desc);
        return hr;
    }
    HRESULT output(const DxgiAdapterEntry& adapter, UINT index, DxgiOutputEntry& entry) override {
        ComPtr<IDXGIOutput> output;
        const HRESULT hr = adapter.adapter->EnumOutputs(index, output.put());
        if (FAILED(hr)) return hr;
        if (!output) return E_POINTER;
        entry.descResult = output->GetDesc(&entry.desc);
        // Only the IDXGIOutput1 interface is kept. answersOutput1 records whether the query
        // worked, and both pickers pass over outputs where it did not.
        entry.answersOutput1 = SUCCEEDED(output.query(entry.output));
        return hr;
    }
    HMONITOR primaryMonitor() override {
        return ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    }

  private:
    ComPtr<IDXGIFactory1> factory_;
};

}  // namespace

DxgiTopology walk_dxgi(DxgiWalkCalls& calls) {
    DxgiTopology topology;
    // Read once, before enumeration, so every output in this walk is compared against the same
    // monitor handle.
    topology.primaryMonitor = calls.primaryMonitor();
    int adapterFailures = 0;
    // Only DXGI_ERROR_NOT_FOUND ends the loop normally; otherwise kDxgiWalkFailuresInARow
    // consecutive failures do. With a limit of 4, indices 0–3 all failing add four empty entries
    // and stop. Three failures followed by a success reset the count.
    for (UINT i = 0; adapterFailures < kDxgiWalkFailuresInARow; ++i) {
        DxgiAdapterEntry adapter;
        const HRESULT hr = calls.adapter(i, adapter);
        if (hr == DXGI_ERROR_NOT_FOUND) break;
        if (FAILED(hr)) {
            // Kept, as a failed description, so that positions in the list
            // stay the enumeration's indices.
            ++adapterFailures;
            topology.adapters.push_back(DxgiAdapterEntry{});
            continue;
        }
        adapterFailures = 0;
        int outputFailures = 0;
        for (UINT j = 0; outputFailures < kDxgiWalkFailuresInARow; ++j) {
            DxgiOutputEntry entry;
            const HRESULT out = calls.output(adapter, j, entry);
            if (out == DXGI_ERROR_NOT_FOUND) break;
            // A failed output is reset to a default entry, whose descResult is E_FAIL, which drops
            // anything the call partly wrote. It is still pushed, so output positions keep
            // matching EnumOutputs indices.
            outputFailures = FAILED(out) ? outputFailures + 1 : 0;
            if (FAILED(out)) entry = DxgiOutputEntry{};
            adapter.outputs.push_back(std::move(entry));
        }
        topology.adapters.push_back(std::move(adapter));
    }
    return topology;
}

DxgiTopology read_dxgi_topology() {
    ComPtr<IDXGIFactory1> factory;
    const HRESULT hr = ::CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.putVoid());
    // Only factory creation throws; failures at single indices inside the walk never do.
    if (FAILED(hr))
        throw EngineError(ErrorCategory::SourceChanged, hresult_text("CreateDXGIFactory1", hr));
    FactoryWalkCalls calls(std::move(factory));
    return walk_dxgi(calls);
}

std::vector<AttachedOutput> attached_outputs(const DxgiTopology& topology) {
    std::vector<AttachedOutput> found;
    for (size_t i = 0; i < topology.adapters.size(); ++i) {
        const DxgiAdapterEntry& adapter = topology.adapters[i];
        // A failed description also covers the empty entries walk_dxgi pushes for failed indices.
        // Software adapters are skipped by their flag.
        if (FAILED(adapter.descResult) || (adapter.desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE))
            continue;
        for (size_t j = 0; j < adapter.outputs.size(); ++j) {
            const DxgiOutputEntry& output = adapter.outputs[j];
            if (FAILED(output.descResult) || !output.desc.AttachedToDesktop) continue;
            AttachedOutput a;
            // These pointers refer into topology.adapters, so that vector must not change or be
            // destroyed while the result is in use.
            a.adapter = &adapter;
            a.output = &output;
            DisplayInfo& info = a.info;
            // Indices are positions in the topology, which walk_dxgi keeps equal to enumeration
            // indices even across failed entries.
            info.adapterIndex = uint32_t(i);
            info.outputIndex = uint32_t(j);
            info.vendorId = adapter.desc.VendorId;
            info.deviceId = adapter.desc.DeviceId;
            info.dedicatedVideoMemory = adapter.desc.DedicatedVideoMemory;
            info.adapterLuid = luid_value(adapter.desc.AdapterLuid);
            info.gpuName = from_wide(adapter.desc.Description);
            info.displayName = from_wide(output.desc.DeviceName);
            info.primary = output.desc.Monitor == topology.primaryMonitor;
            const RECT& r = output.desc.DesktopCoordinates;
            info.left = r.left;
            info.top = r.top;
            // Sizes come from the desktop rectangle. A display left of the primary has negative
            // coordinates but a positive size: {-1280, 0, 0, 1024} gives left -1280, width 1280,
            // height 1024.
            info.width = uint32_t(r.right - r.left);
            info.height = uint32_t(r.bottom - r.top);
            found.push_back(std::move(a));
        }
    }
    return found;
}

bool equal_ignoring_case(const std::u16string& a, const std::u16string& b) {
    // Ordinal comparison with ignore-case TRUE. The casts rely on char16_t and wchar_t both being
    // 16-bit on Windows. Lengths are passed explicitly, so no terminator is read.
    return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), int(a.size()),
                                  reinterpret_cast<const wchar_t*>(b.data()), int(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

const AttachedOutput& pick_named_output(const std::vector<AttachedOutput>& outputs,
                                        const std::u16string& name) {
    for (const AttachedOutput& o : outputs) {
        // An output that did not answer for IDXGIOutput1 cannot match, even by exact name. The
        // first match in walk order wins.
        if (o.output->answersOutput1 && equal_ignoring_case(o.info.displayName, name)) return o;
    }
    throw DisplayNotFound(name);
}

const AttachedOutput& pick_primary_output(const std::vector<AttachedOutput>& outputs) {
    // Remembers the first answering output as a fallback while scanning for one flagged primary.
    const AttachedOutput* first = nullptr;
    for (const AttachedOutput& o : outputs) {
        if (!o.output->answersOutput1) continue;
        if (o.info.primary) return o;
        if (!first) first = &o;
    }
    if (!first)
        throw EngineError(ErrorCategory::SourceChanged, "No desktop-attached GPU output was found");
    return *first;
}

std::vector<DisplayInfo> listDisplays() {
    const DxgiTopology topology = read_dxgi_topology();
    std::vector<DisplayInfo> list;
    for (const AttachedOutput& o : attached_outputs(topology)) list.push_back(o.info);
    return list;
}

DisplaySelection selectDisplay(const std::u16string& name) {
    // An empty name means the primary display, which takes its own walk inside
    // selectPrimaryDisplay.
    if (name.empty()) return selectPrimaryDisplay();
    const DxgiTopology topology = read_dxgi_topology();
    // The picked reference points into a temporary vector that lives until the end of this full
    // expression, so selection_of copies the info before the vector is destroyed.
    return selection_of(pick_named_output(attached_outputs(topology), name));
}

DisplaySelection selectPrimaryDisplay() {
    const DxgiTopology topology = read_dxgi_topology();
    return selection_of(pick_primary_output(attached_outputs(topology)));
}

ComPtr<IDXGIAdapter1> find_selection_adapter(const DisplaySelection& selection) {
    const DxgiTopology topology = read_dxgi_topology();
    // A selection with LUID 0 and no display name counts as the default.
    const bool byDefault = selection.info.adapterLuid == 0 && selection.info.displayName.empty();
    for (const DxgiAdapterEntry& adapter : topology.adapters) {
        // Entries pushed for failed indices have no adapter and are skipped in both modes.
        if (!adapter.adapter) continue;
        // The default case takes the first adapter the walk holds, whatever its description result
        // or software flag.
        if (byDefault) return adapter.adapter.share();
        if (SUCCEEDED(adapter.descResult) &&
            luid_value(adapter.desc.AdapterLuid) == selection.info.adapterLuid) {
            return adapter.adapter.share();
        }
    }
    // Reached when no adapter in the new walk has the LUID, or when the walk holds no adapter at
    // all.
    throw DisplayNotFound(selection.info.displayName);
}

}  // namespace zel
