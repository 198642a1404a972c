// A fake amfrt64.dll. Script keys besides fail.<call> (calls are named as
// logged; properties as "SetProperty.<name>" and
// "Surface.SetProperty.<name>"):
//   version=<a.b.c.d>   what AMFQueryVersion reports (1.4.34.0 when unset)
//   inputFull=<n>,...   those submits (counted from 1) answer AMF_INPUT_FULL
//   latency=<n>         a picture's output is ready after n more submits
//   repeats=<n>         each output is ready only after n AMF_REPEAT answers
//   outputNotBuffer=1   outputs do not answer the AMFBuffer interface
//   extraOutput=1       the first query returns an output nobody submitted
//   output=<hex>        the bytes of every picture instead of generated ones
// Built without AMFQueryVersion (ZEL_FAKE_WITHOUT_VERSION) or without
// AMFInit (ZEL_FAKE_WITHOUT_INIT) for the missing entry points.
#include <windows.h>

#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/video/win/amf_api.h"
#include "tests/fake_dlls/fake_bitstream.h"
#include "tests/fake_dlls/fake_runtime.h"

namespace zel::fake {
namespace {

using namespace zel::amf;

// Keeps only the low byte of each wide character, so names outside ASCII come out altered; a null
// pointer gives an empty string.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += char(*text);
    return out;
}

// Formats a variant as "kind:value" text. The same text goes into the log and is compared in
// component_submit ("int:2", "bool:true"), so changing the format changes which submits count as
// IDR pictures.
std::string variant_text(const Variant& v) {
    switch (v.type) {
        case kVariantBool:
            return std::string("bool:") + (v.boolValue ? "true" : "false");
        case kVariantInt64:
            return "int:" + std::to_string(v.int64Value);
        case kVariantSize:
            return "size:" + std::to_string(v.sizeValue.width) + "x" +
                   std::to_string(v.sizeValue.height);
        case kVariantRate:
            return "rate:" + std::to_string(v.rateValue.num) + "/" +
                   std::to_string(v.rateValue.den);
        default:
            return "type:" + std::to_string(int(v.type));
    }
}

[[maybe_unused]] std::string version_text(uint64_t v) {
    return std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." +
           std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF);
}

// Reads "a.b.c.d", with each dot read into a throwaway char. A malformed script stops the stream,
// and every part after the failure stays zero.
[[maybe_unused]] uint64_t scripted_version() {
    std::istringstream in(script("version", "1.4.34.0"));
    uint64_t parts[4] = {};
    char dot;
    in >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
    return make_version(parts[0], parts[1], parts[2], parts[3]);
}

// True when the comma-separated script value for key contains n. For example, "2,5" with n=5 gives
// true. Empty items are skipped, and an item that is not a number makes std::stoi throw.
bool listed(const std::string& key, int n) {
    std::istringstream in(script(key));
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty() && std::stoi(item) == n) return true;
    return false;
}

// A nonzero scripted failure for call replaces the normal answer. Callers use it as `if (const
// Result r = ...) return r;`, so any nonzero result ends the call early.
Result fail_or(const std::string& call, Result ok = kOk) {
    const long long status = failure(call);
    return status ? Result(status) : ok;
}

// ---- buffers (the outputs) ----

struct FakeBuffer {
    // Every function here reinterpret_casts between the interface pointer and this struct, so the
    // table pointer must stay the first member.
    const BufferTable* table;
    // Starts at 1 for the reference handed to whoever received the object.
    long refs = 1;
    std::vector<uint8_t> bytes;
};

