/*
 * Wraps libx264 as a VideoEncoder for one fixed-size input texture. The constructor checks the
 * sizes, starts from the ultrafast/zerolatency preset, sets NV12 input, a 1/fps timebase and the
 * rate through apply_rate, and then opens the encoder. Each encode call points an x264 picture
 * either at nv12_, filled from a BGRA texture, or at the texture's own NV12 planes, and returns
 * the Annex-B bytes of that one picture. setBitrate applies apply_rate again on the live
 * parameters.
 */
#include "engine/video/linux/x264_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <x264.h>
}

#include "base/engine_error.h"
#include "engine/video/nv12_convert.h"

namespace zel {

namespace {

// Example: 4,000,000 bit/s at 60 fps gives 4000 kbit/s, a peak cap at the same rate, and a 66 kbit
// buffer. 30,000 bit/s gives 30/60 = 0, which is raised to 1. An fps of 0 is taken as 60, as in
// the constructor.
void apply_rate(x264_param_t& p, uint32_t bitsPerSecond, uint32_t fps) {
    const int kbps = int(bitsPerSecond / 1000);
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps;
    // About one frame of buffer: each picture's size stays close to its share.
    p.rc.i_vbv_buffer_size = std::max(1, kbps / int(fps ? fps : 60));
}

}  // namespace

X264Encoder::X264Encoder(VideoDevice*, VideoTexture* inputTexture, const EncoderSettings& settings)
    : input_(inputTexture), settings_(settings) {
    if (!input_ || settings.width == 0 || settings.height == 0 || settings.width % 2 ||
        settings.height % 2) {
        throw EngineError(ErrorCategory::Unsupported,
                          "CPU H.264 encoder needs an even, non-empty picture");
    }
    if (input_->width != settings.width || input_->height != settings.height) {
        throw EngineError(ErrorCategory::Unsupported,
                          "CPU H.264 encoder input size differs from the stream size");
    }
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
        throw EngineError(ErrorCategory::Unavailable, "x264 preset is not available");
    }
    p.i_width = int(settings.width);
    p.i_height = int(settings.height);
    p.i_csp = X264_CSP_NV12;
    // A timebase of 1/fps, with pts advancing by one per call, makes every picture exactly one
    // frame long.
    p.i_fps_num = settings.fps ? settings.fps : 60;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = p.i_fps_num;
    p.b_vfr_input = 0;
    p.i_bframe = 0;
    p.i_frame_reference = 1;
    // The interval never forces an IDR; encode asks for one through forceKeyFrame.
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_keyint_min = 1;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_log_level = X264_LOG_NONE;
    p.vui.i_colorprim = 1;  // BT.709
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    // Limited range; the test reads it back as AVCOL_RANGE_MPEG after decoding.
    p.vui.b_fullrange = 0;
    apply_rate(p, settings.bitrate, p.i_fps_num);
    encoder_ = x264_encoder_open(&p);
    if (!encoder_)
        throw EngineError(ErrorCategory::EncoderFailed, "x264 encoder could not be opened");
    // Only BGRA input needs the conversion buffer: w*h luma bytes plus w*h/2 interleaved chroma
    // bytes. For example, 320x240 takes 76,800 + 38,400 = 115,200 bytes.
    if (input_->format == PixelFormat::Bgra) {
        nv12_.resize(size_t(settings.width) * settings.height * 3 / 2);
    }
    info_.backendName = "CPU H.264 (x264)";
    info_.bitstreamFormat = "H.264 Annex-B";
    info_.codecId = kCodecH264;
}

X264Encoder::~X264Encoder() {
    if (encoder_) x264_encoder_close(encoder_);
}

EncodedVideoFrame X264Encoder::encode(const CapturedFrame& frame, uint32_t sequence,
                                      bool forceKeyFrame) {
    // Only the texture given to the constructor is accepted, compared by address, so a copy with
    // equal content is refused.
    if (frame.texture != input_) {
        throw EngineError(ErrorCategory::Unsupported,
                          "CPU H.264 encoder was given a texture other than its input");
    }
    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_NV12;
    pic.img.i_plane = 2;
    const uint32_t w = settings_.width, h = settings_.height;
    if (input_->format == PixelFormat::Bgra) {
        // A repeated picture is the one converted last time; a new one is
        // converted where its source says it changed, or all of it.
        const Nv12Target target{nv12_.data(), nv12_.data() + size_t(w) * h, w, h};
        // The target's pitch is w and its height is h, so the SIMD converters skip their black
        // fill. Because converted_ starts false, the first picture is converted whole even when it
        // lists changed rectangles.
        if (!converted_ || (frame.isNew && input_->changed.empty())) {
            bgra_to_nv12(input_->data(), input_->stride, w, h, target);
            converted_ = true;
        } else if (frame.isNew) {
            for (const PixelRect& r : input_->changed) {
                bgra_to_nv12_rectangle(input_->data(), input_->stride, w, h, r.x, r.y, r.width,
                                       r.height, target, scratch_);
            }
        }
        pic.img.plane[0] = nv12_.data();
        pic.img.plane[1] = nv12_.data() + size_t(w) * h;
        pic.img.i_stride[0] = int(w);
        pic.img.i_stride[1] = int(w);
    } else {
        pic.img.plane[0] = input_->data();
        // The chroma plane starts stride * planeHeight bytes in, so rows padded below the picture
        // are stepped over.
        pic.img.plane[1] = input_->data() + size_t(input_->stride) * input_->planeHeight;
        pic.img.i_stride[0] = int(input_->stride);
        pic.img.i_stride[1] = int(input_->stride);
    }
    // pts counts calls, not capture time; the capture timestamp is carried separately in the
    // result.
    pic.i_pts = pts_++;
    pic.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder_, &nals, &nalCount, &pic, &out);
    if (size < 0) throw EngineError(ErrorCategory::EncoderFailed, "x264 encoding failed");
    EncodedVideoFrame result;
    result.sequence = sequence;
    result.timestampUs = frame.timestampUs;
    // Zero bytes means x264 produced nothing for this call, and the result goes back without data.
    if (size == 0) return result;
    // The payloads of one call lie back to back in x264's buffer.
    result.data.assign(nals[0].p_payload, nals[0].p_payload + size);
    // A forced request counts as a keyframe even when x264's output picture does not report one.
    result.keyFrame = out.b_keyframe != 0 || forceKeyFrame;
    result.hasOutput = true;
    return result;
}

bool X264Encoder::setBitrate(uint32_t bitsPerSecond) {
    // An unchanged rate returns true without touching x264. Otherwise the live parameters are read
    // back, given the new rate and applied. On failure, settings_ keeps the old rate and false is
    // returned.
    if (bitsPerSecond == settings_.bitrate) return true;
    x264_param_t p;
    x264_encoder_parameters(encoder_, &p);
    apply_rate(p, bitsPerSecond, settings_.fps);
    if (x264_encoder_reconfig(encoder_, &p) < 0) return false;
    settings_.bitrate = bitsPerSecond;
    return true;
}

}  // namespace zel
