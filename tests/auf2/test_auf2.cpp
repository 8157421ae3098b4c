// The .auf2 module as AviUtl2 loads it (the native build's .so, or the
// Windows build's .auf2 under Wine): its table and items against the .auf's
// registration, its pictures against the .auf modules' frames on the same
// converted samples, the unchanged-pixel rule, bad calls, overlapping calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/auf2/colour.h"
#include "host/parameters.h"
#include "tools/standin/auf2_host.h"
#include "tools/standin/plugin_host.h"

namespace skarvel {
namespace {

using auf2::PixelRgba;
using standin::Auf2Host;
using standin::PluginHost;

// Items come in a fixed order: all tracks, then all checks, then the two selects. That puts the
// channel select at the first index past the checks and the matrix select right after it, which
// matches the count of trackCount + checkCount + 2 asserted below.
constexpr int kChannelItem = kTrackCount + kCheckCount;
constexpr int kMatrixItem = kChannelItem + 1;

// Thread count 0 leaves the host's own setting; any other count is set before Start. Failures are
// only EXPECTs, so a non-null host can still have failed to start, and callers check the pointer
// with ASSERT_TRUE before use.
std::unique_ptr<Auf2Host> LoadAuf2(int threads = 0) {
    std::string error;
    std::unique_ptr<Auf2Host> host = Auf2Host::Load(SKARVEL_AUF2_MODULE, &error);
    EXPECT_NE(host, nullptr) << error;
    if (host == nullptr) return host;
    if (threads > 0) {
        EXPECT_TRUE(host->SetThreads(threads));
    }
    EXPECT_TRUE(host->Start(&error)) << error;
    return host;
}

// Unlike LoadAuf2 this does not call Start. Callers first write the tracks and checks, then start
// the host themselves, as ThroughAufModules does.
std::unique_ptr<PluginHost> LoadAuf(const char* path, int threads = 0) {
    std::string error;
    std::unique_ptr<PluginHost> host = PluginHost::Load(path, &error);
    EXPECT_NE(host, nullptr) << error;
    if (host != nullptr && threads > 0) {
        EXPECT_TRUE(host->SetThreads(threads));
    }
    return host;
}

// Colour noise over smooth gradients and a few hard edges; alpha varies too.
std::vector<PixelRgba> NoisyPicture(int width, int height, uint32_t seed) {
    // The fixed seed makes each picture the same on every run, so the .auf2 host and the .auf
    // modules are given identical input.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 9.0);
    std::vector<PixelRgba> picture(static_cast<size_t>(width) * height);
    // Out-of-range values saturate and in-range ones are truncated by the cast; for example 254.7
    // becomes 254 and -3.2 becomes 0.
    auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blocks 37 wide and 23 high, one in three along the diagonals. For example, x 0..36
            // with y 0..22 gives (0 + 0) % 3 == 0, a patch, while x = 37, y = 0 gives 1, not a
            // patch. The patches shift red up and blue down, giving hard chroma edges.
            const bool patch = (x / 37 + y / 23) % 3 == 0;
            PixelRgba& p = picture[static_cast<size_t>(y) * width + x];
            p.r = clamp(60 + 150.0 * x / width + noise(random) + (patch ? 60 : 0));
            p.g = clamp(90 + 80.0 * y / height + noise(random));
            p.b = clamp(200 - 120.0 * x / width + noise(random) - (patch ? 50 : 0));
            // Alpha is an independent random byte, so later checks can tell whether alpha passes
            // through untouched.
            p.a = static_cast<uint8_t>(random() & 0xFF);
        }
    }
    return picture;
}

// ---- table and items --------------------------------------------------------

// The .auf's label without the channel its build carries ("Cr-NR0L" is
// "NR0L" in the one module of both channels).
std::string WithoutChannel(const std::string& label) {
    // rfind(prefix, 0) == 0 is a starts-with test. substr(3) drops three characters, which is the
    // channel plus its dash only for a two-letter channel, as in "Cr-NR0L" becoming "NR0L".
    return label.rfind(SKARVEL_CR_CHANNEL "-", 0) == 0 ? label.substr(3) : label;
}

