/*
 * Argument helpers shared by the command-line tools. They provide strict parsers for whole
 * numbers, real numbers, I=V assignments and WxH sizes, a Parse wrapper that turns CLI11's outcome
 * into an exit status, and builders for option validators. The validators call the same parsers,
 * so an option check and a later conversion accept the same text.
 */
#include "tools/cli/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kernels/registry.h"

namespace skarvel::cli {

// Only an optional sign followed by digits is accepted, so "", "+", " 5" and "5x" all fail. Both
// bounds are inclusive, and errno catches a value outside long long.
bool ParseWhole(const std::string& text, long long low, long long high, long long* value) {
    const size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == start || text.find_first_not_of("0123456789", start) != text.npos) {
        return false;
    }
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

// The text is checked against the number grammar before strtod runs, so forms strtod would accept,
// such as leading spaces, "inf" or hex, are refused. ".5" and "5." pass, while "." and "1e" fail.
bool ParseReal(const std::string& text, double low, double high, double* value) {
    const char* p = text.c_str();
    auto digits = [&p] {
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p > start;
    };
    if (*p == '+' || *p == '-') ++p;
    bool some = digits();
    if (*p == '.') {
        ++p;
        some = digits() || some;
    }
    if (!some) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!digits()) return false;
    }
    if (*p != '\0') return false;
    const double v = std::strtod(text.c_str(), nullptr);
    // Text such as "1e999" passes the grammar check but gives infinity, which is refused here.
    if (!std::isfinite(v) || v < low || v > high) return false;
    *value = v;
    return true;
}

// The text is split at the first '='. "2=-7" with count 3 gives {2, -7}. A count of 0 makes the
// index range empty, so every assignment fails.
bool ParseAssignment(const std::string& text, int count, std::pair<int, int>* out) {
    const size_t eq = text.find('=');
    long long i, v;
    if (eq == std::string::npos || !ParseWhole(text.substr(0, eq), 0, count - 1, &i) ||
        !ParseWhole(text.substr(eq + 1), INT32_MIN, INT32_MAX, &v)) {
        return false;
    }
    *out = {static_cast<int>(i), static_cast<int>(v)};
    return true;
}

// Only a lowercase 'x' separates the two sides, and each side must be from 1 to kMaxSide.
bool ParseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find('x');
    long long w, h;
    if (x == std::string::npos || !ParseWhole(text.substr(0, x), 1, kMaxSide, &w) ||
        !ParseWhole(text.substr(x + 1), 1, kMaxSide, &h)) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Returns 0 after help or version, 2 for any other parse error, and -1 when parsing succeeded.
int Parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return -1;
}

// A whole value that passes is rewritten to its plain form, for example "+007" becomes "7". A
// failed whole value never falls through to the real-number check.
CLI::Validator Number(double low, double high, bool whole) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    const std::string words =
        std::string(whole ? "a whole number from " : "a number from ") + range;
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            long long w;
            double r;
            if (whole &&
                ParseWhole(text, static_cast<long long>(low), static_cast<long long>(high), &w)) {
                text = std::to_string(w);
                return {};
            }
            if (!whole && ParseReal(text, low, high, &r)) return {};
            return "'" + text + "' is not " + words;
        },
        range);
}

CLI::Validator Accepting(std::function<bool(const std::string&)> accepts,
                         const std::string& expected) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            return accepts(text) ? std::string() : "'" + text + "' is not " + expected;
        },
        "");
}

CLI::Validator Assignment(int count) {
    return Accepting(
        [count](const std::string& text) {
            std::pair<int, int> a;
            return ParseAssignment(text, count, &a);
        },
        "I=V with I from 0 to " + std::to_string(count - 1) + " and V a 32-bit integer");
}

// Both the help text and the check are built from kImplementations, so the names listed are the
// names FindImplementation accepts.
CLI::Option* AddCpuOption(CLI::App& app, std::string* name) {
    std::string names;
    for (const KernelImplementation& i : kImplementations) {
        names += (names.empty() ? "" : ", ") + std::string(i.name);
    }
    return app
        .add_option("--cpu", *name,
                    "The highest processor set the filter's kernels may use, as a\n"
                    "mask: " +
                        names +
                        " (SSE in 4, 8 or 16\n"
                        "lanes); a set this processor lacks gives the best below it.\n"
                        "Default: the best it has")
        ->check(Accepting(
            [](const std::string& text) { return FindImplementation(text.c_str()) != nullptr; },
            "one of " + names))
        ->option_text("NAME");
}

}  // namespace skarvel::cli
