// Command-line arguments as both programs read them. Numbers are plain
// decimals: an optional sign, digits, and for real numbers a fraction and
// exponent. No spaces, hexadecimal, octal, infinities or NaN: NaN would pass
// any range check, since it compares false with both ends, and CLI11 alone
// reads a leading zero as octal and 0x as hexadecimal.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace skarvel::cli {

bool ParseWhole(const std::string& text, long long low, long long high, long long* value);
bool ParseReal(const std::string& text, double low, double high, double* value);
// "I=V" with I from 0 to count - 1 and V any 32-bit integer.
bool ParseAssignment(const std::string& text, int count, std::pair<int, int>* out);
// "WxH", each side from 1 to kMaxSide.
constexpr int kMaxSide = 1 << 16;
bool ParseSize(const std::string& text, int* width, int* height);

// Parses the command line: -1 to go on, else the exit code of a program that
// is done, 0 after --help or --version, 2 after a usage error (reported).
int Parse(CLI::App& app, int argc, char** argv);

// Validators check an option's text before CLI11 converts it, and word a
// refused value "'TEXT' is not EXPECTED"; CLI11 puts the option's name first.
// The range of a numeric option; a whole number is handed on in its plain form.
CLI::Validator Number(double low, double high, bool whole = true);
// Any other check on the text.
CLI::Validator Accepting(std::function<bool(const std::string&)> accepts,
                         const std::string& expected);
// A track or check assignment, I=V, for count tracks or checks.
CLI::Validator Assignment(int count);

// --cpu NAME: the highest set the modules' kernels may use, by the names of
// the kernel registry (kernels/registry.h), lowest first.
CLI::Option* AddCpuOption(CLI::App& app, std::string* name);

}  // namespace skarvel::cli
