// The ring of frames behind the stages: frames reach each stage and leave the
// last in order, a stage sees the frames around the current one it asked for
// (fewer at the stream's ends, the ones before as they came), a stream of one
// frame goes through, and a fault in a stage or in the input stops the
// stream, closes every stage (the writer's output with it) and is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/pipeline.h"
#include "tools/video/pipeline/stages/collect.h"
#include "tools/video/pipeline/stages/writer.h"

namespace skarvel::video {
namespace {

Frame Numbered(int n) {
    Frame frame;
    frame.data.assign(4, uint8_t(n));
    return frame;
}
int Number(const Frame* frame) {
    return frame == nullptr ? -1 : frame->data.at(0);
}

// What a stage saw: at each frame processed, the frames at hand around it
// (-1 for none) and how many frames had arrived.
struct Seen {
    int index;
    std::vector<int> around;  // from -before to after
    int arrived;
};

// Marks each frame it passes (a letter on its parameters and, when it looks
// around, its first byte moved by 100) and records what it saw.
class Probe : public Stage {
public:
    Probe(char mark, Reach reach, std::vector<std::string>* log)
        : mark_(mark), reach_(reach), log_(log) {}
    Reach Needs(int64_t index) const override { return index < startOnly_ ? reach_ : Reach(); }
    void Arrive(const Frame& frame, int64_t) override {
        log_->push_back(std::string("arrive ") + mark_ + std::to_string(Number(&frame)));
        ++arrived_;
    }
    bool Process(Window& window, std::string* error) override {
        if (window.Index() == failAt_) {
            *error = std::string("stage ") + mark_ + " failed";
            return false;
        }
        Seen seen{int(window.Index()), {}, arrived_};
        const Reach reach = Needs(window.Index());
        for (int offset = -reach.before; offset <= reach.after; ++offset) {
            seen.around.push_back(Number(window.At(offset)));
        }
        this->seen.push_back(seen);
        log_->push_back(std::string("process ") + mark_ +
                        std::to_string(Number(&window.Current())));
        window.Current().parameters += mark_;
        if (reach_.before + reach_.after > 0) window.Current().data[0] += 100;
        return true;
    }
    bool Close(std::string*) override {
        log_->push_back(std::string("close ") + mark_);
        return true;
    }

    std::vector<Seen> seen;
    int64_t failAt_ = -1;
    int64_t startOnly_ = INT64_MAX;  // the reach holds for the frames before this only

private:
    char mark_;
    Reach reach_;
    std::vector<std::string>* log_;
    int arrived_ = 0;
};

struct ProbeRun {
    std::vector<std::string> log;
    std::vector<Probe*> probes;
    std::vector<Frame> out;
    std::unique_ptr<Pipeline> pipeline;

