/*
 * Reads and writes YUV4MPEG2 streams. A Reader takes bytes from a ByteSource through ReadSome,
 * which counts them; ReadHeader must succeed first, parsing the line with ParseStreamHeader and
 * keeping its Format, and each ReadFrame then reads one FRAME line and exactly FrameBytes() of
 * plane data. Header lines are checked against their expected start byte by byte, so input that is
 * not a stream fails early, and each failure becomes a message quoting the offending text through
 * Shown.
 */
#include "tools/video/io/y4m.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skarvel::video {

namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";
constexpr std::string_view kFrameTag = "FRAME";
constexpr size_t kMaxLine = 4096;  // longer header lines are taken for garbage
constexpr int kMaxDimension = 1 << 16;
constexpr size_t kReadChunk = size_t(1) << 20;  // frame data arrives in chunks of this

// Up to 40 bytes of text for a message, with unprintable bytes escaped.
std::string Shown(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Printable ASCII passes except the quote and backslash, which would be ambiguous inside
        // the quoted result; every other byte becomes a hex escape, so a newline shows as \x0A.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    if (text.size() > 40) out += "...";
    return "\"" + out + "\"";
}

// Plain decimal digits only, no sign, at most 12 of them, so v * 10 cannot overflow; "007" reads
// as 7 and an empty string fails.
bool ParseCount(std::string_view text, long long high, long long* value) {
    if (text.empty() || text.size() > 12) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > high) return false;
    *value = v;
    return true;
}

// Checks only the N:D form, both parts counts up to 2^31, and discards the values: "30000:1001"
// passes, "30:" fails on its empty denominator.
bool ParseRatio(std::string_view text) {
    const size_t colon = text.find(':');
    long long n, d;
    return colon != std::string_view::npos && ParseCount(text.substr(0, colon), 1LL << 31, &n) &&
           ParseCount(text.substr(colon + 1), 1LL << 31, &d);
}

struct ColourSpace {
    const char* tag;
    ChromaLayout layout;
    int bits;
    bool alpha;
};

// Tags match exactly, not by prefix; every fixed tag is 8-bit, with alpha only for 444alpha.
constexpr ColourSpace kColourSpaces[] = {
    {"420jpeg", ChromaLayout::k420, 8, false},  {"420paldv", ChromaLayout::k420, 8, false},
    {"420mpeg2", ChromaLayout::k420, 8, false}, {"420", ChromaLayout::k420, 8, false},
    {"422", ChromaLayout::k422, 8, false},      {"444", ChromaLayout::k444, 8, false},
    {"444alpha", ChromaLayout::k444, 8, true},
};

bool LookUpColourSpace(std::string_view tag, Format* format, std::string* error) {
    for (const ColourSpace& c : kColourSpaces) {
        if (tag == c.tag) {
            format->layout = c.layout;
            format->bits = c.bits;
            format->alpha = c.alpha;
            return true;
        }
    }
    // High bit depths as ffmpeg writes them: 420p10, 422p12, 444p16 ...
    const std::string_view prefix = tag.substr(0, 4);
    // "422p10" gives 10 bits, while "420p8" fails because 8 is not one of the allowed depths.
    if (tag.size() > 4 && (prefix == "420p" || prefix == "422p" || prefix == "444p")) {
        long long bits;
        if (ParseCount(tag.substr(4), 99, &bits) &&
            (bits == 9 || bits == 10 || bits == 12 || bits == 14 || bits == 16)) {
            // The prefix's second and third characters pick the layout: "20" is 4:2:0, "22" is
            // 4:2:2, and "44", the only other prefix reaching here, is 4:4:4.
            format->layout = prefix[1] == '2' && prefix[2] == '0'   ? ChromaLayout::k420
                             : prefix[1] == '2' && prefix[2] == '2' ? ChromaLayout::k422
                                                                    : ChromaLayout::k444;
            format->bits = static_cast<int>(bits);
            format->alpha = false;
            return true;
        }
    }
    // Monochrome and 4:1:1 tags get their own message; anything else lists the accepted tags.
    if (tag.substr(0, 4) == "mono") {
        *error =
            "colour space C" + std::string(tag) + " is monochrome: it has no chroma to denoise";
    } else if (tag.substr(0, 3) == "411") {
        *error = "colour space C" + std::string(tag) +
                 " (4:1:1) is not supported: only 4:2:0, 4:2:2 and 4:4:4";
    } else {
        *error = "unknown colour space C" + std::string(tag) +
                 " (known: 420jpeg, 420paldv, 420mpeg2, 420, 422, 444, 444alpha, and 420pN, "
                 "422pN, 444pN for N = 9, 10, 12, 14, 16)";
    }
    return false;
}

}  // namespace

