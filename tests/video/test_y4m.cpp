// The Y4M reader and writer: header fields, colour spaces, frame layout,
// faults named, and a byte-exact round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/video/io/y4m.h"

namespace skarvel::video {
namespace {

// Tests the Y4M header parser, the byte-stream Reader and the Writer. Table-driven cases give
// header lines to ParseStreamHeader, check the format derived from them (sizes, plane count,
// chroma size, bytes per frame) and check that FormatStreamHeader writes the same line back. Fault
// tables only require that the error text contains a given phrase. Reader tests build whole
// streams in memory with Stream and OpenStream, read frames until kEnd or kError, and check frame
// bytes, per-frame interlacing and the byte and frame counters. One test writes through Writer to
// a temporary file and compares the bytes, and the last test checks that two-byte samples are
// little-endian.
struct GoodHeader {
    const char* line;
    int width, height;
    ChromaLayout layout;
    int bits;
    int planes;
    int chromaWidth, chromaHeight;
    // Worked sizes for the rows below. Odd sizes round chroma up: 65x49 4:2:0 gives chroma 33x25,
    // so 3185 + 2*825 = 4835 bytes. 4:2:2 halves only the width: 9x8 gives chroma 5x8, so 72 + 80
    // = 152. Depths above 8 bits take two bytes a sample: 8x8 4:2:0 is 96 bytes at 8 bits and 192
    // at 9 or 10 bits. C444alpha adds a fourth full plane: 4 * 64 = 256.
    uint64_t frameBytes;
};

// Every row must also format back to its exact text, so fields the parser does not use, such as X
// extensions and Z-unknown-field, are kept in their original order.
TEST(Y4mHeader, ColourSpacesAndSizes) {
    const GoodHeader cases[] = {
        {"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 64, 48, ChromaLayout::k420, 8,
         3, 32, 24, 64 * 48 * 3 / 2},
        {"YUV4MPEG2 W65 H49", 65, 49, ChromaLayout::k420, 8, 3, 33, 25, 65 * 49 + 2 * 33 * 25},
        {"YUV4MPEG2 W8 H8 C420paldv", 8, 8, ChromaLayout::k420, 8, 3, 4, 4, 96},
        {"YUV4MPEG2 W8 H8 C420mpeg2", 8, 8, ChromaLayout::k420, 8, 3, 4, 4, 96},
        {"YUV4MPEG2 W8 H8 C420", 8, 8, ChromaLayout::k420, 8, 3, 4, 4, 96},
        {"YUV4MPEG2 W9 H8 C422", 9, 8, ChromaLayout::k422, 8, 3, 5, 8, 72 + 2 * 40},
        {"YUV4MPEG2 W8 H8 C444", 8, 8, ChromaLayout::k444, 8, 3, 8, 8, 192},
        {"YUV4MPEG2 W8 H8 C444alpha", 8, 8, ChromaLayout::k444, 8, 4, 8, 8, 256},
        {"YUV4MPEG2 W8 H8 C420p9", 8, 8, ChromaLayout::k420, 9, 3, 4, 4, 192},
        {"YUV4MPEG2 W8 H8 C420p10 XYSCSS=420P10", 8, 8, ChromaLayout::k420, 10, 3, 4, 4, 192},
        {"YUV4MPEG2 W8 H8 C422p12", 8, 8, ChromaLayout::k422, 12, 3, 4, 8, 256},
        {"YUV4MPEG2 W8 H8 C444p14", 8, 8, ChromaLayout::k444, 14, 3, 8, 8, 384},
        {"YUV4MPEG2 W8 H8 C444p16 XCOLORRANGE=LIMITED", 8, 8, ChromaLayout::k444, 16, 3, 8, 8, 384},
        {"YUV4MPEG2 W8 H8 Z-unknown-field C444", 8, 8, ChromaLayout::k444, 8, 3, 8, 8, 192},
    };
    for (const GoodHeader& c : cases) {
        SCOPED_TRACE(c.line);
        StreamHeader h;
        std::string error;
        // ASSERT ends the whole test at the first refused line, so the field checks never run on a
        // header that did not parse.
        ASSERT_TRUE(ParseStreamHeader(c.line, &h, &error)) << error;
        EXPECT_EQ(h.format.width, c.width);
        EXPECT_EQ(h.format.height, c.height);
        EXPECT_EQ(h.format.layout, c.layout);
        EXPECT_EQ(h.format.bits, c.bits);
        EXPECT_EQ(h.format.PlaneCount(), c.planes);
        EXPECT_EQ(h.format.ChromaWidth(), c.chromaWidth);
        EXPECT_EQ(h.format.ChromaHeight(), c.chromaHeight);
        EXPECT_EQ(h.format.FrameBytes(), c.frameBytes);
        // Passed on as written.
        EXPECT_EQ(FormatStreamHeader(h), std::string(c.line) + "\n");
    }
}

// Each row gives only a phrase that the message must contain, so the wording around it can change
// without breaking the test.
TEST(Y4mHeader, FaultsAreNamed) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG W64 H48", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2W64 H48", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 H48", "no width"},
        {"YUV4MPEG2 W64", "no height"},
        {"YUV4MPEG2 W0 H48", "\"W0\" is not a width"},
        {"YUV4MPEG2 W-5 H48", "is not a width"},
        {"YUV4MPEG2 W64x H48", "is not a width"},
        {"YUV4MPEG2 W99999999 H48", "is not a width"},
        {"YUV4MPEG2 W64 H", "is not a height"},
        {"YUV4MPEG2 W64 H48 W32", "appears twice"},
        {"YUV4MPEG2 W64 H48 F25", "is not a frame rate"},
        {"YUV4MPEG2 W64 H48 F25:", "is not a frame rate"},
        {"YUV4MPEG2 W64 H48 Ax", "is not a pixel aspect"},
        {"YUV4MPEG2 W64 H48 Iq", "is not an interlacing mode"},
        {"YUV4MPEG2 W64 H48 Cmono", "monochrome"},
        {"YUV4MPEG2 W64 H48 Cmono16", "monochrome"},
        {"YUV4MPEG2 W64 H48 C411", "4:1:1"},
        {"YUV4MPEG2 W64 H48 C420p11", "unknown colour space C420p11"},
        {"YUV4MPEG2 W64 H48 C420p", "unknown colour space"},
        {"YUV4MPEG2 W64 H48 Cyuv", "unknown colour space Cyuv"},
        {"YUV4MPEG2 W64 H48 C444 C420", "appears twice"},
        {"YUV4MPEG2 W64 H48 c420", "does not start with a field letter"},
        {"YUV4MPEG2 W64 H48 Itt", "is not an interlacing mode"},
        {"YUV4MPEG2 W64 H48 I", "is not an interlacing mode"},
        {"YUV4MPEG2 W64 H48 Ip It", "\"It\" appears twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StreamHeader h;
        std::string error;
        EXPECT_FALSE(ParseStreamHeader(c.line, &h, &error));
        // The phrase is searched for anywhere in the message, for example "is not a width" in a
        // message that also quotes the bad field.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(Y4mHeader, Interlacing) {
    const struct {
        const char* field;
        Interlacing interlacing;
    } cases[] = {
        {"", Interlacing::kProgressive}, {" Ip", Interlacing::kProgressive},
        {" It", Interlacing::kTopFirst}, {" Ib", Interlacing::kBottomFirst},
        {" Im", Interlacing::kMixed},    {" I?", Interlacing::kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        StreamHeader h;
        std::string error;
        ASSERT_TRUE(ParseStreamHeader(std::string("YUV4MPEG2 W8 H8") + c.field, &h, &error))
            << error;
        EXPECT_EQ(h.format.interlacing, c.interlacing);
    }
}

// A stream of 2x2 4:4:4 frames whose bytes count up from a start value.
std::string Stream(const std::string& header, int frames, const std::string& parameters = "") {
    // Each frame is 12 bytes: a 2x2 4:4:4 frame has three planes of 4 bytes. Byte i of frame f
    // holds f*16 + i, so frame 1 starts at 16 and no two frames carry the same bytes.
    std::string s = header + "\n";
    for (int f = 0; f < frames; ++f) {
        s += "FRAME" + parameters + "\n";
        for (int i = 0; i < 12; ++i) s += static_cast<char>(f * 16 + i);
    }
    return s;
}

// A reader over a copy of the bytes, its stream header read.
struct OpenStream {
    // Members are initialised in the order they are declared, so bytes already holds the moved
    // input when source takes its pointer, and source exists before reader takes its address.
    // Reordering the fields would leave source pointing into an empty string.
    explicit OpenStream(std::string input)
        : bytes(std::move(input)), source(bytes.data(), bytes.size()), reader(&source) {
        // The header is read at once. Each test checks opened before it reads frames, and error
        // holds the reason when opened is false.
        opened = reader.ReadHeader(&header, &error);
    }
    const std::string bytes;
    MemorySource source;
    Reader reader;
    StreamHeader header;
    std::string error;
    bool opened = false;
};

TEST(Y4mReader, ReadsFramesAndEndsCleanly) {
    const std::string input = Stream("YUV4MPEG2 W2 H2 C444", 3, " Ixyz XA=1");
    MemorySource source(input.data(), input.size());
    Reader reader(&source);
    StreamHeader header;
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&header, &error)) << error;
    Frame frame;
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(reader.ReadFrame(&frame, &error), Reader::Status::kFrame) << error;
        EXPECT_EQ(frame.parameters, " Ixyz XA=1");
        ASSERT_EQ(frame.data.size(), 12u);
        // Plane 2 begins after two 4-byte planes, so its first byte is byte 8 of the frame: 8 for
        // frame 0, 24 for frame 1, 40 for frame 2.
        EXPECT_EQ(frame.Plane(header.format, 2)[0], f * 16 + 8);
    }
    EXPECT_EQ(reader.ReadFrame(&frame, &error), Reader::Status::kEnd);
    EXPECT_EQ(reader.FramesRead(), 3);
    // BytesRead counts the header line and each FRAME line as well as the pixel bytes, so it must
    // equal the size of the whole input.
    EXPECT_EQ(reader.BytesRead(), input.size());
}