// Compares the .auf2 table with the Cr build's registration. Track names are compared with the
// channel removed, while check names are compared as they stand. The two selects past the checks
// are covered by the next test.
TEST(Auf2Table, NamesFlagsAndTheAufsSettingsInItsOrder) {
    std::unique_ptr<Auf2Host> host = LoadAuf2();
    std::unique_ptr<PluginHost> auf = LoadAuf(SKARVEL_CR_MODULE);
    ASSERT_TRUE(host && auf);
    const auf2::FilterPluginTable& t = host->Table();
    EXPECT_EQ(standin::Utf16ToUtf8(t.name), "Skarvel");
    EXPECT_EQ(t.flag, auf2::kFlagVideo | auf2::kFlagMediaObject | auf2::kFlagFilterObject);
    EXPECT_EQ(t.procAudio, nullptr);
    EXPECT_EQ(t.create, nullptr);
    EXPECT_EQ(t.destroy, nullptr);

    const FilterRegistration& r = auf->Registration();
    const std::vector<standin::Auf2Item>& items = host->Items();
    // Asserted rather than expected, because the loops below index items by registration counts
    // and would read past the end otherwise.
    ASSERT_EQ(items.size(), static_cast<size_t>(r.trackCount + r.checkCount + 2));
    for (int i = 0; i < r.trackCount; ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        ASSERT_EQ(items[i].type, "track");
        EXPECT_EQ(items[i].name, WithoutChannel(standin::ShiftJisToUtf8(r.trackLabels[i])));
        // The cast is safe to read only because the ASSERT above has already confirmed the item's
        // type string.
        const auto* track = static_cast<const auf2::TrackItem*>(items[i].record);
        EXPECT_EQ(track->value, r.trackDefaults[i]);
        EXPECT_EQ(track->minimum, r.trackMinima[i]);
        EXPECT_EQ(track->maximum, r.trackMaxima[i]);
        EXPECT_EQ(track->step, 1.0);
    }
    for (int i = 0; i < r.checkCount; ++i) {
        SCOPED_TRACE("check " + std::to_string(i));
        const standin::Auf2Item& item = items[r.trackCount + i];
        ASSERT_EQ(item.type, "check");
        EXPECT_EQ(item.name, standin::ShiftJisToUtf8(r.checkLabels[i]));
        // Any nonzero registration default must show as a checked box.
        EXPECT_EQ(static_cast<const auf2::CheckItem*>(item.record)->value, r.checkDefaults[i] != 0);
    }
}

TEST(Auf2Table, SelectsListTheirEntriesInOrder) {
    std::unique_ptr<Auf2Host> host = LoadAuf2();
    ASSERT_TRUE(host);
    struct Case {
        int item;
        const char* name;
        std::vector<std::pair<int, std::string>> entries;
    } cases[] = {
        {kChannelItem, "channel", {{0, "Cb and Cr"}, {1, "Cb only"}, {2, "Cr only"}}},
        {kMatrixItem, "matrix", {{0, "BT.709"}, {1, "BT.601"}}},
    };
    // Each select must start at entry 0 and list its values and names in order.
    for (const Case& c : cases) {
        const standin::Auf2Item& item = host->Items()[c.item];
        ASSERT_EQ(item.type, "select");
        EXPECT_EQ(item.name, c.name);
        const auto* select = static_cast<const auf2::SelectItem*>(item.record);
        EXPECT_EQ(select->value, 0);
        std::vector<std::pair<int, std::string>> entries;
        // The walk stops at the first entry with a null name, so the list must end with such an
        // entry.
        for (const auf2::SelectEntry* e = select->list; e->name != nullptr; ++e)
            entries.emplace_back(e->value, standin::Utf16ToUtf8(e->name));
        EXPECT_EQ(entries, c.entries);
    }
}

// ---- pictures against the engine ---------------------------------------------

struct Settings {
    // The defaults are mode 2, both channels, matrix entry 0 (BT.709 in the select list), no
    // display, and vertical 100.
    int mode = 2;
    int channel = 0;  // both, Cb, Cr
    int matrix = 0;
    int display = 0;
    bool halve = false, average = false;
    int vertical = 100;
};

// Every setting is written on each call, so nothing carries over from the case before. An ASSERT
// inside the lambda ends only the lambda, so later items are still set after a failure. Checks are
// addressed as kTrackCount plus the check's index.
void Apply(Auf2Host& host, const Settings& s) {
    std::string error;
    auto set = [&](int item, double value) {
        ASSERT_TRUE(host.SetItem(item, value, &error)) << error;
    };
    set(kTrackMode, s.mode);
    set(kTrackDisplay, s.display);
    set(kTrackVertical, s.vertical);
    set(kTrackCount + kCheckHalve, s.halve);
    set(kTrackCount + kCheckAveragePairs, s.average);
    set(kChannelItem, s.channel);
    set(kMatrixItem, s.matrix);
}