long buffer_acquire(Buffer* b) {
    return ++reinterpret_cast<FakeBuffer*>(b)->refs;
}
// Deletes the buffer when the count reaches zero and returns the remaining count, as the acquire
// function does.
long buffer_release(Buffer* b) {
    auto* self = reinterpret_cast<FakeBuffer*>(b);
    const long left = --self->refs;
    if (left == 0) delete self;
    return left;
}
// Only kBufferIid is accepted, and outputNotBuffer refuses even that. A successful query adds a
// reference that the caller must release.
Result buffer_query(Buffer* b, const Guid* iid, void** out) {
    if (!same_guid(*iid, kBufferIid) || script_int("outputNotBuffer", 0)) {
        *out = nullptr;
        return 2;  // AMF_NO_INTERFACE
    }
    buffer_acquire(b);
    *out = b;
    return kOk;
}
size_t buffer_size(Buffer* b) {
    return reinterpret_cast<FakeBuffer*>(b)->bytes.size();
}
void* buffer_native(Buffer* b) {
    return reinterpret_cast<FakeBuffer*>(b)->bytes.data();
}

// `t{}` leaves every unassigned entry null.
BufferTable make_buffer_table() {
    BufferTable t{};
    t.Acquire = buffer_acquire;
    t.Release = buffer_release;
    t.QueryInterface = buffer_query;
    t.GetSize = buffer_size;
    t.GetNative = buffer_native;
    return t;
}
const BufferTable kBufferTable = make_buffer_table();

// The new buffer owns the bytes and carries one reference for the caller of QueryOutput.
Data* new_output(std::vector<uint8_t> bytes) {
    auto* b = new FakeBuffer{&kBufferTable};
    b->bytes = std::move(bytes);
    return reinterpret_cast<Data*>(b);
}

// ---- surfaces (the inputs) ----

struct FakeSurface {
    const SurfaceTable* table;
    long refs = 1;
    int64_t pts = 0;
    // Keyed by the narrowed property name. component_submit reads ForcePictureType, InsertSPS and
    // InsertPPS from it.
    std::map<std::string, Variant> properties;
};

long surface_acquire(Surface* s) {
    return ++reinterpret_cast<FakeSurface*>(s)->refs;
}
// "Surface.Free" is logged only when the last reference goes, so a script can check that every
// wrapped surface was released.
long surface_release(Surface* s) {
    auto* self = reinterpret_cast<FakeSurface*>(s);
    const long left = --self->refs;
    if (left == 0) {
        log("Surface.Free");
        delete self;
    }
    return left;
}
// The call is logged before the failure check, so a failed attempt still shows in the log. A
// failed set does not store the value.
Result surface_set(Surface* s, const wchar_t* name, Variant value) {
    log("Surface.SetProperty " + narrow(name) + "=" + variant_text(value));
    if (const Result r = fail_or("Surface.SetProperty." + narrow(name))) return r;
    reinterpret_cast<FakeSurface*>(s)->properties[narrow(name)] = value;
    return kOk;
}
// Has no failure hook; it always stores the value.
void surface_set_pts(Surface* s, int64_t pts) {
    log("Surface.SetPts " + std::to_string(pts));
    reinterpret_cast<FakeSurface*>(s)->pts = pts;
}

SurfaceTable make_surface_table() {
    SurfaceTable t{};
    t.Acquire = surface_acquire;
    t.Release = surface_release;
    t.SetProperty = surface_set;
    t.SetPts = surface_set_pts;
    return t;
}
const SurfaceTable kSurfaceTable = make_surface_table();

// ---- the context ----

struct FakeContext {
    const ContextTable* table;
    long refs = 1;
};

long context_acquire(Context* c) {
    return ++reinterpret_cast<FakeContext*>(c)->refs;
}
// Logs the remaining count on every release, not only the last one.
long context_release(Context* c) {
    auto* self = reinterpret_cast<FakeContext*>(c);
    const long left = --self->refs;
    log("Context.Release refs=" + std::to_string(left));
    if (left == 0) delete self;
    return left;
}
// Only logs. Freeing the context still depends on Release.
Result context_terminate(Context*) {
    log("Context.Terminate");
    return kOk;
}
Result context_init_dx11(Context*, void* device, int32_t version) {
    log("InitDX11 device=" + hex(device) + " version=" + std::to_string(version));
    return fail_or("InitDX11");
}
// The texture and observer are only logged. The new surface starts with one reference for the
// caller.
Result context_wrap(Context*, void* texture, Surface** out, void* observer) {
    log("CreateSurfaceFromDX11Native texture=" + hex(texture) + " observer=" + hex(observer));
    if (const Result r = fail_or("CreateSurfaceFromDX11Native")) return r;
    *out = reinterpret_cast<Surface*>(new FakeSurface{&kSurfaceTable});
    return kOk;
}

