// The raster pictures of a letter, each decoded whole by its own library: a file that only starts
// like a picture, is cut short, or is damaged does not go to the list.
//
// libpng and libjpeg report errors by longjmp. Each decoding runs in a function that holds no C++
// object (the state lives with its caller), so a jump leaves nothing behind; the caller frees
// what the library allocated, whichever way it ended. The pixels go row by row through one
// scratch row: nothing the size of the picture is allocated for them.
#include "core/letter/picture_check.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// libjpeg's headers need stdio's FILE and size_t before them.
#include <jpeglib.h>
// After jpeglib.h: its message codes as an enum.
#include <jerror.h>

namespace listora {

namespace {

// A progressive JPEG may hold any number of scans, each a pass over the whole picture; real ones
// have a dozen.
constexpr int kMaxJpegScans = 500;
// libjpeg's own memory (a progressive picture's coefficients); beyond it, an error.
constexpr long kMaxJpegMemory = 512L << 20;
constexpr std::uint32_t kMaxFrames = 10000;
constexpr std::size_t kMaxPngChunk = 8'000'000;

std::string TooLarge(std::uint64_t width, std::uint64_t height) {
    return "too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels, at most " +
           std::to_string(kMaxPictureSide) + " on a side and " + std::to_string(kMaxPicturePixels / 1'000'000) +
           " million in all";
}

std::string TooManyPixels() {
    return "too large: its frames hold over " + std::to_string(kMaxPicturePixels / 1'000'000) + " million pixels";
}

bool Fits(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= kMaxPicturePixels;
}

PictureVerdict Refused(std::string why) {
    return {{}, std::move(why)};
}

std::string DoesNotDecode(const char* format) {
    return std::string("not a picture: it does not decode as ") + format;
}

// Bytes handed out in order to a library's read callback.
struct MemoryInput {
    std::string_view bytes;
    std::size_t at = 0;
    std::size_t take(void* out, std::size_t n) {
        n = std::min(n, bytes.size() - at);
        if (n > 0) std::memcpy(out, bytes.data() + at, n);
        at += n;
        return n;
    }
};

// ---- PNG ----

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep row = nullptr;
    MemoryInput in;
    std::uint32_t width = 0, height = 0;
    bool tooLarge = false;
};

void PngRead(png_structp png, png_bytep out, std::size_t n) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (s->in.take(out, n) != n) png_error(png, "cut short");
}

void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool PngSteps(PngState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_read_fn(s->png, s, PngRead);
    // A chunk says its own length: no more is allocated for one than a real picture needs.
    png_set_chunk_malloc_max(s->png, kMaxPngChunk);
    png_read_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    if (!Fits(s->width, s->height)) {
        s->tooLarge = true;
        return false;
    }
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    s->row = static_cast<png_bytep>(png_malloc(s->png, png_get_rowbytes(s->png, s->info)));
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < s->height; ++y) png_read_row(s->png, s->row, nullptr);
    // Through IEND: the chunks after the pixels are read and their checksums checked too.
    png_read_end(s->png, nullptr);
    return true;
}

// Whether every chunk's length fits in the file: libpng allocates what an ancillary chunk says it
// holds before reading it.
bool PngChunksFit(std::string_view bytes) {
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (length > bytes.size() - at - 12) return false;
        if (bytes.substr(at + 4, 4) == "IEND") break;
        at += 12 + std::size_t(length);
    }
    return true;
}

PictureVerdict JudgePng(std::string_view bytes) {
    if (!PngChunksFit(bytes)) return Refused(DoesNotDecode("PNG"));
    PngState s;
    s.in.bytes = bytes;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    const bool whole = s.info && PngSteps(&s);
    if (s.row) png_free(s.png, s.row);
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    if (s.tooLarge) return Refused(TooLarge(s.width, s.height));
    return whole ? PictureVerdict{"image/png", {}} : Refused(DoesNotDecode("PNG"));
}

// ---- JPEG ----

struct JpegState {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    bool tooLarge;
};

[[noreturn]] void JpegFail(j_common_ptr c) {
    std::longjmp(static_cast<JpegState*>(c->client_data)->jump, 1);
}

// Warnings are damaged data that libjpeg papers over; a picture cut short is refused, the small
// blemishes many cameras leave are not.
void JpegMessage(j_common_ptr c, int level) {
    if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER)) JpegFail(c);
}

void JpegSilent(j_common_ptr) {}

void JpegProgress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxJpegScans) JpegFail(c);
}

bool JpegSteps(JpegState* s, std::string_view bytes) {
    if (setjmp(s->jump)) return false;
    jpeg_create_decompress(&s->cinfo);
    s->cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    s->progress.progress_monitor = JpegProgress;
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s->cinfo, TRUE);
    if (!Fits(s->cinfo.image_width, s->cinfo.image_height)) {
        s->tooLarge = true;
        return false;
    }
    jpeg_start_decompress(&s->cinfo);
    JSAMPARRAY row = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo), JPOOL_IMAGE,
                                                   s->cinfo.output_width * s->cinfo.output_components, 1);
    while (s->cinfo.output_scanline < s->cinfo.output_height) jpeg_read_scanlines(&s->cinfo, row, 1);
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

