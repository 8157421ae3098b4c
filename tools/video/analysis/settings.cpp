#include "tools/video/analysis/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/parameters.h"
#include "skarvel_settings_table.h"

namespace skarvel::video {

namespace {

// The host scale: 2048 host steps are 112 8-bit chroma steps.
constexpr double kHostPerStep = 2048.0 / 112.0;
// Thresholds are 2 x 0.8192 x band strength x strength% / 100 host steps.
constexpr double kThresholdPerTrack = 2.0 * 0.8192;

// The words of one line, a '#' and what follows left out.
std::vector<std::string_view> Words(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// A finite number from 0 up that is the whole word (from_chars: the same
// double as the literal in C++, in any locale).
bool Number(std::string_view word, double* value) {
    const auto [end, fault] = std::from_chars(word.data(), word.data() + word.size(), *value);
    return fault == std::errc() && end == word.data() + word.size() && std::isfinite(*value) &&
           *value >= 0.0;
}

// Interpolated linearly between the rows, held beyond them.
Tuning TuningFor(const SettingsTable& table, double sigma) {
    const std::vector<Tuning>& rows = table.rows;
    const size_t n = rows.size();
    if (sigma <= rows[0].sigma) return rows[0];
    for (size_t i = 1; i < n; ++i) {
        if (sigma > rows[i].sigma) continue;
        const Tuning& a = rows[i - 1];
        const Tuning& b = rows[i];
        const double w = (sigma - a.sigma) / (b.sigma - a.sigma);
        Tuning t{};
        t.sigma = sigma;
        for (int k = 0; k < 6; ++k)
            t.threshold[k] = a.threshold[k] + w * (b.threshold[k] - a.threshold[k]);
        t.edge = a.edge + w * (b.edge - a.edge);
        t.vertical = a.vertical + w * (b.vertical - a.vertical);
        return t;
    }
    return rows[n - 1];
}

}  // namespace

bool ParseSettingsTable(std::string_view text, SettingsTable* table, std::string* error) {
    SettingsTable parsed;
    bool haveFactors = false;
    int lineNumber = 0;
    auto fault = [&](const std::string& what) {
        *error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = std::min(text.find('\n'), text.size());
        const std::vector<std::string_view> words = Words(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (words.empty()) continue;
        std::vector<double> values;
        for (size_t i = words[0] == "mode-factor" ? 1 : 0; i < words.size(); ++i) {
            values.emplace_back();
            if (!Number(words[i], &values.back())) {
                return fault("'" + std::string(words[i]) + "' is not a number from 0 up");
            }
        }
        if (words[0] == "mode-factor") {
            if (values.size() != 4) return fault("mode-factor takes four numbers, modes 0 to 3");
            std::copy(values.begin(), values.end(), parsed.modeFactor.begin());
            haveFactors = true;
            continue;
        }
        if (values.size() != 9) {
            return fault("a row is a level, six thresholds, an edge level and a vertical factor");
        }
        Tuning row{};
        row.sigma = values[0];
        std::copy(values.begin() + 1, values.begin() + 7, row.threshold);
        row.edge = values[7];
        row.vertical = values[8];
        if (!parsed.rows.empty() && row.sigma <= parsed.rows.back().sigma) {
            return fault("the levels must rise from row to row");
        }
        parsed.rows.push_back(row);
    }
    if (parsed.rows.empty() || !haveFactors) {
        *error = parsed.rows.empty() ? "no rows" : "no mode-factor line";
        return false;
    }
    *table = parsed;
    return true;
}

const SettingsTable& BuiltInSettingsTable() {
    static const SettingsTable table = [] {
        SettingsTable t;
        std::string error;
        if (!ParseSettingsTable(kSettingsTableText, &t, &error)) {
            // Only a broken build gets here: the tests parse the same text.
            std::fprintf(stderr, "skarvel: the built-in settings table: %s\n", error.c_str());
            std::abort();
        }
        return t;
    }();
    return table;
}

AutoSettings SettingsForNoise(const BandNoise& noise, int lineWidth, int lineHeight, int mode,
                              const SettingsTable& table) {
    AutoSettings s;
    const Tuning tuning = TuningFor(table, std::max(0.0, noise.level));
    const double factor =
        (mode >= 0 && mode < 4 ? table.modeFactor[size_t(mode)] : 1.0) * kHostPerStep;
    // Where one picture read the level far higher than the frames did over
    // time, colour texture as fine as the noise fills it: the thresholds
    // are lowered, so they clear less of it.
    const double fade =
        std::clamp(1.0 - kTextureFade * (noise.texture - 1.0), kLowestTextureFade, 1.0);
    // Level k (1 the finest) of a pass: its multiplier times its deviation;
    // the levels past the measured ones take the coarsest measured.
    auto threshold = [&](const std::array<double, kNoiseLevels>& deviation, int k) {
        return tuning.threshold[k - 1] * deviation[size_t(std::min(k, kNoiseLevels) - 1)] * factor *
               fade;
    };
    // The module scales the vertical pass's thresholds by one factor: the
    // ratio of the finest level's deviations down the columns and along the
    // rows, which both passes cut hardest.
    const double across = std::max(noise.rows[0], 1e-9), down = std::max(noise.columns[0], 1e-9);
    const double ratio = noise.rows[0] > 0 && noise.columns[0] > 0 ? down / across : 1.0;
    // A band index is a different level in a line padded to 512 (five
    // levels, index 4 the finest) than in one padded to 1024 (six, index 5).
    // Each band takes the larger of what the two passes want of it: one too
    // low on a finest band costs far more than one too high elsewhere.
    const int levelsAcross = lineWidth > 512 ? 6 : 5;
    const int levelsDown = lineHeight > 512 ? 6 : 5;
    std::array<double, 6> bands{};
    double largest = 0.0;
    for (int i = 0; i < 6; ++i) {
        double t = 0.0;
        if (levelsAcross - i >= 1) t = threshold(noise.rows, levelsAcross - i);
        if (levelsDown - i >= 1) t = std::max(t, threshold(noise.columns, levelsDown - i) / ratio);
        bands[i] = t;
        largest = std::max(largest, t);
    }
    // The finest band at strength 100, the level in the overall strength.
    s.strength = int(std::lround(largest / kThresholdPerTrack));
    for (int i = 0; i < 6; ++i) {
        s.bands[i] = largest > 0 ? int(std::lround(100.0 * bands[i] / largest)) : 0;
    }
    s.vertical = int(std::lround(tuning.vertical * ratio));
    // Edge levels are a sixth of the edge threshold, one per decomposition
    // level, shared by both passes: from the larger deviation of the level.
    // Frames that fit 512x512 take them one track lower.
    const int small = lineWidth <= 512 && lineHeight <= 512 ? 1 : 0;
    for (int i = 0; i < 6; ++i) {
        const int k = std::clamp(6 - small - i, 1, kNoiseLevels);
        const double deviation = std::max(noise.rows[size_t(k - 1)], noise.columns[size_t(k - 1)]);
        s.edges[i] = int(std::lround(tuning.edge * deviation * factor / 6.0));
    }
    return s;
}

AutoSettings SettingsForNoise(double sigma, int lineWidth, int lineHeight, int mode,
                              const SettingsTable& table) {
    return SettingsForNoise(BandNoise::White(std::max(0.0, sigma)), lineWidth, lineHeight, mode,
                            table);
}

std::vector<std::pair<int, int>> AutoTracks(const AutoSettings& settings) {
    std::vector<std::pair<int, int>> tracks;
    for (int i = 0; i < 6; ++i) tracks.push_back({kTrackEdge0 + i, settings.edges[i]});
    for (int i = 0; i < 6; ++i) tracks.push_back({kTrackBand0 + i, settings.bands[i]});
    tracks.push_back({kTrackStrength, settings.strength});
    tracks.push_back({kTrackVertical, settings.vertical});
    return tracks;
}

std::string DescribeSettings(const AutoSettings& settings) {
    auto six = [](const std::array<int, 6>& v) {
        if (std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; })) {
            return std::to_string(v[0]);
        }
        std::string text;
        for (int x : v) text += (text.empty() ? "" : ",") + std::to_string(x);
        return text;
    };
    return "nr " + six(settings.bands) + " strength " + std::to_string(settings.strength) +
           "% vertical " + std::to_string(settings.vertical) + "% edge " + six(settings.edges);
}

}  // namespace skarvel::video