ContextTable make_context_table() {
    ContextTable t{};
    t.Acquire = context_acquire;
    t.Release = context_release;
    t.Terminate = context_terminate;
    t.InitDX11 = context_init_dx11;
    t.CreateSurfaceFromDX11Native = context_wrap;
    return t;
}
const ContextTable kContextTable = make_context_table();

// ---- the encoder component ----

struct InFlight {
    int readyAt;  // the submit count at which its output is ready
    std::vector<uint8_t> bytes;
};

struct FakeComponent {
    const ComponentTable* table;
    long refs = 1;
    // Counts every submit that passes the failure hook, including those answered with input-full,
    // so inputFull indices refer to this count.
    int submits = 0;
    int repeated = 0;  // AMF_REPEAT answers given for the next output
    // Makes the extraOutput answer happen once per component.
    bool extraGiven = false;
    // Kept in submit order. QueryOutput looks only at the front.
    std::deque<InFlight> inFlight;
};

FakeComponent* component_of(Component* c) {
    return reinterpret_cast<FakeComponent*>(c);
}

long component_acquire(Component* c) {
    return ++component_of(c)->refs;
}
long component_release(Component* c) {
    const long left = --component_of(c)->refs;
    log("Component.Release refs=" + std::to_string(left));
    if (left == 0) delete component_of(c);
    return left;
}
Result component_set(Component*, const wchar_t* name, Variant value) {
    log("SetProperty " + narrow(name) + "=" + variant_text(value));
    return fail_or("SetProperty." + narrow(name));
}
Result component_init(Component*, int32_t format, int32_t width, int32_t height) {
    log("Init format=" + std::to_string(format) + " size=" + std::to_string(width) + "x" +
        std::to_string(height));
    return fail_or("Init");
}
Result component_terminate(Component*) {
    log("Component.Terminate");
    return kOk;
}
// Setting readyAt to 0 makes every pending output ready at once, ignoring latency, though repeats
// still apply. This happens before the failure hook, so a failing Drain still releases them.
Result component_drain(Component* c) {
    log("Drain");
    for (auto& f : component_of(c)->inFlight) f.readyAt = 0;
    return fail_or("Drain");
}
// With latency=2, the first submit gets readyAt 3. Queries answer AMF_REPEAT until the third
// submit, and then its output comes out.
Result component_submit(Component* c, Data* data) {
    auto* self = component_of(c);
    auto* surface = reinterpret_cast<FakeSurface*>(data);
    auto property = [&](const char* name) {
        const auto found = surface->properties.find(name);
        return found == surface->properties.end() ? std::string("-") : variant_text(found->second);
    };
    log("SubmitInput pts=" + std::to_string(surface->pts) +
        " force=" + property("ForcePictureType") + " sps=" + property("InsertSPS") +
        " pps=" + property("InsertPPS"));
    if (const Result r = fail_or("SubmitInput")) return r;
    const int n = ++self->submits;
    // An input-full answer adds nothing to inFlight, yet the submit has still been counted.
    if (listed("inputFull", n)) return kInputFull;
    // The first submit is always an IDR picture with parameter sets. Later ones are IDR only when
    // ForcePictureType reads "int:2", and carry sets only when InsertSPS and InsertPPS are both
    // "bool:true" as well.
    const bool first = n == 1;
    const bool idr = first || property("ForcePictureType") == "int:2";
    const bool sets = first || (idr && property("InsertSPS") == "bool:true" &&
                                property("InsertPPS") == "bool:true");
    // A scripted output replaces the generated access unit for every picture. The pts is truncated
    // to 32 bits for the generator.
    InFlight f{n + int(script_int("latency", 0)),
               has_script("output") ? script_bytes("output")
                                    : access_unit(Codec::H264, idr, sets, uint32_t(surface->pts))};
    self->inFlight.push_back(std::move(f));
    return kOk;
}
// The checks run in this order: the failure hook, the one-time extra output, the not-ready answer,
// then the scripted repeats. *out is null on every answer except a delivered output.
Result component_query(Component* c, Data** out) {
    auto* self = component_of(c);
    log("QueryOutput");
    *out = nullptr;
    if (const Result r = fail_or("QueryOutput")) return r;
    // The extra output is a non-IDR unit with pts 0. It is returned even before any submit.
    if (script_int("extraOutput", 0) && !self->extraGiven) {
        self->extraGiven = true;
        *out = new_output(access_unit(Codec::H264, false, false, 0));
        return kOk;
    }
    if (self->inFlight.empty() || self->inFlight.front().readyAt > self->submits) return kRepeat;
    // With repeats=2, a ready output is answered with AMF_REPEAT twice and delivered on the third
    // query. The counter resets for the next output.
    if (self->repeated < script_int("repeats", 0)) {
        ++self->repeated;
        return kRepeat;
    }
    self->repeated = 0;
    *out = new_output(std::move(self->inFlight.front().bytes));
    self->inFlight.pop_front();
    return kOk;
}