    explicit ProbeRun(std::vector<Reach> reaches) {
        std::vector<std::unique_ptr<Stage>> stages;
        char mark = 'a';
        for (Reach reach : reaches) {
            auto probe = std::make_unique<Probe>(mark++, reach, &log);
            probes.push_back(probe.get());
            stages.push_back(std::move(probe));
        }
        stages.push_back(std::make_unique<CollectStage>(&out));
        pipeline = std::make_unique<Pipeline>(std::move(stages));
    }
    bool Stream(int frames) {
        for (int n = 0; n < frames; ++n) {
            Frame frame = Numbered(n);
            if (!pipeline->Add(&frame)) return false;
        }
        return pipeline->Finish();
    }
};

TEST(Pipeline, FramesGoThroughEveryStageInOrderDepthFirst) {
    ProbeRun run({{}, {}, {}});
    ASSERT_TRUE(run.Stream(3));
    ASSERT_EQ(run.out.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(run.out[n].parameters, "abc");
        EXPECT_EQ(Number(&run.out[n]), n);
    }
    // Each frame is through every stage before the first stage takes the next.
    const std::vector<std::string> expected = {
        "arrive a0", "process a0", "arrive b0", "process b0", "arrive c0", "process c0",
        "arrive a1", "process a1", "arrive b1", "process b1", "arrive c1", "process c1",
        "arrive a2", "process a2", "arrive b2", "process b2", "arrive c2", "process c2",
        "close a",   "close b",    "close c"};
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(run.pipeline->FramesOut(), 3);
}

// A frame object the caller reuses may still carry the finer chroma a stage
// gave it the last time round: none of it reaches the stages, nor its memory.
TEST(Pipeline, AFrameReusedCarriesNoFinerChromaIn) {
    ProbeRun run({Reach{}});
    for (int n = 0; n < 3; ++n) {
        Frame frame = Numbered(n);
        frame.fineChroma[0].assign(64, 7);
        frame.fineChroma[1].assign(64, 9);
        ASSERT_TRUE(run.pipeline->Add(&frame));
    }
    ASSERT_TRUE(run.pipeline->Finish());
    ASSERT_EQ(run.out.size(), 3u);
    for (const Frame& frame : run.out) {
        for (const std::vector<uint8_t>& fine : frame.fineChroma) {
            EXPECT_TRUE(fine.empty());
            EXPECT_EQ(fine.capacity(), 0u);
        }
    }
}

TEST(Pipeline, LookAroundAtTheStartAndEndOfAStream) {
    // Two before and one after, and a stage without reach behind it.
    ProbeRun run({{2, 1}, {}});
    ASSERT_TRUE(run.Stream(5));
    // Around each frame, as they came (not moved by 100), none beyond the ends;
    // each frame waits for the one after it, no longer.
    const std::vector<Seen> expected = {{0, {-1, -1, 0, 1}, 2},
                                        {1, {-1, 0, 1, 2}, 3},
                                        {2, {0, 1, 2, 3}, 4},
                                        {3, {1, 2, 3, 4}, 5},
                                        {4, {2, 3, 4, -1}, 5}};
    ASSERT_EQ(run.probes[0]->seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run.probes[0]->seen[i].index, expected[i].index);
        EXPECT_EQ(run.probes[0]->seen[i].around, expected[i].around) << i;
        EXPECT_EQ(run.probes[0]->seen[i].arrived, expected[i].arrived) << i;
    }
    // The stage after sees the frames as the first one left them, in order.
    ASSERT_EQ(run.out.size(), 5u);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(Number(&run.out[n]), n + 100);
        EXPECT_EQ(run.out[n].parameters, "ab");
    }
}

TEST(Pipeline, LookAheadAtTheStartOnlyAsTheLeadInAsks) {
    // Four frames ahead of the first, none later: the first waits for the
    // fifth, the rest follow at once; a shorter stream lets it go at its end.
    for (int frames : {8, 3}) {
        SCOPED_TRACE(frames);
        ProbeRun run({{0, 4}});
        run.probes[0]->startOnly_ = 1;
        ASSERT_TRUE(run.Stream(frames));
        ASSERT_EQ(run.probes[0]->seen.size(), size_t(frames));
        EXPECT_EQ(run.probes[0]->seen[0].arrived, std::min(frames, 5));
        EXPECT_EQ(run.probes[0]->seen[0].around, frames >= 5 ? std::vector<int>({0, 1, 2, 3, 4})
                                                             : std::vector<int>({0, 1, 2, -1, -1}));
        for (int i = 1; i < frames; ++i) {
            EXPECT_EQ(run.probes[0]->seen[i].arrived, std::max(i + 1, std::min(frames, 5))) << i;
        }
        ASSERT_EQ(run.out.size(), size_t(frames));
        for (int n = 0; n < frames; ++n) EXPECT_EQ(Number(&run.out[n]), n + 100);
    }
}

TEST(Pipeline, AOneFrameStreamGoesThrough) {
    ProbeRun run({{3, 3}, {}, {1, 1}});
    ASSERT_TRUE(run.Stream(1));
    ASSERT_EQ(run.out.size(), 1u);
    EXPECT_EQ(run.out[0].parameters, "abc");
    EXPECT_EQ(Number(&run.out[0]), 200);
    EXPECT_EQ(run.probes[0]->seen.at(0).around, std::vector<int>({-1, -1, -1, 0, -1, -1, -1}));
    EXPECT_EQ(run.probes[2]->seen.at(0).around, std::vector<int>({-1, 100, -1}));
}