bool ParseStreamHeader(std::string_view line, StreamHeader* header, std::string* error) {
    // The magic must be followed by a space or end the line, so "YUV4MPEG2X" is refused here.
    if (line.substr(0, kMagic.size()) != kMagic ||
        (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
        *error = "not a YUV4MPEG2 stream: it starts with " + Shown(line);
        return false;
    }
    // Fields fill a local copy, assigned to *header only once every check passes, so a failed
    // parse leaves *header as it was.
    StreamHeader h;
    // The field text keeps its leading space, which lets FormatStreamHeader rebuild the line by
    // plain concatenation.
    h.fields = std::string(line.substr(kMagic.size()));
    bool haveWidth = false, haveHeight = false, haveColour = false, haveInterlacing = false;
    std::string_view rest = line.substr(kMagic.size());
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view field = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (field.empty()) continue;  // tolerate doubled spaces
        const char tag = field[0];
        const std::string_view value = field.substr(1);
        auto broken = [&](const std::string& why) {
            *error = "broken header: field " + Shown(field) + " " + why;
            return false;
        };
        long long n;
        switch (tag) {
            case 'W':
            case 'H': {
                bool& seen = tag == 'W' ? haveWidth : haveHeight;
                if (seen) return broken("appears twice");
                if (!ParseCount(value, kMaxDimension, &n) || n == 0) {
                    return broken(std::string("is not a ") + (tag == 'W' ? "width" : "height") +
                                  " from 1 to " + std::to_string(kMaxDimension));
                }
                (tag == 'W' ? h.format.width : h.format.height) = static_cast<int>(n);
                seen = true;
                break;
            }
            case 'F':
            case 'A':
                if (!ParseRatio(value)) {
                    return broken(std::string("is not a ") +
                                  (tag == 'F' ? "frame rate" : "pixel aspect") +
                                  " of the form N:D");
                }
                break;
            case 'I': {
                if (haveInterlacing) return broken("appears twice");
                constexpr std::string_view kModes = "ptbm?";
                // A value's position in kModes indexes kByMode, so the two must stay in the same
                // order: "b" is position 2, kBottomFirst; a longer value such as "tb" fails.
                const size_t mode = value.size() == 1 ? kModes.find(value[0]) : kModes.npos;
                if (mode == kModes.npos) {
                    return broken("is not an interlacing mode (p, t, b, m or ?)");
                }
                constexpr Interlacing kByMode[] = {
                    Interlacing::kProgressive, Interlacing::kTopFirst, Interlacing::kBottomFirst,
                    Interlacing::kMixed, Interlacing::kUnknown};
                h.format.interlacing = kByMode[mode];
                haveInterlacing = true;
                break;
            }
            case 'C':
                if (haveColour) return broken("appears twice");
                // LookUpColourSpace fills *error itself. Without a C field the format keeps its
                // defaults: 4:2:0, 8 bits, no alpha.
                if (!LookUpColourSpace(value, &h.format, error)) return false;
                h.colourspace = std::string(value);
                haveColour = true;
                break;
            case 'X':
                break;  // extensions are passed on as they are
            default:
                // A field must start with an uppercase letter, so "w640" is refused; unknown
                // uppercase fields may repeat.
                if (tag < 'A' || tag > 'Z') return broken("does not start with a field letter");
                break;  // an unknown field: kept, not interpreted
        }
    }
    if (!haveWidth) {
        *error = "broken header: no width (W field)";
        return false;
    }
    if (!haveHeight) {
        *error = "broken header: no height (H field)";
        return false;
    }
    *header = h;
    return true;
}

