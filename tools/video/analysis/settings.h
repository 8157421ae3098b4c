// Automatic settings: the filter's track values for the noise a plane
// carries, made from the table of settings by level (settings_table.txt,
// built into the tool; the benchmark asks the tool through its hidden
// settings-for command rather than reading the table's rules itself).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/video/analysis/noise_estimate.h"

namespace skarvel::video {

// One row of the table: at a noise level, the threshold of each decomposition
// level in deviations of the noise (finest first), the edge level in
// deviations too, and the vertical factor in percent.
struct Tuning {
    double sigma;
    double threshold[6];
    double edge;
    double vertical;
};
struct SettingsTable {
    std::vector<Tuning> rows;  // by rising level
    // The level is taken this much higher by mode (the rows hold for mode 2).
    std::array<double, 4> modeFactor{};
};

// The table in its text form (settings_table.txt: '#' starts a comment; a row
// is nine numbers from 0 up; "mode-factor" and four such numbers). False with
// *error (naming the line) for anything else, levels not rising, no rows or
// no mode factors; *table is then left as it was.
bool ParseSettingsTable(std::string_view text, SettingsTable* table, std::string* error);
// The table built into the tool.
const SettingsTable& BuiltInSettingsTable();

// Track values the module runs best with at a noise level, for lines of the
// given lengths (the plane's width as the filter sees it, halved with --halve,
// and its height) in a mode (track 0): the band strengths (tracks 7-12) carry
// the shape over the bands, the strength (track 13) the level; the vertical
// factor (track 14) and the edge levels (tracks 1-6) too. The strength may lie
// beyond the track bar's range at high levels: the modules take it as it is.
struct AutoSettings {
    std::array<int, 6> bands{};  // tracks 7-12, coarsest band first
    int strength = 0;            // track 13
    int vertical = 0;            // track 14
    std::array<int, 6> edges{};  // tracks 1-6
};
// Each band's threshold comes from its own level's deviation in its own pass;
// the table's row of multipliers is chosen by the RMS.
// Thresholds fade by this share for each time one picture read the level
// higher than the frames did over time (its texture figure less 1), to no
// less than kLowestTextureFade of themselves.
constexpr double kTextureFade = 0.3;
constexpr double kLowestTextureFade = 0.6;
AutoSettings SettingsForNoise(const BandNoise& noise, int lineWidth, int lineHeight, int mode,
                              const SettingsTable& table = BuiltInSettingsTable());
// For white noise of deviation sigma.
AutoSettings SettingsForNoise(double sigma, int lineWidth, int lineHeight, int mode,
                              const SettingsTable& table = BuiltInSettingsTable());

// The settings as (track, value) pairs, in the order the host applies them.
std::vector<std::pair<int, int>> AutoTracks(const AutoSettings& settings);
// "nr 100,100,74,52,47,47 strength 330% vertical 115% edge 76": the words of
// the summary.
std::string DescribeSettings(const AutoSettings& settings);

}  // namespace skarvel::video
