/*
 * Scripts the Media Foundation encoder path for tests. FakeMediaFoundation's enumeration hands out
 * one Source per FakeTransformScript, and activating a Source builds a FakeTransform that follows
 * a copy of that script. The transform turns each accepted ProcessInput into an access unit with a
 * readiness point, and ProcessOutput hands ready units back one per call. In async mode,
 * ProcessMessage and ProcessInput also queue need-input and have-output events, which GetEvent
 * pops in order. Platform and transforms push to one shared FakeCallLog, so a test reads the whole
 * exchange in call order through calls() and names().
 */
#pragma once

// A fake Media Foundation encoder transform, synchronous or asynchronous,
// behind the production interfaces (IMFTransform, IMFMediaEventGenerator,
// ICodecAPI), and a MediaFoundationPlatform whose enumeration offers such
// transforms while the rest (media types, buffers, samples) is the system's
// Media Foundation. Every call is recorded as a FakeCall ("transform" then
// the call and its parameters). Windows only; the test program links
// mfplat.

#include <gtest/gtest.h>

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/video/win/mf_encoder.h"
#include "tests/fake_dlls/fake_bitstream.h"
#include "tests/support/fake_runtime_folder.h"

namespace zel {

// The knobs of one fake transform, copied into its Source and again into each FakeTransform made
// from it, so editing a script after enumeration changes nothing already handed out.
struct FakeTransformScript {
    HRESULT activateResult = S_OK;
    bool async = false;
    bool codecApi = true;
    bool streamIds = true;  // reports input 3 and output 7; else E_NOTIMPL (0 and 0)
    // The HRESULT fields here are returned as they are, after the call has been logged.
    HRESULT setOutputType = S_OK;
    HRESULT setInputType = S_OK;
    HRESULT outputStreamInfo = S_OK;
    // outputFlags and outputSize are what GetOutputStreamInfo reports in dwFlags and cbSize.
    DWORD outputFlags = 0;
    DWORD outputSize = 0;
    int latency = 0;  // an input's output is ready after this many more inputs
    // Applied after the annexB substitution, so a scripted unit is converted too.
    bool lengthPrefixed = false;
    std::vector<uint8_t> annexB;         // every picture's access unit instead of a generated one
    bool cleanPoint = false;             // marks outputs with MFSampleExtension_CleanPoint
    bool cleanPointValue = true;         // ... with this value
    std::set<int> notAccepting;          // ProcessInput calls (from 1) answered MF_E_NOTACCEPTING
    bool neverAsksForInput = false;      // async: no need-input events at all
    bool needInputBeforeOutput = false;  // async: the order of the two events after an input
    // A failure is returned after the notAccepting check and before the input is counted as
    // accepted, so no picture number is used up.
    HRESULT processInput = S_OK;
    // Returned before the holdOutputs counter moves, so failing calls do not use up the held ones.
    HRESULT processOutput = S_OK;
    int holdOutputs = 0;         // the first n ProcessOutput calls give nothing, ready or not
    HRESULT meanBitRate = S_OK;  // what SetValue of the mean bitrate answers
    // The unit is still queued and delivered, but as a zero-length buffer.
    bool emptyOutput = false;
};

using FakeCallLog = std::shared_ptr<std::vector<FakeCall>>;

// Gives the short label used in log lines for the GUIDs a test checks; any other GUID logs as
// "other".
inline std::string fake_guid_name(const GUID& g) {
    struct Named {
        const GUID& guid;
        const char* name;
    } const names[] = {
        {MFMediaType_Video, "video"},
        {MFVideoFormat_H264, "H264"},
        {MFVideoFormat_HEVC, "HEVC"},
        {MFVideoFormat_NV12, "NV12"},
        {CODECAPI_AVEncCommonLowLatency, "LowLatency"},
        {CODECAPI_AVEncCommonRealTime, "RealTime"},
        {CODECAPI_AVEncCommonRateControlMode, "RateControlMode"},
        {CODECAPI_AVEncCommonMeanBitRate, "MeanBitRate"},
        {CODECAPI_AVEncCommonBufferSize, "BufferSize"},
        {CODECAPI_AVLowLatencyMode, "LowLatencyMode"},
        {CODECAPI_AVEncMPVDefaultBPictureCount, "BPictureCount"},
        {CODECAPI_AVEncMPVGOPSize, "GOPSize"},
        {CODECAPI_AVEncVideoForceKeyFrame, "ForceKeyFrame"},
    };
    // A linear scan; the first matching entry wins.
    for (const auto& n : names)
        if (IsEqualGUID(g, n.guid)) return n.name;
    return "other";
}

class FakeTransform final : public IMFTransform, public IMFMediaEventGenerator, public ICodecAPI {
  public:
    // The attribute store is made here so GetAttributes and asyncUnlock share it;
    // MF_TRANSFORM_ASYNC is set only for async scripts.
    FakeTransform(const FakeTransformScript& script, FakeCallLog log)
        : script_(script), log_(std::move(log)) {
        MFCreateAttributes(attributes_.put(), 2);
        if (script_.async) attributes_->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // IMFMediaEventGenerator is offered only when async and ICodecAPI only when codecApi,
        // which is how a script hides those interfaces from the engine.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFTransform))
            *out = static_cast<IMFTransform*>(this);
        else if (iid == __uuidof(IMFMediaEventGenerator) && script_.async)
            *out = static_cast<IMFMediaEventGenerator*>(this);
        else if (iid == __uuidof(ICodecAPI) && script_.codecApi)
            *out = static_cast<ICodecAPI*>(this);
        // On refusal *out stays null, and no reference is taken.
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The final release is logged before the object deletes itself, so a test can check that the
    // engine let go of the transform.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            record("Release");
            delete this;
        }
        return left;
    }