// What the .auf modules make of the picture's samples, put back: the Cb
// build then the Cr build on the same samples, as the channel asks.
std::vector<PixelRgba> ThroughAufModules(const std::vector<PixelRgba>& picture, int width,
                                         int height, const Settings& s, int threads,
                                         std::vector<YcPixel>* samplesAfter = nullptr) {
    // Samples are converted once with the chosen matrix. The Cb build then the Cr build run in
    // place on that same buffer, so the Cr build sees the Cb build's output. Channel 1 skips the
    // Cr build (channel != 1 is false) and channel 2 skips the Cb build.
    const auf2::ColourMatrix& m = auf2::MatrixOf(s.matrix);
    std::vector<YcPixel> samples(picture.size());
    auf2::RgbaToSamples(m, picture.data(), samples.data(), picture.size());
    const std::pair<const char*, bool> builds[] = {{SKARVEL_CB_MODULE, s.channel != 2},
                                                   {SKARVEL_CR_MODULE, s.channel != 1}};
    for (const auto& [path, wanted] : builds) {
        if (!wanted) continue;
        // A fresh .auf host for each build, with the same thread count as the .auf2 host it is
        // compared with. The stride passed to Process equals the width.
        std::unique_ptr<PluginHost> auf = LoadAuf(path, threads);
        std::string error;
        auf->Tracks()[kTrackMode] = s.mode;
        auf->Tracks()[kTrackDisplay] = s.display;
        auf->Tracks()[kTrackVertical] = s.vertical;
        auf->Checks()[kCheckHalve] = s.halve;
        auf->Checks()[kCheckAveragePairs] = s.average;
        // Started only after every track and check has been written.
        EXPECT_TRUE(auf->Start(&error)) << error;
        auf->Process(samples.data(), width, height, width);
    }
    std::vector<PixelRgba> out = picture;
    // The change is put back onto a copy of the input picture, not onto a blank buffer.
    auf2::PutBackChange(m, samples.data(), out.data(), out.size());
    if (samplesAfter != nullptr) *samplesAfter = samples;
    return out;
}

// Counts pixels whose four bytes differ in any way. b must hold at least a.size() pixels.
size_t Differing(const std::vector<PixelRgba>& a, const std::vector<PixelRgba>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof a[i]) != 0;
    return n;
}

// 203 by 117 are both odd. The cases are the 12 mode and channel pairs plus 5 single variations,
// 17 in all, each run at 1 and at 2 threads on one host per thread count.
TEST(Auf2Frames, EqualTheAufModulesOnTheSameSamples) {
    const int width = 203, height = 117;
    const std::vector<PixelRgba> picture = NoisyPicture(width, height, 7);
    std::vector<Settings> cases;
    for (int mode = 0; mode <= 3; ++mode)
        for (int channel = 0; channel <= 2; ++channel) {
            Settings s;
            s.mode = mode;
            s.channel = channel;
            cases.push_back(s);
        }
    Settings bt601;
    bt601.matrix = 1;
    Settings halved;
    halved.halve = halved.average = true;
    Settings noVertical;
    noVertical.vertical = 0;
    Settings display;  // rows' coefficients of the Cb channel
    display.display = 2;
    display.channel = 1;
    Settings displayBoth = display;  // the first channel's, Cb, alone
    displayBoth.display = 4;
    displayBoth.channel = 0;
    cases.insert(cases.end(), {bt601, halved, noVertical, display, displayBoth});
    for (int threads : {1, 2}) {
        std::unique_ptr<Auf2Host> host = LoadAuf2(threads);
        ASSERT_TRUE(host);
        for (const Settings& s : cases) {
            SCOPED_TRACE("threads " + std::to_string(threads) + " mode " + std::to_string(s.mode) +
                         " channel " + std::to_string(s.channel) + " matrix " +
                         std::to_string(s.matrix) + " display " + std::to_string(s.display) +
                         " halve " + std::to_string(s.halve) + " vertical " +
                         std::to_string(s.vertical));
            Apply(*host, s);
            std::vector<PixelRgba> out = picture;
            ASSERT_TRUE(host->Process(out.data(), width, height));
            Settings engine = s;
            // Display with both channels is compared with the Cb build alone, following the
            // displayBoth note above.
            if (s.display != 0 && s.channel == 0) engine.channel = 1;
            const std::vector<PixelRgba> expected =
                ThroughAufModules(picture, width, height, engine, threads);
            EXPECT_EQ(Differing(out, expected), 0u);
            // At 203 × 117 = 23751 pixels, more than 2375 must change, so the two sides cannot
            // agree merely by both doing nothing.
            EXPECT_GT(Differing(out, picture), out.size() / 10) << "the filter changed little";
        }
    }
}