// Looks only at parameters starting with I, refuses a second one, and sets *interlaced only from a
// valid field.
bool ParseFrameInterlacing(std::string_view parameters, ChromaLayout layout, bool* interlaced,
                           std::string* error) {
    bool found = false;
    std::string_view rest = parameters;
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view field = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (field.empty() || field[0] != 'I') continue;
        if (found) {
            *error = "broken frame header: field " + Shown(field) + " appears twice";
            return false;
        }
        found = true;
        const std::string_view v = field.substr(1);
        auto oneOf = [](std::string_view set, char c) { return set.find(c) != set.npos; };
        // The value must be exactly three characters: "Itip" passes and sets *interlaced, "Ipp"
        // fails.
        if (v.size() != 3 || !oneOf("tTbB123", v[0]) || !oneOf("pi", v[1]) || !oneOf("pi?", v[2])) {
            *error = "broken frame header: field " + Shown(field) +
                     " is not an interlacing of the form Ixyz (x one of t T b B 1 2 3, y p or i, "
                     "z p, i or ?)";
            return false;
        }
        // Unknown chroma sampling would leave 4:2:0's chroma rows unplaced.
        if (v[2] == '?' && layout == ChromaLayout::k420) {
            *error = "broken frame header: field " + Shown(field) +
                     " leaves the chroma sampling unknown, which 4:2:0 does not allow";
            return false;
        }
        *interlaced = v[1] == 'i';
    }
    if (!found) {
        *error =
            "the stream is marked Im (mixed interlacing), but the frame header has no I "
            "field (Ixyz)";
        return false;
    }
    return true;
}

std::string FormatStreamHeader(const StreamHeader& header) {
    // fields starts with its own space when not empty, so the result repeats the parsed line
    // exactly.
    return std::string(kMagic) + header.fields + "\n";
}

size_t FileSource::Read(void* data, size_t size) {
    return std::fread(data, 1, size, file_);
}

std::string FileSource::Error() const {
    return std::ferror(file_) ? std::string("read error: ") + std::strerror(errno) : std::string();
}

size_t MemorySource::Read(void* data, size_t size) {
    // Clamps to the bytes left, so position_ never passes size_ and reads after the end return 0.
    const size_t n = std::min(size, size_ - position_);
    if (n > 0) std::memcpy(data, data_ + position_, n);
    position_ += n;
    return n;
}

size_t Reader::ReadSome(void* data, size_t size) {
    const size_t got = source_->Read(data, size);
    bytesRead_ += got;
    return got;
}

Reader::LineResult Reader::ReadLine(std::string_view expectedStart, std::string* line) {
    line->clear();
    // Reads one byte at a time so nothing past the newline is consumed: the picture data that
    // follows stays in the source for the next read.
    for (;;) {
        char c;
        if (ReadSome(&c, 1) != 1) {
            if (!source_->Error().empty()) return LineResult::kFault;
            // An end before any byte is kEnd, which ReadFrame takes as the end of the stream;
            // after some bytes it is kTruncated.
            return line->empty() ? LineResult::kEnd : LineResult::kTruncated;
        }
        if (c == '\n') {
            // A line ending before its expected start is complete is a mismatch, as "FRA" when
            // "FRAME" is expected.
            return line->size() < expectedStart.size() ? LineResult::kMismatch : LineResult::kLine;
        }
        if (line->size() >= kMaxLine) return LineResult::kTooLong;
        *line += c;
        // Stop at the first byte that cannot begin the expected line, so that
        // binary input is named without reading on.
        const size_t n = line->size();
        // With "FRAME" expected, input beginning "FX" stops after its second byte.
        if (n <= expectedStart.size() && c != expectedStart[n - 1]) return LineResult::kMismatch;
    }
}

std::string Reader::LineFault(LineResult result, const std::string& line, const char* what) const {
    switch (result) {
        case LineResult::kFault:
            return source_->Error();
        case LineResult::kEnd:
            return std::string("the input ends before ") + what;
        case LineResult::kTruncated:
            return std::string("the input ends inside ") + what + " " + Shown(line);
        case LineResult::kTooLong:
            return std::string("broken ") + what + ": no line end within " +
                   std::to_string(kMaxLine) + " bytes (" + Shown(line) + ")";
        default:
            return std::string("broken ") + what + ": it starts with " + Shown(line);
    }
}