TEST(Pipeline, AnEmptyStreamClosesEveryStage) {
    ProbeRun run({{1, 1}, {}});
    ASSERT_TRUE(run.Stream(0));
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.log, std::vector<std::string>({"close a", "close b"}));
}

TEST(Pipeline, AFaultInAStageStopsTheStreamAndClosesEveryStage) {
    // Stage b refuses frame 3, while stage a still holds frame 4 for its look ahead.
    ProbeRun run({{0, 1}, {}, {}});
    run.probes[1]->failAt_ = 3;
    EXPECT_FALSE(run.Stream(8));
    EXPECT_EQ(run.pipeline->Error(), "stage b failed");
    ASSERT_EQ(run.out.size(), 3u);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(Number(&run.out[n]), n + 100);
    // Nothing is taken or processed after the fault; every stage is closed once.
    EXPECT_EQ(run.log.back(), "close c");
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "arrive a5"), 0);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "process c3"), 0);
    for (const char* closed : {"close a", "close b", "close c"}) {
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), closed), 1) << closed;
    }
    Frame late = Numbered(9);
    EXPECT_FALSE(run.pipeline->Add(&late));
    EXPECT_FALSE(run.pipeline->Finish());
}

// The writer at the end of a stream from bytes: whole frames before a fault
// in the input or in a stage are written and the output is closed.
struct WrittenRun {
    std::string input, output, error, inputError;
    bool ok;
};

WrittenRun WriteThrough(const std::string& input, int64_t failAt) {
    WrittenRun result{input, {}, {}, {}, false};
    MemorySource source(input.data(), input.size());
    Reader reader(&source);
    StreamHeader header;
    std::string error;
    EXPECT_TRUE(reader.ReadHeader(&header, &error)) << error;
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* file = open_memstream(&buffer, &length);
    {
        std::vector<std::string> log;
        auto probe = std::make_unique<Probe>('a', Reach{1, 1}, &log);
        probe->failAt_ = failAt;
        auto writer = std::make_unique<WriterStage>(file, "memory");
        EXPECT_TRUE(writer->WriteHeader(header, &error));
        std::vector<std::unique_ptr<Stage>> stages;
        stages.push_back(std::move(probe));
        stages.push_back(std::move(writer));
        Pipeline pipeline(std::move(stages));
        result.ok = pipeline.Run(&reader);
        result.error = pipeline.Error();
        result.inputError = pipeline.InputError();
    }
    // The writer closed the stream: its bytes are all in the buffer.
    result.output.assign(buffer, length);
    std::free(buffer);
    return result;
}

TEST(Pipeline, TheWriterClosesTheOutputAfterAFaultInTheInputOrAStage) {
    const std::string header = "YUV4MPEG2 W2 H2 F25:1 C444\n";
    std::string frames;
    for (int n = 0; n < 4; ++n) frames += "FRAME\n" + std::string(12, char('0' + n));
    const std::string whole = header + frames;
    auto written = [&](int count) {
        std::string text = header;
        // Marked by the probe: a letter after FRAME, the first byte moved by 100.
        for (int n = 0; n < count; ++n) {
            text +=
                "FRAMEa\n" + std::string(1, char('0' + n + 100)) + std::string(11, char('0' + n));
        }
        return text;
    };

    const WrittenRun clean = WriteThrough(whole, -1);
    EXPECT_TRUE(clean.ok);
    EXPECT_EQ(clean.output, written(4));

    const WrittenRun truncated = WriteThrough(whole.substr(0, whole.size() - 5), -1);
    EXPECT_FALSE(truncated.ok);
    EXPECT_NE(truncated.inputError.find("truncated"), std::string::npos) << truncated.inputError;
    EXPECT_TRUE(truncated.error.empty());
    EXPECT_EQ(truncated.output, written(3));

    const WrittenRun refused = WriteThrough(whole, 2);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "stage a failed");
    EXPECT_EQ(refused.output, written(2));
}

}  // namespace
}  // namespace skarvel::video