// Grey pixels have r = g = b with v = (7x + 3y) % 251, and alpha is x cut to a byte, so x = 256
// gives 0 and x = 299 gives 43.
TEST(Auf2Frames, OnlyPixelsWhoseChromaChangedChange) {
    // Flat chroma: grey steps and a uniformly tinted ramp. The filter has
    // nothing to take away, so not one byte changes, alpha included.
    const int width = 300, height = 200;
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<PixelRgba> flat(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t v = static_cast<uint8_t>((x * 7 + y * 3) % 251);
                flat[static_cast<size_t>(y) * width + x] = {v, v, v, static_cast<uint8_t>(x)};
            }
        std::unique_ptr<Auf2Host> host = LoadAuf2(2);
        Settings s;
        s.mode = mode;
        Apply(*host, s);
        std::vector<PixelRgba> out = flat;
        // Starting at -1 shows whether Process reported a count at all. Zero means the picture was
        // never handed back.
        int sets = -1;
        ASSERT_TRUE(host->Process(out.data(), width, height, &sets));
        EXPECT_EQ(Differing(out, flat), 0u);
        EXPECT_EQ(sets, 0) << "an unchanged picture need not be handed back";
    }
    // A noisy picture: where the engine left both chroma samples alone, the
    // pixel keeps its RGBA; alpha never changes.
    const std::vector<PixelRgba> noisy = NoisyPicture(width, height, 11);
    std::unique_ptr<Auf2Host> host = LoadAuf2(2);
    Settings s;
    s.mode = 0;
    Apply(*host, s);
    std::string error;
    // Setting all six bands to 15 keeps the filtering weak enough that some pixels stay unmoved.
    // SetItem's result is not checked here.
    for (int band = 0; band < 6; ++band) host->SetItem(kTrackBand0 + band, 15, &error);
    std::vector<PixelRgba> out = noisy;
    ASSERT_TRUE(host->Process(out.data(), width, height));
    std::vector<YcPixel> before(noisy.size()), after;
    auf2::RgbaToSamples(auf2::MatrixOf(0), noisy.data(), before.data(), noisy.size());
    {
        // The same weak bands through the .auf modules.
        std::vector<YcPixel> samples = before;
        // Cb then Cr on the same samples: the same order ThroughAufModules uses for channel 0,
        // which is what the default Settings select.
        for (const char* path : {SKARVEL_CB_MODULE, SKARVEL_CR_MODULE}) {
            std::unique_ptr<PluginHost> auf = LoadAuf(path, 2);
            auf->Tracks()[kTrackMode] = 0;
            for (int band = 0; band < 6; ++band) auf->Tracks()[kTrackBand0 + band] = 15;
            ASSERT_TRUE(auf->Start(&error)) << error;
            auf->Process(samples.data(), width, height, width);
        }
        after = samples;
    }
    size_t kept = 0, moved = 0;
    for (size_t i = 0; i < noisy.size(); ++i) {
        EXPECT_EQ(out[i].a, noisy[i].a);
        // Only pixels whose Cb and Cr both came back unchanged must keep all four bytes. Alpha is
        // checked for every pixel.
        if (after[i].cb == before[i].cb && after[i].cr == before[i].cr) {
            ++kept;
            ASSERT_EQ(std::memcmp(&out[i], &noisy[i], sizeof out[i]), 0) << "pixel " << i;
        } else {
            ++moved;
        }
    }
    // Both counts must be positive, so each branch of the loop above is actually exercised.
    EXPECT_GT(kept, 0u) << "weak bands should leave some pixels alone";
    EXPECT_GT(moved, 0u);
}

