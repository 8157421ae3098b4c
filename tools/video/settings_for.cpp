/*
 * PrintSettings parses an optional table file over the built-in table, builds band noise from the
 * level and any per-level deviations, and prints what SettingsForNoise makes of it.
 */
#include "tools/video/settings_for.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/parameters.h"
#include "tools/cli/arguments.h"
#include "tools/video/analysis/settings.h"

namespace skarvel::video {

namespace {

// Status 1: a table file that cannot be opened, read or parsed.
int Fail(const std::string& message) {
    std::fprintf(stderr, "skarvel: %s\n", message.c_str());
    return 1;
}

}  // namespace

CLI::App* AddSettingsForCommand(CLI::App* app, SettingsQuery* query) {
    CLI::App* command = app->add_subcommand("settings-for", "");
    command->group("");  // for the quality benchmark, not in --help
    command->add_option("--level", query->level)->required()->transform(cli::Number(0, 128, false));
    // Each of the two takes exactly kNoiseLevels comma-separated values.
    command->add_option("--rows", query->rows)->delimiter(',')->expected(kNoiseLevels);
    command->add_option("--columns", query->columns)->delimiter(',')->expected(kNoiseLevels);
    command->add_option("--width", query->width)->required()->transform(cli::Number(1, 1 << 16));
    command->add_option("--height", query->height)->required()->transform(cli::Number(1, 1 << 16));
    // The mode is held to the track mode parameter's own range.
    command->add_option("--mode", query->mode)
        ->transform(cli::Number(skarvel::kTrackMinima[skarvel::kTrackMode],
                                skarvel::kTrackMaxima[skarvel::kTrackMode]));
    command->add_option("--table", query->table);
    return command;
}

int PrintSettings(const SettingsQuery& query) {
    SettingsTable table = BuiltInSettingsTable();
    if (!query.table.empty()) {
        std::FILE* file = std::fopen(query.table.c_str(), "rb");
        if (file == nullptr)
            return Fail("cannot open " + query.table + ": " + std::strerror(errno));
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        // The error flag is taken before fclose, which ends the stream.
        const bool readFault = std::ferror(file) != 0;
        std::fclose(file);
        if (readFault) return Fail("cannot read " + query.table);
        std::string error;
        if (!ParseSettingsTable(text, &table, &error)) return Fail(query.table + ": " + error);
    }
    // Checked after the table, so an unreadable table reports status 1 before this usage error's
    // 2.
    if (query.rows.empty() != query.columns.empty()) {
        std::fprintf(stderr, "skarvel: settings-for: give --rows and --columns together\n");
        return 2;
    }
    BandNoise noise = BandNoise::White(query.level);
    // White noise at the level, unless rows and columns are given, which then replace its
    // per-level deviations.
    if (!query.rows.empty()) {
        std::copy(query.rows.begin(), query.rows.end(), noise.rows.begin());
        std::copy(query.columns.begin(), query.columns.end(), noise.columns.begin());
    }
    const AutoSettings s = SettingsForNoise(noise, query.width, query.height, query.mode, table);
    // Formats six numbers as a JSON array, e.g. {1, 2, 3, 4, 5, 6} gives "[1, 2, 3, 4, 5, 6]".
    auto list = [](const std::array<int, 6>& v) {
        std::string text;
        for (int x : v) text += (text.empty() ? "" : ", ") + std::to_string(x);
        return "[" + text + "]";
    };
    std::printf("{\"bands\": %s, \"strength\": %d, \"vertical\": %d, \"edges\": %s}\n",
                list(s.bands).c_str(), s.strength, s.vertical, list(s.edges).c_str());
    return 0;
}

}  // namespace skarvel::video