// The header carries F, I, A and X fields and every frame carries X1, so the output can match the
// input byte for byte only if all of these are written back.
TEST(Y4mReader, WriterGivesBackTheSameBytes) {
    const std::string input =
        Stream("YUV4MPEG2 W2 H2 F30000:1001 It A0:0 C444 XYSCSS=444", 2, " X1");
    MemorySource source(input.data(), input.size());
    Reader reader(&source);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Writer writer(file);
    StreamHeader header;
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&header, &error)) << error;
    ASSERT_TRUE(writer.WriteHeader(header));
    Frame frame;
    while (reader.ReadFrame(&frame, &error) == Reader::Status::kFrame) {
        ASSERT_TRUE(writer.WriteFrame(frame));
    }
    ASSERT_TRUE(writer.Flush());
    std::rewind(file);
    // The buffer has 16 spare bytes, so output longer than the input shows up as a mismatch
    // instead of being cut to the same length.
    std::string output(input.size() + 16, '\0');
    output.resize(std::fread(output.data(), 1, output.size(), file));
    std::fclose(file);
    EXPECT_EQ(output, input);
}

// Frame 1 reads cleanly in every case. The fault sits in the second frame, so each message must
// name "frame 2", counting from 1.
TEST(Y4mReader, FaultsAfterTheHeaderNameTheFrame) {
    const std::string good = Stream("YUV4MPEG2 W2 H2 C444", 1);
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {good + "FRAME\n" + std::string(5, 'x'),
         "frame 2 is truncated: the input ends after 5 of 12"},
        {good + "FRAME\n", "frame 2 is truncated: the input ends after 0 of 12"},
        {good + "FRA", "frame 2: the input ends inside frame header \"FRA\""},
        {good + "FRAMEX\n", "frame 2: broken frame header \"FRAMEX\""},
        {good + "FRAM\n", "frame 2: broken frame header"},
        {good + std::string("\x00\x01garbage", 9),
         "frame 2: broken frame header: it starts with \"\\x00\""},
        {good + "FRAME" + std::string(5000, ' '), "no line end within 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        OpenStream s(c.input);
        ASSERT_TRUE(s.opened) << s.error;
        Frame frame;
        // This first call must succeed. The kError checked next then belongs to the damaged second
        // frame.
        ASSERT_EQ(s.reader.ReadFrame(&frame, &s.error), Reader::Status::kFrame) << s.error;
        EXPECT_EQ(s.reader.ReadFrame(&frame, &s.error), Reader::Status::kError);
        EXPECT_NE(s.error.find(c.message), std::string::npos) << s.error;
    }
}