bool Reader::ReadHeader(StreamHeader* header, std::string* error) {
    std::string line;
    const LineResult result = ReadLine(kMagic, &line);
    if (result == LineResult::kEnd) {
        *error = "the input is empty: no YUV4MPEG2 stream header";
        return false;
    }
    if (result == LineResult::kMismatch) {
        *error = "not a YUV4MPEG2 stream: it starts with " + Shown(line);
        return false;
    }
    if (result != LineResult::kLine) {
        *error = LineFault(result, line, "stream header");
        return false;
    }
    if (!ParseStreamHeader(line, header, error)) return false;
    // The limit is checked before any frame buffer exists; FrameBytes works in 64 bits, so even
    // 65536 x 65536 at 4:4:4 with 16-bit samples, 3 * 2^33 bytes, compares without overflow.
    if (header->format.FrameBytes() > maxFrameBytes_) {
        *error = "frames of " + std::to_string(header->format.width) + "x" +
                 std::to_string(header->format.height) + " (" +
                 std::to_string(header->format.FrameBytes()) + " bytes) are larger than " +
                 std::to_string(maxFrameBytes_) + " bytes";
        return false;
    }
    // ReadFrame relies on format_ and haveHeader_, set only after a header passed every check.
    format_ = header->format;
    haveHeader_ = true;
    return true;
}

Reader::Status Reader::ReadFrame(Frame* frame, std::string* error) {
    if (!haveHeader_) {
        *error = "frame read before the stream header";
        return Status::kError;
    }
    const std::string number = "frame " + std::to_string(framesRead_ + 1);
    std::string line;
    const LineResult result = ReadLine(kFrameTag, &line);
    // Input ending cleanly before the next FRAME line is the normal end of the stream.
    if (result == LineResult::kEnd) return Status::kEnd;
    // "FRAME" must be followed by a space or end its line; "FRAMES" is refused.
    if (result == LineResult::kLine && line.size() > kFrameTag.size() &&
        line[kFrameTag.size()] != ' ') {
        *error = number + ": broken frame header " + Shown(line);
        return Status::kError;
    }
    if (result != LineResult::kLine) {
        *error = number + ": " + LineFault(result, line, "frame header");
        return Status::kError;
    }
    // Parameters keep their leading space, so Writer::WriteFrame reproduces the line verbatim.
    frame->parameters = line.substr(kFrameTag.size());
    if (format_.interlacing == Interlacing::kMixed) {
        if (!ParseFrameInterlacing(frame->parameters, format_.layout, &frame->interlaced, error)) {
            *error = number + ": " + *error;
            return Status::kError;
        }
    } else {
        // Top- or bottom-first streams mark every frame interlaced; progressive and unknown (I?)
        // streams mark none.
        frame->interlaced = format_.interlacing == Interlacing::kTopFirst ||
                            format_.interlacing == Interlacing::kBottomFirst;
    }

    // Grow the buffer with the data actually present, so a header that
    // promises a huge frame costs nothing until the bytes arrive.
    const size_t size = static_cast<size_t>(format_.FrameBytes());
    size_t got = 0;
    // For 1920x1080 4:2:0 at 8 bits, 3110400 bytes arrive as chunks of 1048576, 1048576 and
    // 1013248; a buffer reused from an earlier frame is only grown inside the loop.
    while (got < size) {
        const size_t chunk = std::min(kReadChunk, size - got);
        if (frame->data.size() < got + chunk) frame->data.resize(got + chunk);
        const size_t n = ReadSome(frame->data.data() + got, chunk);
        got += n;
        // A short read ends the frame: the source's error is reported if there is one, otherwise
        // the frame counts as truncated, with the bytes received so far.
        if (n < chunk) {
            const std::string fault = source_->Error();
            *error = number + (fault.empty() ? " is truncated" : ": " + fault) +
                     ": the input ends after " + std::to_string(got) + " of " +
                     std::to_string(size) + " bytes of picture data";
            return Status::kError;
        }
    }
    // Trims a buffer handed in larger than this frame, so on success data.size() equals the
    // frame's size.
    frame->data.resize(size);
    // Only complete frames count.
    ++framesRead_;
    return Status::kFrame;
}

bool Writer::WriteHeader(const StreamHeader& header) {
    const std::string text = FormatStreamHeader(header);
    // True only when every byte reached the stream's buffer; nothing is flushed here.
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool Writer::WriteFrame(const Frame& frame) {
    const std::string line = std::string(kFrameTag) + frame.parameters + "\n";
    // The picture data is not written if the frame line failed; true needs both writes complete.
    return std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
           std::fwrite(frame.data.data(), 1, frame.data.size(), file_) == frame.data.size();
}

bool Writer::Flush() {
    // Errors from buffered writes may surface only here.
    return std::fflush(file_) == 0;
}

}  // namespace skarvel::video
