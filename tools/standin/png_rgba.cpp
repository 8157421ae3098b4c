/*
 * Reads and writes PNG files as 8-bit RGBA pixels, using zlib for inflating, deflating and CRCs.
 * ReadPngRgba loads the whole file, walks its chunks checking each CRC, and joins the IDAT bodies.
 * It then inflates them into filtered rows, undoes each row's filter against the previous
 * unfiltered row, and widens grey, grey-alpha or RGB to RGBA. WritePngRgba emits an IHDR, one IDAT
 * of unfiltered rows, and an IEND.
 */
#include "tools/standin/png_rgba.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skarvel::standin {

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores integers big-endian; for example, the bytes 00 00 01 00 give 256.
uint32_t Big32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutBig32(std::vector<unsigned char>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<unsigned char>(v >> shift));
}

// Appends in 64 KiB reads until a short read. ferror then tells a read error apart from end of
// file.
bool ReadFile(const std::string& path, std::vector<unsigned char>* data, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data->insert(data->end(), buffer, buffer + got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) *error = "cannot read " + path;
    return ok;
}

// Returns the neighbour closest to a + b - c, with ties going to a and then b. Example: a = 10, b
// = 20, c = 15 gives p = 15 and distances 5, 5, 0, so c is returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool ReadPngRgba(const std::string& path, std::vector<auf2::PixelRgba>* pixels, int* width,
                 int* height, std::string* error) {
    std::vector<unsigned char> data;
    if (!ReadFile(path, &data, error)) return false;
    auto fail = [&](const std::string& what) {
        *error = path + ": " + what;
        return false;
    };
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0)
        return fail("not a PNG file");
    uint32_t w = 0, h = 0;
    int channels = 0;
    std::vector<unsigned char> compressed;
    bool header = false, end = false;
    // at + 12 guarantees that the length, type and CRC fields fit. Bytes after IEND are ignored.
    for (size_t at = 8; at + 12 <= data.size() && !end;) {
        const uint32_t length = Big32(&data[at]);
        // Written as a subtraction so that a huge length cannot overflow at + 12 + length. The
        // loop condition keeps the subtraction from going below zero.
        if (length > data.size() - at - 12) return fail("a chunk runs past the end of the file");
        const unsigned char* type = &data[at + 4];
        const unsigned char* body = &data[at + 8];
        // The CRC covers the type and the body, which is length + 4 bytes starting at type.
        if (crc32(crc32(0, nullptr, 0), type, length + 4) != Big32(body + length))
            return fail("a chunk's CRC is wrong");
        // An IHDR of any other length falls through to the last branch. Its uppercase first letter
        // marks it as critical, so it is rejected.
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
            w = Big32(body);
            h = Big32(body + 4);
            const int depth = body[8], colour = body[9], interlace = body[12];
            channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (depth != 8 || channels == 0 || interlace != 0 || body[10] != 0 || body[11] != 0)
                return fail(
                    "only 8-bit grey, grey-alpha, RGB and RGBA without interlacing are read");
            // The cap of 2^28 pixels bounds the inflate buffer below at most about 1 GiB.
            if (w == 0 || h == 0 || w > 65536 || h > 65536 || uint64_t(w) * h > (1u << 28))
                return fail("size out of range");
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // IDAT bodies are joined in file order, because the zlib stream may be split across
            // several chunks.
            compressed.insert(compressed.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            end = true;
        } else if ((type[0] & 0x20) == 0) {
            return fail("unknown critical chunk " +
                        std::string(reinterpret_cast<const char*>(type), 4));
        }
        at += 12 + length;
    }
    if (!header || !end) return fail("no header or no end chunk");
    const size_t stride = size_t(w) * channels;
    // Each row is one filter byte plus stride bytes. Example: a 3x2 RGB picture has stride 9, so
    // raw holds 20 bytes.
    std::vector<unsigned char> raw((stride + 1) * h);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // The output must be exactly the expected size. Short data fails the size test, and surplus
    // data makes uncompress report a full buffer.
    if (uncompress(raw.data(), &rawSize, compressed.data(),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != raw.size())
        return fail("the picture data does not inflate to the picture's size");
    // previous starts as zeros, so row 0's upper neighbours are 0, as PNG defines.
    std::vector<unsigned char> previous(stride, 0), row(stride);
    pixels->resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        const unsigned char* line = &raw[y * (stride + 1)];
        const int filter = line[0];
        if (filter > 4) return fail("unknown row filter " + std::to_string(filter));
        for (size_t x = 0; x < stride; ++x) {
            // a and c are the same channel one pixel to the left, in this row and the previous
            // one. Both are 0 at the left edge.
            const int a = x >= size_t(channels) ? row[x - channels] : 0;
            const int b = previous[x];
            const int c = x >= size_t(channels) ? previous[x - channels] : 0;
            const int predictor = filter == 0   ? 0
                                  : filter == 1 ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                                : Paeth(a, b, c);
            // The addition wraps modulo 256; for example, a stored 250 plus a predictor of 10
            // gives 4.
            row[x] = static_cast<unsigned char>(line[1 + x] + predictor);
        }
        for (uint32_t x = 0; x < w; ++x) {
            const unsigned char* s = &row[size_t(x) * channels];
            auf2::PixelRgba& p = (*pixels)[size_t(y) * w + x];
            // Grey is copied into R, G and B, and alpha is 255 when the file has none.
            if (channels <= 2)
                p = {s[0], s[0], s[0], channels == 2 ? s[1] : uint8_t(255)};
            else
                p = {s[0], s[1], s[2], channels == 4 ? s[3] : uint8_t(255)};
        }
        // This row becomes the next row's previous one. Every byte of the old buffer is
        // overwritten on the next pass.
        previous.swap(row);
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

bool WritePngRgba(const std::string& path, const std::vector<auf2::PixelRgba>& pixels, int width,
                  int height, std::string* error) {
    const size_t stride = size_t(width) * 4;
    std::vector<unsigned char> raw;
    raw.reserve((stride + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no row filter
        // Copies each row's pixels byte for byte as they lie in memory, width times four bytes per
        // row.
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(&pixels[size_t(y) * width]);
        raw.insert(raw.end(), row, row + stride);
    }
    // compressBound gives the worst-case size. compress2 replaces size with the bytes actually
    // written, which the resize on the later line keeps.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> compressed(size);
    if (compress2(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK) {
        *error = path + ": cannot compress the picture";
        return false;
    }
    compressed.resize(size);
    std::vector<unsigned char> out(kSignature, kSignature + 8);
    // The length field counts the body only, while the CRC covers the type and body, from start
    // onward.
    auto chunk = [&](const char* type, const std::vector<unsigned char>& body) {
        PutBig32(&out, static_cast<uint32_t>(body.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        PutBig32(&out, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &out[start],
                                                   static_cast<uInt>(body.size() + 4))));
    };
    std::vector<unsigned char> header;
    PutBig32(&header, static_cast<uint32_t>(width));
    PutBig32(&header, static_cast<uint32_t>(height));
    // Bit depth 8 and colour type 6, then compression, filter and interlace methods all 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlacing
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose is checked as well, because buffered bytes can still fail to reach the file when it
    // closes.
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace skarvel::standin