// Whether a frame is filtered field by field: the stream header decides, in a
// mixed stream the frame's own Ixyz (by its y: fields sampled apart in time).
TEST(Y4mReader, FramesAreInterlacedAsTheStreamOrFrameSays) {
    const struct {
        const char* header;
        const char* parameters;
        bool interlaced;
    } cases[] = {
        {"YUV4MPEG2 W2 H2 C444", "", false},
        {"YUV4MPEG2 W2 H2 C444 Ip", " Itii", false},  // only a mixed stream's frames say
        {"YUV4MPEG2 W2 H2 C444 I?", "", false},
        {"YUV4MPEG2 W2 H2 C444 It", "", true},
        {"YUV4MPEG2 W2 H2 C444 Ib", " I1pp", true},
        {"YUV4MPEG2 W2 H2 C444 Im", " Itii", true},
        {"YUV4MPEG2 W2 H2 C444 Im", " XA=1 IBip X2", true},
        {"YUV4MPEG2 W2 H2 C444 Im", " Iti?", true},
        {"YUV4MPEG2 W2 H2 C444 Im", " ITpi", false},
        {"YUV4MPEG2 W2 H2 C444 Im", " I1pp", false},
        {"YUV4MPEG2 W2 H2 C444 Im", " I3p?", false},
        {"YUV4MPEG2 W4 H2 C420 Im", " Ibii", true},  // 12 bytes a frame too
        {"YUV4MPEG2 W4 H2 C420 Im", " I2pp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " FRAME" + c.parameters);
        OpenStream s(Stream(c.header, 2, c.parameters));
        ASSERT_TRUE(s.opened) << s.error;
        Frame frame;
        // The flag starts as the opposite of the expected value, so a reader that never set it
        // would fail the check.
        frame.interlaced = !c.interlaced;
        // Both frames carry the same flags, so the result must hold for every frame read, not only
        // the first.
        for (int f = 0; f < 2; ++f) {
            ASSERT_EQ(s.reader.ReadFrame(&frame, &s.error), Reader::Status::kFrame) << s.error;
            EXPECT_EQ(frame.interlaced, c.interlaced);
            EXPECT_EQ(frame.parameters, c.parameters);
        }
    }
}

// The strings are built with an explicit length of 5, so the NUL byte stays inside them instead of
// ending the text early.
TEST(Y4mReader, FieldFlagsWithANulByteAreBroken) {
    bool interlaced = false;
    std::string error;
    for (const std::string& flags :
         {std::string(" I\0pp", 5), std::string(" It\0p", 5), std::string(" Itp\0", 5)}) {
        // ParseFrameInterlacing is called directly with the frame's parameter text and its chroma
        // layout, so no stream is needed here.
        EXPECT_FALSE(ParseFrameInterlacing(flags, ChromaLayout::k444, &interlaced, &error));
        EXPECT_NE(error.find("is not an interlacing"), std::string::npos) << error;
    }
}

TEST(Y4mReader, BrokenFieldFlagsOfAMixedStreamAreNamed) {
    const struct {
        const char* format;  // frames of 12 bytes
        const char* parameters;
        const char* message;
    } cases[] = {
        {"W2 H2 C444", "",
         "frame 2: the stream is marked Im (mixed interlacing), but the frame header "
         "has no I field"},
        {"W2 H2 C444", " XI=1", "has no I field"},
        {"W2 H2 C444", " I",
         "frame 2: broken frame header: field \"I\" is not an interlacing of the "
         "form Ixyz"},
        {"W2 H2 C444", " It", "field \"It\" is not an interlacing"},
        {"W2 H2 C444", " Itiip", "field \"Itiip\" is not an interlacing"},
        {"W2 H2 C444", " Ixii", "is not an interlacing"},
        {"W2 H2 C444", " I4pp", "is not an interlacing"},
        {"W2 H2 C444", " Itxp", "is not an interlacing"},
        {"W2 H2 C444", " Itpx", "is not an interlacing"},
        {"W2 H2 C444", " I1pp Itii", "field \"Itii\" appears twice"},
        {"W4 H2 C420", " Iti?",
         "field \"Iti?\" leaves the chroma sampling unknown, which 4:2:0 does "
         "not allow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        // Im comes before W and H, so the order of header fields is left free.
        const std::string header = std::string("YUV4MPEG2 Im ") + c.format;
        // A good first frame, the flags under test on the second.
        OpenStream s(Stream(header, 1, " Itii") + "FRAME" + c.parameters + "\n" +
                     std::string(12, 'x'));
        ASSERT_TRUE(s.opened) << s.error;
        Frame frame;
        ASSERT_EQ(s.reader.ReadFrame(&frame, &s.error), Reader::Status::kFrame) << s.error;
        EXPECT_EQ(s.reader.ReadFrame(&frame, &s.error), Reader::Status::kError);
        EXPECT_NE(s.error.find(c.message), std::string::npos) << s.error;
    }
}

// These faults come from the bytes themselves, not from the header fields: empty input, input with
// no line end, a line that is too long, and a frame size that is too large.
TEST(Y4mReader, HeaderFaultsOnTheByteStream) {
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {"", "the input is empty"},
        {"YUV4MPEG2 W2 H2", "the input ends inside stream header"},
        {"RIFF\x10\x00\x00\x00WAVE", "not a YUV4MPEG2 stream: it starts with \"R\""},
        {"YUV4MPEG2 W2 H2 C444" + std::string(5000, 'X') + "\n", "no line end within 4096"},
        {"YUV4MPEG2 W60000 H30000 C444\n", "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        MemorySource source(c.input.data(), c.input.size());
        Reader reader(&source);
        StreamHeader header;
        std::string error;
        EXPECT_FALSE(reader.ReadHeader(&header, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The header is accepted even though the frame it announces is huge. The read must then fail as
// truncated once the three bytes "abc" run out.
TEST(Y4mReader, AHugeFrameCostsOnlyTheBytesThatArrive) {
    // 30000x30000 4:2:0 announces 1.35 GB per frame; only a few bytes follow.
    const std::string input = "YUV4MPEG2 W30000 H30000\nFRAME\nabc";
    MemorySource source(input.data(), input.size());
    Reader reader(&source);
    StreamHeader header;
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&header, &error)) << error;
    Frame frame;
    EXPECT_EQ(reader.ReadFrame(&frame, &error), Reader::Status::kError);
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    // The capacity may be at most 2 MiB, so the reader must grow its buffer as bytes arrive
    // instead of reserving the full announced frame size up front.
    EXPECT_LE(frame.data.capacity(), size_t(1) << 21);
}

// The index counts samples, not bytes. Index 1 with 2-byte samples reads bytes 2 and 3 (0xFF, then
// 0x03), which gives 0x03FF. Index 2 with 1-byte samples reads byte 2 alone.
TEST(Y4mSamples, WordsAreLittleEndian) {
    uint8_t bytes[4] = {0x34, 0x12, 0xFF, 0x03};
    EXPECT_EQ(LoadSample(bytes, 0, 2), 0x1234u);
    EXPECT_EQ(LoadSample(bytes, 1, 2), 0x03FFu);
    EXPECT_EQ(LoadSample(bytes, 2, 1), 0xFFu);
    // The store at sample 1 writes bytes 2 and 3, low byte first.
    StoreSample(bytes, 1, 2, 0xBEEF);
    EXPECT_EQ(bytes[2], 0xEF);
    EXPECT_EQ(bytes[3], 0xBE);
}

}  // namespace
}  // namespace skarvel::video