ComponentTable make_component_table() {
    ComponentTable t{};
    t.Acquire = component_acquire;
    t.Release = component_release;
    t.SetProperty = component_set;
    t.Init = component_init;
    t.Terminate = component_terminate;
    t.Drain = component_drain;
    t.SubmitInput = component_submit;
    t.QueryOutput = component_query;
    return t;
}
const ComponentTable kComponentTable = make_component_table();

// ---- the factory ----

Result factory_create_context(Factory*, Context** out) {
    log("CreateContext");
    if (const Result r = fail_or("CreateContext")) return r;
    *out = reinterpret_cast<Context*>(new FakeContext{&kContextTable});
    return kOk;
}
// A null context is accepted and only shows in the log as "null".
Result factory_create_component(Factory*, Context* context, const wchar_t* id, Component** out) {
    log("CreateComponent id=" + narrow(id) + " context=" + (context ? "ok" : "null"));
    if (const Result r = fail_or("CreateComponent")) return r;
    *out = reinterpret_cast<Component*>(new FakeComponent{&kComponentTable});
    return kOk;
}

// Positional initialisation, so the order must match the table's member order.
const FactoryTable kFactoryTable = {factory_create_context, factory_create_component};
// A single static factory. AMFInit hands out its address, so it is never counted or freed.
[[maybe_unused]] Factory g_factory = {&kFactoryTable};

}  // namespace
}  // namespace zel::fake

using namespace zel::fake;

#ifndef ZEL_FAKE_WITHOUT_VERSION
// On a scripted failure, *version is left unwritten.
extern "C" __declspec(dllexport) zel::amf::Result AMFQueryVersion(uint64_t* version) {
    log("AMFQueryVersion");
    if (const long long s = failure("AMFQueryVersion")) return zel::amf::Result(s);
    *version = scripted_version();
    return zel::amf::kOk;
}
#endif

#ifndef ZEL_FAKE_WITHOUT_INIT
// The requested version is only logged. It is never checked against the version that
// AMFQueryVersion reports.
extern "C" __declspec(dllexport) zel::amf::Result
    AMFInit(uint64_t version, zel::amf::Factory** factory) {
    log("AMFInit version=" + version_text(version));
    if (const long long s = failure("AMFInit")) return zel::amf::Result(s);
    *factory = &g_factory;
    return zel::amf::kOk;
}
#endif
