// The filter's settings as every host shows them: the label, default and
// maximum of each track (all start at 0) and the label and default of each
// check, in the editor's order. One list, spelled out by the .auf
// registration (Shift-JIS labels, whole numbers) and by the AviUtl2 adapter
// (UTF-16 labels, tracks of doubles), so the two can never drift apart.
#pragma once

// One row per setting, aligned by hand.
// clang-format off

// X(channelPrefixed, shiftJis, utf16, default, maximum) for each track, where
// channelPrefixed 1 puts the channel ("Cr-", "Cb-") before the label in the
// .auf, whose two builds are one channel each.
#define SKARVEL_TRACK_LIST(X)                                                      \
    X(0, "Mode", u"Mode", 2, 3)                                                    \
    X(0, "\xB4\xAF\xBC\xDE" "Lv0", u"\uFF74\uFF6F\uFF7C\uFF9E" "Lv0", 75, 150)     \
    X(0, "\xB4\xAF\xBC\xDE" "Lv1", u"\uFF74\uFF6F\uFF7C\uFF9E" "Lv1", 75, 150)     \
    X(0, "\xB4\xAF\xBC\xDE" "Lv2", u"\uFF74\uFF6F\uFF7C\uFF9E" "Lv2", 75, 150)     \
    X(0, "\xB4\xAF\xBC\xDE" "Lv3", u"\uFF74\uFF6F\uFF7C\uFF9E" "Lv3", 75, 150)     \
    X(0, "\xB4\xAF\xBC\xDE" "Lv4", u"\uFF74\uFF6F\uFF7C\uFF9E" "Lv4", 75, 150)     \
    X(0, "\xB4\xAF\xBC\xDE" "Lv5", u"\uFF74\uFF6F\uFF7C\uFF9E" "Lv5", 75, 150)     \
    X(1, "NR0L", u"NR0L", 50, 100)                                                 \
    X(1, "NR1", u"NR1", 50, 100)                                                   \
    X(1, "NR2", u"NR2", 50, 100)                                                   \
    X(1, "NR3", u"NR3", 50, 100)                                                   \
    X(1, "NR4", u"NR4", 50, 100)                                                   \
    X(1, "NR5H", u"NR5H", 50, 100)                                                 \
    /* strength in percent */                                                      \
    X(0, "\x93\x4B\x97\x70\x93\x78%", u"\u9069\u7528\u5EA6%", 200, 200)            \
    /* vertical factor in percent */                                               \
    X(0, "\x8F\x63\x8C\x57\x90\x94%", u"\u7E26\u4FC2\u6570%", 100, 200)            \
    /* display selector */                                                         \
    X(0, "\x93\x57\x8A\x4A\x92\x6C", u"\u5C55\u958B\u5024", 0, 4)

// X(shiftJis, utf16, default) for each check.
#define SKARVEL_CHECK_LIST(X)                                                      \
    /* process at half width */                                                    \
    X("\x94\xBC\x95\xAA\x82\xC9\x8A\xD4\x88\xF8\x82\xA2\x82\xC4\x8F\x88\x97\x9D",  \
      u"\u534A\u5206\u306B\u9593\u5F15\u3044\u3066\u51E6\u7406", 0)                \
    /* average when halving */                                                     \
    X("\x8A\xD4\x88\xF8\x82\xAD\x8E\x9E\x82\xC9\x95\xBD\x8B\xCF",                  \
      u"\u9593\u5F15\u304F\u6642\u306B\u5E73\u5747", 0)
// clang-format on