    // IMFTransform
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        *inputs = *outputs = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD* inputs, DWORD, DWORD* outputs) override {
        if (!script_.streamIds) return E_NOTIMPL;
        *inputs = 3;
        *outputs = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override {
        return E_NOTIMPL;
    }
    // The flags and size come from the script; the returned HRESULT is the scripted one, even
    // though *info has been filled.
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        record("GetOutputStreamInfo", "id=" + std::to_string(id));
        *info = {};
        info->dwFlags = script_.outputFlags;
        info->cbSize = script_.outputSize;
        return script_.outputStreamInfo;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
        *out = attributes_.share().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD id, IMFMediaType* type, DWORD) override {
        record("SetInputType", "id=" + std::to_string(id) + " " + type_text(type));
        return script_.setInputType;
    }
    // The chosen subtype decides the codec of every later generated unit: HEVC when the subtype is
    // HEVC, H.264 otherwise.
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD id, IMFMediaType* type, DWORD) override {
        record("SetOutputType", "id=" + std::to_string(id) + " " + type_text(type));
        GUID subtype{};
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        hevc_ = IsEqualGUID(subtype, MFVideoFormat_HEVC);
        return script_.setOutputType;
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    // Each message is logged under a short name, and any message not listed here logs as "other".
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        const char* name = "other";
        switch (message) {
            case MFT_MESSAGE_COMMAND_FLUSH:
                name = "flush";
                // A flush drops only the ready outputs; units still waiting for their readiness
                // point stay queued.
                ready_.clear();
                break;
            case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
                name = "begin-streaming";
                break;
            case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
                name = "start-of-stream";
                // Start of stream gives the async engine its first need-input event.
                if (script_.async && !script_.neverAsksForInput)
                    events_.push_back(METransformNeedInput);
                break;
            case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
                name = "end-of-stream";
                break;
            case MFT_MESSAGE_COMMAND_DRAIN:
                name = "drain";
                break;
            case MFT_MESSAGE_NOTIFY_END_STREAMING:
                name = "end-streaming";
                break;
            default:
                break;
        }
        record("ProcessMessage", name);
        return S_OK;
    }
    // Logs the sample's time, duration and the first buffer's current length; any value it cannot
    // read is logged as -1 or 0.
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
        LONGLONG time = -1, duration = -1;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        DWORD length = 0;
        ComPtr<IMFMediaBuffer> buffer;
        if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put()))) buffer->GetCurrentLength(&length);
        record("ProcessInput", "id=" + std::to_string(id) + " time=" + std::to_string(time) +
                                   " duration=" + std::to_string(duration) +
                                   " length=" + std::to_string(length));
        // Counts every call, refused or not, from 1, which is the numbering that notAccepting
        // uses.
        ++inputCalls_;
        // A refused call does not take a picture number and does not consume a pending forced key
        // frame. For example, with notAccepting {2}, calls 1, 3 and 4 become pictures 0, 1 and 2.
        if (script_.notAccepting.count(inputCalls_)) return MF_E_NOTACCEPTING;
        if (FAILED(script_.processInput)) return script_.processInput;
        // accepted_ counts accepted inputs only, so picture numbers stay consecutive.
        const int picture = accepted_++;
        // A unit is an IDR for the first picture or when a ForceKeyFrame SetValue came since the
        // last accepted input.
        const bool idr = picture == 0 || forceNext_;
        forceNext_ = false;
        // The generated unit follows the codec chosen by SetOutputType, and the same flag is
        // passed for both IDR arguments.
        std::vector<uint8_t> bytes = fake::access_unit(
            hevc_ ? fake::Codec::Hevc : fake::Codec::H264, idr, idr, uint32_t(picture));
        if (!script_.annexB.empty()) bytes = script_.annexB;
        if (script_.lengthPrefixed) bytes = length_prefixed(bytes);
        if (script_.emptyOutput) bytes.clear();
        // The readiness point is counted in accepted pictures: the unit becomes ready once picture
        // + latency has been accepted.
        waiting_.push_back({picture + script_.latency, bytes, idr});
        int newlyReady = 0;
        // Moves every waiting unit whose point has been reached. With latency 2, picture 0 waits
        // with readyAt 2 and becomes ready when picture 2 arrives, so outputs trail inputs by two.
        while (!waiting_.empty() && waiting_.front().readyAt <= picture) {
            ready_.push_back(waiting_.front());
            waiting_.pop_front();
            ++newlyReady;
        }
        // With latency 0 and the default order, an input queues have-output then need-input;
        // needInputBeforeOutput swaps the two; neverAsksForInput leaves only the have-output
        // events.
        if (script_.async) {
            if (script_.needInputBeforeOutput && !script_.neverAsksForInput)
                events_.push_back(METransformNeedInput);
            for (int i = 0; i < newlyReady; ++i) events_.push_back(METransformHaveOutput);
            if (!script_.needInputBeforeOutput && !script_.neverAsksForInput)
                events_.push_back(METransformNeedInput);
        }
        return S_OK;
    }
    // Gives at most one ready unit per call. It fills the caller's sample when one is provided, or
    // else a new sample that it hands to the caller.
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override {
        *status = 0;
        record("ProcessOutput", "id=" + std::to_string(buffers[0].dwStreamID) +
                                    " count=" + std::to_string(count) +
                                    " provided=" + (buffers[0].pSample ? "yes" : "no"));
        if (FAILED(script_.processOutput)) return script_.processOutput;
        // outputCalls_ advances on every call that gets past the failure check. For example,
        // holdOutputs 2 makes the first two calls answer need-more-input even with units ready;
        // those units stay queued for the third call.
        if (outputCalls_++ < script_.holdOutputs || ready_.empty())
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        const Output out = ready_.front();
        ready_.pop_front();
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        // With a caller sample, the unit is written into that sample's first buffer.
        if (buffers[0].pSample) {
            buffers[0].pSample->GetBufferByIndex(0, buffer.put());
        } else {
            MFCreateSample(sample.put());
            MFCreateMemoryBuffer(DWORD(out.bytes.size() + 16), buffer.put());
            sample->AddBuffer(buffer.get());
            buffers[0].pSample = sample.detach();
        }
        BYTE* data = nullptr;
        DWORD capacity = 0;
        // A caller buffer smaller than the unit makes the call fail with E_FAIL.
        if (FAILED(buffer->Lock(&data, &capacity, nullptr)) || capacity < out.bytes.size())
            return E_FAIL;
        std::copy(out.bytes.begin(), out.bytes.end(), data);
        buffer->Unlock();
        buffer->SetCurrentLength(DWORD(out.bytes.size()));
        // With cleanPointValue true the attribute equals the unit's IDR flag; with false it is
        // inverted, marking non-IDR units as clean points.
        if (script_.cleanPoint)
            buffers[0].pSample->SetUINT32(MFSampleExtension_CleanPoint,
                                          script_.cleanPointValue ? out.idr : !out.idr);
        return S_OK;
    }

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent** event) override {
        // Events come out in the order that ProcessMessage and ProcessInput queued them, with S_OK
        // status and no value.
        if (events_.empty()) return MF_E_NO_EVENTS_AVAILABLE;
        const MediaEventType type = events_.front();
        events_.pop_front();
        return MFCreateMediaEvent(type, GUID_NULL, S_OK, nullptr, event);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT,
                                         const PROPVARIANT*) override {
        return E_NOTIMPL;
    }

    // ICodecAPI
    HRESULT STDMETHODCALLTYPE IsSupported(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*,
                                                VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    // Logs the property by its short name and the value as "bool:true", "bool:other", "ui4:<n>" or
    // "vt<type>".
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override {
        std::string text;
        if (value->vt == VT_BOOL)
            text = std::string("bool:") + (value->boolVal == VARIANT_TRUE ? "true" : "other");
        else if (value->vt == VT_UI4)
            text = "ui4:" + std::to_string(value->ulVal);
        else
            text = "vt" + std::to_string(value->vt);
        record("SetValue", fake_guid_name(*api) + "=" + text);
        // Sets a flag that the next accepted input consumes to make an IDR, whatever the value
        // passed.
        if (IsEqualGUID(*api, CODECAPI_AVEncVideoForceKeyFrame)) forceNext_ = true;
        // Only the mean bitrate has a scripted answer; every other property is accepted.
        if (IsEqualGUID(*api, CODECAPI_AVEncCommonMeanBitRate)) return script_.meanBitRate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override {
        return E_NOTIMPL;
    }

    // What the engine set on the transform's attributes.
    UINT32 asyncUnlock() const {
        UINT32 value = 0;
        // Reads back what the engine wrote to the shared attribute store, giving 0 when it wrote
        // nothing.
        attributes_->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &value);
        return value;
    }

  private:
    // One queued unit: the accepted-picture count at which it becomes ready, its bytes, and
    // whether it is an IDR.
    struct Output {
        int readyAt;
        std::vector<uint8_t> bytes;
        bool idr;
    };

    // Each entry carries "transform" as its source, so entries from the platform and from the
    // transforms can be told apart in the shared log.
    void record(const std::string& name, const std::string& params = {}) {
        log_->push_back({"transform", name, params});
    }
    // Renders a media type as key=value text. Bitrate appears only when set, and the other numbers
    // start at 0.
    static std::string type_text(IMFMediaType* type) {
        GUID major{}, subtype{};
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        UINT32 bitrate = 0, interlace = 0, w = 0, h = 0, n = 0, d = 0, an = 0, ad = 0;
        // Only a successful read of the bitrate adds that key to the text.
        const bool hasBitrate = SUCCEEDED(type->GetUINT32(MF_MT_AVG_BITRATE, &bitrate));
        type->GetUINT32(MF_MT_INTERLACE_MODE, &interlace);
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
        MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &n, &d);
        MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &an, &ad);
        return "major=" + fake_guid_name(major) + " subtype=" + fake_guid_name(subtype) +
               (hasBitrate ? " bitrate=" + std::to_string(bitrate) : std::string()) +
               " interlace=" + std::to_string(interlace) + " size=" + std::to_string(w) + "x" +
               std::to_string(h) + " rate=" + std::to_string(n) + "/" + std::to_string(d) +
               " aspect=" + std::to_string(an) + "/" + std::to_string(ad);
    }
    // Each start code becomes the unit's four-byte big-endian length.
    static std::vector<uint8_t> length_prefixed(const std::vector<uint8_t>& annexB) {
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 < annexB.size(); ++i)
            if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1)
                starts.push_back(i);
        std::vector<uint8_t> out = annexB;
        // Example: 00 00 00 01 A B 00 00 00 01 C has starts at 0 and 6. The first prefix becomes
        // 00 00 00 02 (6-0-4) and the second becomes 00 00 00 01 (11-6-4). The size is unchanged.
        for (size_t k = 0; k < starts.size(); ++k) {
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : annexB.size();
            const uint32_t n = uint32_t(end - starts[k] - 4);
            out[starts[k]] = uint8_t(n >> 24);
            out[starts[k] + 1] = uint8_t(n >> 16);
            out[starts[k] + 2] = uint8_t(n >> 8);
            out[starts[k] + 3] = uint8_t(n);
        }
        return out;
    }

    // Starts at 1 for the reference held by whoever made the object.
    std::atomic<ULONG> references_{1};
    FakeTransformScript script_;
    FakeCallLog log_;
    ComPtr<IMFAttributes> attributes_;
    // Set by each SetOutputType call and read by every later ProcessInput.
    bool hevc_ = false;
    // Set by a ForceKeyFrame SetValue and cleared by the next accepted input.
    bool forceNext_ = false;
    // inputCalls_ counts all ProcessInput calls, and outputCalls_ counts the ProcessOutput calls
    // that reach the hold check.
    int inputCalls_ = 0;
    int outputCalls_ = 0;
    // The number of accepted inputs, which is also the picture number of the next accepted input.
    int accepted_ = 0;
    // Units not yet past their readiness point, ordered by picture, so the release loop only has
    // to look at the front.
    std::deque<Output> waiting_;
    // Units that ProcessOutput hands out, oldest first.
    std::deque<Output> ready_;
    // Events that GetEvent pops, filled only when the script is async.
    std::deque<MediaEventType> events_;
};