PictureVerdict JudgeJpeg(std::string_view bytes) {
    JpegState s{};
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = JpegFail;
    s.errors.emit_message = JpegMessage;
    s.errors.output_message = JpegSilent;
    s.cinfo.client_data = &s;
    const bool whole = bytes.size() <= 0xffffffffu && JpegSteps(&s, bytes);
    const std::uint32_t width = s.cinfo.image_width, height = s.cinfo.image_height;
    jpeg_destroy_decompress(&s.cinfo);
    if (s.tooLarge) return Refused(TooLarge(width, height));
    return whole ? PictureVerdict{"image/jpeg", {}} : Refused(DoesNotDecode("JPEG"));
}

// ---- GIF ----

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    return static_cast<int>(static_cast<MemoryInput*>(gif->UserData)->take(out, n < 0 ? 0 : std::size_t(n)));
}

PictureVerdict JudgeGif(std::string_view bytes) {
    MemoryInput in{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, GifRead, &error);
    if (!gif) return Refused(DoesNotDecode("GIF"));
    struct Closer {
        GifFileType* gif;
        ~Closer() { DGifCloseFile(gif, nullptr); }
    } closer{gif};
    if (!Fits(std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight)))
        return Refused(TooLarge(gif->SWidth, gif->SHeight));
    std::uint64_t pixels = 0;
    std::uint32_t frames = 0;
    std::vector<GifPixelType> row;
    while (true) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // A last frame without the trailer byte after it is shown everywhere.
            if (frames > 0 && in.at == bytes.size()) break;
            return Refused(DoesNotDecode("GIF"));
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Refused(DoesNotDecode("GIF"));
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Refused(DoesNotDecode("GIF"));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return Refused(DoesNotDecode("GIF"));
        const int width = gif->Image.Width, height = gif->Image.Height;
        if (width <= 0 || height <= 0 || ++frames > kMaxFrames) return Refused(DoesNotDecode("GIF"));
        if (!Fits(std::uint32_t(width), std::uint32_t(height))) return Refused(TooLarge(width, height));
        pixels += std::uint64_t(width) * std::uint64_t(height);
        if (pixels > kMaxPicturePixels) return Refused(TooManyPixels());
        row.resize(std::size_t(width));
        for (int y = 0; y < height; ++y)
            if (DGifGetLine(gif, row.data(), width) == GIF_ERROR) return Refused(DoesNotDecode("GIF"));
    }
    return frames > 0 ? PictureVerdict{"image/gif", {}} : Refused(DoesNotDecode("GIF"));
}

// ---- WebP ----

PictureVerdict JudgeWebp(std::string_view bytes) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return Refused(DoesNotDecode("WebP"));
    struct Closer {
        WebPDemuxer* demux;
        ~Closer() { WebPDemuxDelete(demux); }
    } closer{demux};
    const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (!Fits(width, height)) return Refused(TooLarge(width, height));
    if (WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) > kMaxFrames) return Refused(DoesNotDecode("WebP"));
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) return Refused(DoesNotDecode("WebP"));
    std::uint64_t pixels = 0;
    bool whole = true;
    do {
        pixels += std::uint64_t(frame.width) * std::uint64_t(frame.height);
        if (pixels > kMaxPicturePixels) break;
        // Every row decoded, alpha too, into a picture of one pixel.
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) {
            whole = false;
            break;
        }
        config.options.use_scaling = 1;
        config.options.scaled_width = 1;
        config.options.scaled_height = 1;
        config.output.colorspace = MODE_RGBA;
        whole = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
        WebPFreeDecBuffer(&config.output);
    } while (whole && WebPDemuxNextFrame(&frame));
    WebPDemuxReleaseIterator(&frame);
    if (pixels > kMaxPicturePixels) return Refused(TooManyPixels());
    return whole ? PictureVerdict{"image/webp", {}} : Refused(DoesNotDecode("WebP"));
}

bool LooksLikeMarkup(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && bytes[first] == '<';
}

}  // namespace

PictureVerdict JudgePicture(std::string_view bytes) {
    if (bytes.size() > kMaxPictureBytes)
        return Refused("too large for a letter: over " + std::to_string(kMaxPictureBytes >> 20) + " MB");
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return JudgePng(bytes);
    if (bytes.substr(0, 3) == "\xff\xd8\xff") return JudgeJpeg(bytes);
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return JudgeGif(bytes);
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return JudgeWebp(bytes);
    if (bytes.substr(0, 2) == "BM")
        return Refused("a BMP picture, which not every mail program shows: save it as PNG or JPEG");
    if (LooksLikeMarkup(bytes)) {
        std::string why = SvgRefusal(bytes);
        return why.empty() ? PictureVerdict{"image/svg+xml", {}} : Refused(std::move(why));
    }
    return Refused("not a picture");
}

}  // namespace listora