// A chroma change comes back as that change: luma stays within the
// rounding to 8 bits, and the samples of the new pixel carry the change.
TEST(Auf2Colour, PutBackChangesChromaAndKeepsLuma) {
    std::mt19937 random(3);
    for (int matrix : {auf2::kMatrixBt709, auf2::kMatrixBt601}) {
        const auf2::ColourMatrix& m = auf2::MatrixOf(matrix);
        for (int i = 0; i < 20000; ++i) {
            // Channels in 40..215 (40 + 0..175) leave room for chroma shifts of -150..150 without
            // much clamping. Alpha 77 must survive.
            PixelRgba p = {static_cast<uint8_t>(40 + random() % 176),
                           static_cast<uint8_t>(40 + random() % 176),
                           static_cast<uint8_t>(40 + random() % 176), 77};
            YcPixel s;
            auf2::RgbaToSamples(m, &p, &s, 1);
            YcPixel wanted = s;
            wanted.cb = static_cast<int16_t>(s.cb + static_cast<int>(random() % 301) - 150);
            wanted.cr = static_cast<int16_t>(s.cr + static_cast<int>(random() % 301) - 150);
            PixelRgba q = p;
            auf2::PutBackChange(m, &wanted, &q, 1);
            // A clamped channel can move luma by more than rounding, so those results are skipped.
            if (q.r == 0 || q.r == 255 || q.g == 0 || q.g == 255 || q.b == 0 || q.b == 255)
                continue;  // clamped
            YcPixel got;
            auf2::RgbaToSamples(m, &q, &got, 1);
            // Half a step of 4096 / 255 in each of r, g, b.
            ASSERT_LE(std::abs(got.y - s.y), 9) << "matrix " << matrix;
            ASSERT_LE(std::abs(got.cb - wanted.cb), 17) << "matrix " << matrix;
            ASSERT_LE(std::abs(got.cr - wanted.cr), 17) << "matrix " << matrix;
            ASSERT_EQ(q.a, 77);
        }
    }
}

// ---- bad calls -------------------------------------------------------------