// Enumeration offers one fake transform per script, in order; the rest is
// the system's Media Foundation.
class FakeMediaFoundation final : public MediaFoundationPlatform {
  public:
    // One entry per transform to enumerate, offered in this order.
    std::vector<FakeTransformScript> transforms;
    // A failing startupResult is returned without starting the system's Media Foundation.
    HRESULT startupResult = S_OK;
    // A failing enumResult is returned after the call is logged, with no sources added.
    HRESULT enumResult = S_OK;
    // Shared with every transform made, so the log stays readable after the transforms are
    // released.
    FakeCallLog log = std::make_shared<std::vector<FakeCall>>();
    // The transform made last (not owned).
    FakeTransform* made = nullptr;

    // Logs first, so a failed startup still shows in names().
    HRESULT startup() override {
        log->push_back({"platform", "startup", ""});
        // Only a succeeding script reaches the system startup.
        return FAILED(startupResult) ? startupResult : system_media_foundation().startup();
    }
    void shutdown() override {
        log->push_back({"platform", "shutdown", ""});
        system_media_foundation().shutdown();
    }
    // Logs the flags in hex and the subtype by its short name, then appends one Source per script
    // after any sources already in found.
    HRESULT enumEncoders(UINT32 flags, const GUID& subtype,
                         std::vector<std::unique_ptr<MfTransformSource>>& found) override {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(flags));
        log->push_back({"platform", "enum",
                        std::string("flags=") + text + " subtype=" + fake_guid_name(subtype)});
        if (FAILED(enumResult)) return enumResult;
        // The index is the script's position and appears in the activate and shutdown-transform
        // log lines.
        for (size_t i = 0; i < transforms.size(); ++i)
            found.push_back(std::make_unique<Source>(*this, transforms[i], int(i)));
        return S_OK;
    }
    HRESULT createMediaType(ComPtr<IMFMediaType>& type) override {
        return system_media_foundation().createMediaType(type);
    }
    HRESULT createMemoryBuffer(DWORD size, ComPtr<IMFMediaBuffer>& buffer) override {
        return system_media_foundation().createMemoryBuffer(size, buffer);
    }
    HRESULT createSample(ComPtr<IMFSample>& sample) override {
        return system_media_foundation().createSample(sample);
    }

    // The calls of that name, from the transforms or the platform.
    std::vector<FakeCall> calls(const std::string& name) const {
        std::vector<FakeCall> found;
        for (const auto& c : *log)
            if (c.name == name) found.push_back(c);
        return found;
    }
    // Each call's name in order, with the message name added to ProcessMessage entries, such as
    // "ProcessMessage flush".
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& c : *log)
            found.push_back(c.name + (c.name == "ProcessMessage" ? " " + c.params : ""));
        return found;
    }

  private:
    class Source final : public MfTransformSource {
      public:
        // Holds a copy of its script, so edits to the owner's transforms after enumeration do not
        // reach it.
        Source(FakeMediaFoundation& owner, const FakeTransformScript& script, int index)
            : owner_(owner), script_(script), index_(index) {}
        HRESULT activate(ComPtr<IMFTransform>& transform) override {
            owner_.log->push_back({"platform", "activate", std::to_string(index_)});
            // A failing activateResult is returned after logging, and no transform is created.
            if (FAILED(script_.activateResult)) return script_.activateResult;
            auto* t = new FakeTransform(script_, owner_.log);
            // The owner keeps only the raw address of the latest transform, which stays valid
            // until that transform's last Release deletes it.
            owner_.made = t;
            transform = ComPtr<IMFTransform>(static_cast<IMFTransform*>(t));
            return S_OK;
        }
        void shutdown() override {
            owner_.log->push_back({"platform", "shutdown-transform", std::to_string(index_)});
        }

      private:
        FakeMediaFoundation& owner_;
        FakeTransformScript script_;
        int index_;
    };
};

}  // namespace zel
