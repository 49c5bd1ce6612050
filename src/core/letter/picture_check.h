// What a file that a letter's page names as a picture is: judged by decoding it whole, never by
// its name or its first bytes alone, so that nothing but a picture goes to the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace listora {

// The largest picture a letter carries: on a side, in all (the frames of an animation counted
// together), and as a file.
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;
inline constexpr std::size_t kMaxPictureBytes = 16u << 20;

struct PictureVerdict {
    std::string contentType;  // "image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml"
    // Why the file cannot go in a letter, in words ("not a picture: it does not decode as PNG");
    // empty when it can.
    std::string refusal;
    bool ok() const { return refusal.empty(); }
};

// PNG (libpng), JPEG (libjpeg), GIF (giflib) and WebP (libwebp, each frame of an animation) are
// decoded whole from memory, their size judged before anything is allocated for the pixels; a
// picture cut short or damaged is refused. An SVG must pass SvgRefusal. BMP is refused: not every
// mail program shows it.
PictureVerdict JudgePicture(std::string_view bytes);

// Why an SVG cannot go in a letter; empty when it can. It must parse as XML (no network, no
// entities, no DTD of its own) with an `svg` root in the SVG namespace or none, and hold no
// script, no foreignObject or HTML, no event handler (an attribute "on..."), and no reference
// outside itself: every href, src and CSS url() is a fragment ("#id") or a data: URL, and its
// style sheets import nothing.
std::string SvgRefusal(std::string_view bytes);

}  // namespace listora
