// Small real pictures for letters' pages, made once with libpng, libjpeg, giflib and libwebp: two
// by two pixels (the JPEG eight by eight), each decoding whole.
#pragma once

#include <string>
#include <string_view>

namespace listora::test {

// Turns text made of hex digit pairs into raw bytes, with the first digit of each pair as the high
// half. Zero bytes are kept, since each byte is appended as a char, so the result is half the
// text's length.
inline std::string FromHex(std::string_view hex) {
    // Digits give 0 to 9 and lowercase letters a to f give 10 to 15, so "ff" becomes 255; the
    // tables here use lowercase only.
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    // The test i + 1 < size stops at the last whole pair, so "abc" gives the single byte 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

inline std::string SamplePng() {
    return FromHex(
        "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73000000017352474200aece1ce90000"
        "001749444154089963d08addf0ffff7f86ffffff6bc56e000039da08696c2c90f40000000049454e44ae426082");
}

inline std::string SampleJpeg() {
    return FromHex(
        "ffd8ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c3933383740485c4e404457"
        "453738506d51575f626768673e4d71797064785c656763ffc0000b080008000801011100ffc400140001000000000000"
        "00000000000000000004ffc400161000030000000000000000000000000000000643ffda0008010100003f001a6ccfff"
        "d9");
}

inline std::string SampleGif() {
    return FromHex("474946383961020002008000002a5db0ffffff2c0000000002000200000203440205003b");
}

// Lossless; the lossy kind below.
inline std::string SampleWebp() {
    return FromHex("5249464622000000574542505650384c160000002f014000000f70afffaffc3ff67ffee3012b10d1ff10");
}

inline std::string SampleLossyWebp() {
    return FromHex(
        "5249464642000000574542505650382036000000b001009d012a0200020002c04c25900274010ef7645000fe09dcd0f5"
        "c5d67060d9427980c1c330943e2eec4718c7f5c5cd90de000000");
}

// Markup rather than bytes: an external DTD, a gradient used through url(#g) from both a style
// rule and a fill, a use element pointing at #r through xlink:href, and an image whose href is a
// data URL.
inline std::string SampleSvg() {
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
           "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"24\" height=\"24\"><defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#2a5db0\"/>"
           "</linearGradient><style>rect { stroke: url(#g) }</style></defs>"
           "<rect id=\"r\" width=\"24\" height=\"24\" fill=\"url(#g)\" style=\"opacity: .9\"/>"
           "<use xlink:href=\"#r\"/><image href=\"data:image/png;base64,iVBORw0KGgo=\"/></svg>\n";
}

}  // namespace listora::test
