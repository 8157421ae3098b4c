// The hidden settings-for command: the settings the automatic mode makes for
// a noise level, as one line of JSON on standard output. The quality
// benchmark asks the tool for them rather than keeping the rules a second time.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace skarvel::video {

// What the command is asked: a noise level (and its deviations by
// decomposition level, finest first, along the rows and down the columns;
// white noise when not given), the lines' lengths, the mode, and a table of
// settings to use instead of the built-in one.
struct SettingsQuery {
    double level = 0.0;
    std::vector<double> rows, columns;
    int width = 0, height = 0, mode = 2;
    std::string table;
};

// The command under app, left out of --help.
CLI::App* AddSettingsForCommand(CLI::App* app, SettingsQuery* query);
// The exit status: 0 printed, 1 a table that cannot be read, 2 a usage error.
int PrintSettings(const SettingsQuery& query);

}  // namespace skarvel::video