TEST(Auf2BadInput, NoCrashPictureUnchangedFalseOnlyWhereItCouldNotRun) {
    std::unique_ptr<Auf2Host> host = LoadAuf2(2);
    ASSERT_TRUE(host);
    const int width = 64, height = 48;
    const std::vector<PixelRgba> picture = NoisyPicture(width, height, 5);

    // Records the module cannot use at all.
    std::vector<PixelRgba> buffer = picture;
    // A null call record must be refused.
    EXPECT_FALSE(host->ProcessRaw(nullptr));
    auf2::SceneInfo scene{width, height, 30, 1, 48000};
    auf2::ObjectInfo object{};
    object.width = width;
    object.height = height;
    struct Call {
        const char* what;
        bool object, get, set;
    } calls[] = {{"no object", false, true, true},
                 {"no get_image_data", true, false, true},
                 {"no set_image_data", true, true, false}};
    // Each record leaves out exactly one of the object, the image getter or the image setter, and
    // each must be refused.
    for (const Call& c : calls) {
        auf2::VideoCall video{&scene, c.object ? &object : nullptr,
                              c.get ? &Auf2Host::GetImage : nullptr,
                              c.set ? &Auf2Host::SetImage : nullptr};
        EXPECT_FALSE(host->ProcessRaw(&video)) << c.what;
    }

    // Sizes: nothing to filter, or more than the filter takes, pass through
    // unchanged and the call succeeds; the smallest and the longest lines
    // it takes are filtered.
    struct Size {
        int width, height;
        bool filtered;
    } sizes[] = {{0, 48, false},  {64, 0, false},   {-5, 48, false},
                 {64, -1, false}, {4097, 2, false}, {2, 4097, false},
                 {1, 1, true},    {1, 4096, true},  {4096, 3, true}};
    // Only pictures that pass through are checked byte for byte. For the filtered sizes the call
    // must succeed, but the result is not inspected.
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const size_t count =
            size.width > 0 && size.height > 0 ? static_cast<size_t>(size.width) * size.height : 0;
        // The buffer is at least 1×1 and then resized to count, but never below one pixel, so
        // data() is always valid. For example, -5×48 builds a 1×48 picture, count is 0, and it is
        // cut to one pixel.
        std::vector<PixelRgba> small =
            NoisyPicture(std::max(size.width, 1), std::max(size.height, 1), 9);
        small.resize(std::max<size_t>(count, 1));
        const std::vector<PixelRgba> original = small;
        int sets = -1;
        EXPECT_TRUE(host->Process(small.data(), size.width, size.height, &sets));
        if (!size.filtered) {
            EXPECT_EQ(sets, 0);
            EXPECT_EQ(Differing(small, original), 0u);
        }
    }

    // Items out of range: nothing runs, the picture stays, the call fails;
    // the next good call runs again.
    struct Item {
        int item;
        double value;
    } items[] = {{kTrackMode, 4},
                 {kTrackMode, -1},
                 {kTrackMode, std::nan("")},
                 {kTrackStrength, 200.6},
                 {kTrackEdge0, -0.001},
                 {kTrackDisplay, 1e300},
                 {kTrackBand0 + 5, HUGE_VAL},
                 {kChannelItem, 3},
                 {kChannelItem, -1},
                 {kMatrixItem, 2}};
    // SetItem accepts the bad value; the refusal must come from Process, with no set call and the
    // picture untouched. Apply resets only some items, so restoring the remembered good value is
    // what clears strength, edge 0 and band 5 before the next case.
    for (const Item& bad : items) {
        SCOPED_TRACE("item " + std::to_string(bad.item) + " = " + std::to_string(bad.value));
        Apply(*host, Settings{});
        const standin::Auf2Item& item = host->Items()[bad.item];
        const double good = item.type == "track"
                                ? static_cast<const auf2::TrackItem*>(item.record)->value
                                : static_cast<const auf2::SelectItem*>(item.record)->value;
        std::string error;
        ASSERT_TRUE(host->SetItem(bad.item, bad.value, &error)) << error;
        buffer = picture;
        int sets = -1;
        EXPECT_FALSE(host->Process(buffer.data(), width, height, &sets));
        EXPECT_EQ(sets, 0);
        EXPECT_EQ(Differing(buffer, picture), 0u);
        ASSERT_TRUE(host->SetItem(bad.item, good, &error));
    }
    // A check holding another byte than 0 or 1 counts as on; the edges of
    // every range are fine, and fractions go to the nearest whole number.
    Apply(*host, Settings{});
    std::string error;
    ASSERT_TRUE(host->SetItem(kTrackCount + kCheckHalve, 7, &error));
    ASSERT_TRUE(host->SetItem(kTrackStrength, 199.5, &error));
    ASSERT_TRUE(host->SetItem(kTrackMode, 3, &error));
    buffer = picture;
    EXPECT_TRUE(host->Process(buffer.data(), width, height));
    EXPECT_GT(Differing(buffer, picture), 0u);
}

// Calls for different objects from several threads at once give each
// picture what a call alone gives it.
TEST(Auf2Concurrency, OverlappingCallsGiveTheSerialPictures) {
    // Each expected picture is made serially first on the same host. Three threads then process
    // their own picture 8 times each.
    std::unique_ptr<Auf2Host> host = LoadAuf2(2);
    ASSERT_TRUE(host);
    struct Job {
        int width, height;
        std::vector<PixelRgba> picture, expected;
    };
    std::vector<Job> jobs;
    for (int j = 0; j < 3; ++j) {
        Job job{160 + 40 * j, 90 + 30 * j, {}, {}};
        job.picture = NoisyPicture(job.width, job.height, 20 + j);
        job.expected = job.picture;
        ASSERT_TRUE(host->Process(job.expected.data(), job.width, job.height));
        jobs.push_back(job);
    }
    std::vector<std::thread> threads;
    // One slot per job, each written only by its own thread, so the counters are never shared
    // between threads.
    std::vector<int> failures(jobs.size(), 0);
    for (size_t j = 0; j < jobs.size(); ++j) {
        threads.emplace_back([&, j] {
            for (int round = 0; round < 8; ++round) {
                std::vector<PixelRgba> out = jobs[j].picture;
                if (!host->Process(out.data(), jobs[j].width, jobs[j].height) ||
                    Differing(out, jobs[j].expected) != 0)
                    ++failures[j];
            }
        });
    }
    // Joined before failures is read, so every thread's counts are complete.
    for (std::thread& t : threads) t.join();
    for (size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(failures[j], 0) << "picture " << j;
}

}  // namespace
}  // namespace skarvel
