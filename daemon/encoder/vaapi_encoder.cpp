// VA-API: frames are converted to NV12 in system memory and uploaded to a GPU surface taken from
// a pool of the frames context.
#include <string>

#include "daemon/encoder/encoder_open.h"
#include "daemon/encoder/hardware_probe.h"

namespace lumenfold::encoder {
namespace {

// Surfaces preallocated in the frames context's pool.
constexpr int kSurfacePoolSize = 4;

// Opens the encoder on one render node in a fixed order: device context, then a frames context
// bound to it, then the codec, then the frames. The device and frames references move into the
// Encoder, and on an early return their owning handles release whatever was created.
Result<Encoder> open_on_node(const FoundEncoder& found, uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                             const std::string& node) {
    auto context = allocate_context({found.codec, AV_PIX_FMT_VAAPI, width, height, fps});
    if (!context) return std::unexpected(context.error());
    const EncoderOptions options = vaapi_options(bitrate, fps);

    AVBufferRef* device_raw = nullptr;
    // Wrapping device_raw before checking `created` means any reference the call produced is
    // released on the failure return.
    const int created = av_hwdevice_ctx_create(&device_raw, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
    BufferRefPtr device(device_raw);
    if (created < 0 || !device) return fail("Failed to create VA-API hardware device context");

    BufferRefPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames) return fail("Failed to allocate VA-API hardware frames context");
    // The frames context must be filled in before av_hwframe_ctx_init: a pool of VA-API surfaces
    // at the session size, uploaded from NV12.
    auto* frames_context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    frames_context->format = AV_PIX_FMT_VAAPI;
    frames_context->sw_format = AV_PIX_FMT_NV12;
    frames_context->width = static_cast<int>(width);
    frames_context->height = static_cast<int>(height);
    frames_context->initial_pool_size = kSurfacePoolSize;
    if (av_hwframe_ctx_init(frames.get()) < 0) return fail("Failed to initialize VA-API hardware frames context");
    (*context)->hw_frames_ctx = av_buffer_ref(frames.get());
    // The codec context holds its own reference, while the local `frames` handle keeps another
    // that moves into the Encoder.
    if (!(*context)->hw_frames_ctx) return fail("Failed to initialize VA-API hardware frames context");

    if (auto opened = open_context(**context, options); !opened) return std::unexpected(opened.error());

    FramePtr hw_frame(av_frame_alloc());
    if (!hw_frame) return fail("Failed to allocate VA-API hardware frame");
    auto system_frame = allocate_frame(AV_PIX_FMT_NV12, width, height);
    if (!system_frame) return std::unexpected(system_frame.error());

    return EncoderAccess::make({.type = EncoderType::vaapi,
                                .is_h264 = found.is_h264,
                                .context = std::move(*context),
                                .system_frame = std::move(*system_frame),
                                .hw_device = std::move(device),
                                .hw_frames = std::move(frames),
                                .hw_frame = std::move(hw_frame),
                                .width = width,
                                .height = height});
}

}  // namespace

// render_nodes lists the nodes of dri_directory in ascending number, so the lowest-numbered GPU is
// tried first.
Result<Encoder> Encoder::try_init_vaapi(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                        std::string_view codec, const std::filesystem::path& dri_directory) {
    const FoundEncoder found = find_backend_encoder("h264_vaapi", "hevc_vaapi", codec);
    if (!found.codec) return fail("No VA-API encoder found");
    const auto nodes = render_nodes(dri_directory);
    if (nodes.empty()) return fail("No render node for VA-API in " + dri_directory.string());
    // The GPU that encodes need not be the first one: each node in turn, the last failure reported.
    Result<Encoder> opened = fail("No render node for VA-API");
    // `opened` is reassigned on each try, so after the loop it holds the first success or the last
    // node's failure. Its initial value is never returned, because an empty node list already
    // returned above.
    for (const auto& node : nodes) {
        opened = open_on_node(found, width, height, fps, bitrate, node);
        if (opened) break;
    }
    return opened;
}

}  // namespace lumenfold::encoder
