/*
 * Turns track values into the window messages that carry them, and parses one NUM:LPARAM message
 * from text. MessagesForTracks rejects tracks 1 to 13 outside 16 bits, then packs pairs of them
 * into single lParams, the lower-numbered track in the low half. ParseParameterMessage splits at
 * the first colon and hands each side to ParseField, which gives a signed 64-bit value that the
 * caller narrows to 32 bits.
 */
#include "tools/standin/parameter_messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace skarvel::standin {

bool MessagesForTracks(const std::vector<int32_t>& tracks, std::vector<ParameterMessage>* out,
                       std::string* error) {
    if (tracks.size() < 14) {
        *error = "need the values of tracks 0 to 13";
        return false;
    }
    // Track 0 is not range-checked because it travels whole in its own message; track 13 also
    // travels alone but is still held to 0 .. 65535.
    for (int i = 1; i <= 13; ++i) {
        if (tracks[i] < 0 || tracks[i] > 0xFFFF) {
            *error = "track " + std::to_string(i) + " = " + std::to_string(tracks[i]) +
                     " cannot be sent by message (0 to 65535 only)";
            return false;
        }
    }
    // Example: tracks 1 = 5 and 2 = 3 give 5 | 3 << 16 = 0x00030005. The shift is done on
    // uint32_t, so a high track of 32768 or more sets the top bit and makes lParam negative.
    auto pack = [&](int low, int high) {
        return static_cast<int32_t>(static_cast<uint32_t>(tracks[low]) |
                                    (static_cast<uint32_t>(tracks[high]) << 16));
    };
    *out = {{2024, tracks[0]},   {2025, pack(1, 2)},   {2026, pack(3, 4)}, {2028, pack(7, 8)},
            {2029, pack(9, 10)}, {2030, pack(11, 12)}, {2027, pack(5, 6)}, {2031, tracks[13]}};
    return true;
}

namespace {

// Decimal, or hexadecimal after 0x; a leading zero is still decimal, not
// octal; no spaces or plus signs. Magnitudes up to 32 bits.
bool ParseField(const std::string& text, bool signedField, long long* value) {
    const bool minus = signedField && !text.empty() && text[0] == '-';
    size_t at = minus ? 1 : 0;
    // compare clamps its count to the string's end, so a one-character text such as "7" compares
    // safely.
    const bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    if (hex) at += 2;
    // Rejects nothing-after-the-prefix texts such as "", "-" and "0x" before strtoull sees them.
    if (text.size() == at || text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789",
                                                    at) != std::string::npos) {
        return false;
    }
    errno = 0;
    // The base is passed explicitly, so "010" reads as ten. The digits are already checked, so
    // errno can only report overflow past unsigned long long.
    const unsigned long long magnitude = std::strtoull(text.c_str() + at, nullptr, hex ? 16 : 10);
    if (errno != 0 || magnitude > 0xFFFFFFFFull) return false;
    *value = minus ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

}  // namespace

bool ParseParameterMessage(const std::string& text, ParameterMessage* out) {
    const size_t colon = text.find(':');
    long long n, v;
    if (colon == std::string::npos || !ParseField(text.substr(0, colon), false, &n) ||
        !ParseField(text.substr(colon + 1), true, &v) || v < INT32_MIN) {
        return false;
    }
    out->number = static_cast<uint32_t>(n);
    // Keeps the low 32 bits, so 0xFFFFFFFF (4294967295) and -1 both give lParam -1.
    out->lParam = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    return true;
}

}  // namespace skarvel::standin
