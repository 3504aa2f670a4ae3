/*
 * Holds sample stdout of xrandr, kscreen-doctor, gdctl and wlr-randr for the tests to feed through
 * fake tools, so each parser meets real layouts: gdctl's box-drawing tree, kscreen-doctor's escape
 * sequences in both its one-line and multi-line forms, and wlr-randr's indented blocks. Each
 * sample is an inline constexpr pointer, so including the header in several test files defines
 * nothing twice. Most samples pair a built-in panel with an external monitor and add a DVI-I-1
 * output, or a disabled or disconnected one, which the tests expect to be left out of the real
 * displays.
 */
#pragma once
// Tool outputs as the tools print them on real machines (gdctl's tree decorations, kscreen-doctor's
// colour codes, which it writes even into a pipe).
namespace lumenfold::geometry::fixtures {

// A laptop panel left of a primary external monitor, and the virtual output to the right.
inline constexpr const char* kXrandrQuery =
    "Screen 0: minimum 320 x 200, current 6400 x 1440, maximum 16384 x 16384\n"
    "eDP-1 connected 1920x1080+0+360 (normal left inverted right x axis y axis) 344mm x 194mm\n"
    "   1920x1080     60.01*+  59.97    59.96    59.93  \n"
    "   1680x1050     59.95    59.88  \n"
    "HDMI-1 connected primary 2560x1440+1920+0 (normal left inverted right x axis y axis) 597mm x 336mm\n"
    "   2560x1440     59.95*+\n"
    "   1920x1080     60.00    50.00    59.94  \n"
    "DP-1 disconnected (normal left inverted right x axis y axis)\n"
    "DVI-I-1 connected 1920x1080+4480+0 (normal left inverted right x axis y axis) 0mm x 0mm\n"
    "   1920x1080     60.00*+\n";

// The virtual output is the first connected line and nothing is marked primary.
inline constexpr const char* kXrandrVirtualFirst =
    "Screen 0: minimum 320 x 200, current 4480 x 1440, maximum 16384 x 16384\n"
    "DVI-I-1 connected 1920x1080+2560+0 (normal left inverted right x axis y axis) 0mm x 0mm\n"
    "   1920x1080     60.00*+\n"
    "HDMI-1 connected 2560x1440+0+0 (normal left inverted right x axis y axis) 597mm x 336mm\n"
    "   2560x1440     59.95*+\n";

// A machine with an NVIDIA GPU: its driver names the EVDI connector DVI-I-1-1, and a docking
// station adds a DVI-I-10 of its own.
inline constexpr const char* kXrandrGpuMachine =
    "Screen 0: minimum 8 x 8, current 4480 x 1600, maximum 32767 x 32767\n"
    "DP-0 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 527mm x 296mm\n"
    "   1920x1080     60.00*+ 144.00  \n"
    "DVI-I-10 connected (normal left inverted right x axis y axis)\n"
    "   1280x800      60.00 +\n"
    "DVI-I-1-1 connected 2560x1600+1920+0 (normal left inverted right x axis y axis) 0mm x 0mm\n"
    "   2560x1600    120.00*+\n"
    "   1920x1200     60.00  \n";

// The five macros are pasted into the kscreen-doctor samples by adjacent-literal concatenation, so
// each sample is still a single string. They land inside keys ("Output: "), between a key and its
// value ("Geometry: ", then LF_0, then "0,0 1440x900") and back to back (LF_0 followed by LF_B
// before " Modes:" in the Plasma 5 sample), so a parser has to strip them before it can match a
// key or read a value. They are undefined right after the last sample, so no file that includes
// this header sees them.
#define LF_G "\x1b[01;32m"
#define LF_Y "\x1b[01;33m"
#define LF_B "\x1b[01;34m"
// LF_R marks only the disabled and disconnected words of the switched-off output in both
// kscreen-doctor samples; the enabled outputs use LF_G for the same words.
#define LF_R "\x1b[01;31m"
#define LF_0 "\x1b[0;0m"

// Plasma 6: one property per line, tab-indented, coloured.
inline constexpr const char* kKscreenDoctorPlasma6 =
    LF_G "Output: " LF_0 "1 eDP-1\n"
    "\t" LF_G "enabled" LF_0 "\n"
    "\t" LF_G "connected" LF_0 "\n"
    "\t" LF_Y "priority 1" LF_0 "\n"
    "\t" LF_Y "Panel" LF_0 "\n"
    "\t" LF_B "Modes: " LF_0 " 0:" LF_G "2880x1800@60*" LF_0 "! 1:2880x1800@48 2:1920x1200@60 \n"
    "\t" LF_Y "Geometry: " LF_0 "0,0 1440x900\n"
    "\t" LF_Y "Scale: " LF_0 "2\n"
    "\t" LF_Y "Rotation: " LF_0 "1\n"
    "\t" LF_Y "Overscan: " LF_0 "0\n"
    "\t" LF_Y "Vrr: " LF_0 "incapable\n"
    "\t" LF_Y "RgbRange: " LF_0 "unknown\n"
    "\t" LF_Y "HDR: " LF_0 "incapable\n"
    "\t" LF_Y "Wide Color Gamut: " LF_0 "incapable\n"
    "\t" LF_Y "ICC profile: " LF_0 "none\n"
    "\t" LF_Y "Color profile source: " LF_0 "EDID\n"
    "\t" LF_Y "Brightness control: " LF_0 "supported, set to 80% and dimming to 100%\n"
    LF_G "Output: " LF_0 "2 HDMI-A-1\n"
    "\t" LF_G "enabled" LF_0 "\n"
    "\t" LF_G "connected" LF_0 "\n"
    "\t" LF_Y "priority 2" LF_0 "\n"
    "\t" LF_Y "HDMI" LF_0 "\n"
    "\t" LF_B "Modes: " LF_0 " 0:" LF_G "2560x1440@60*" LF_0 "! 1:1920x1080@60 \n"
    "\t" LF_Y "Geometry: " LF_0 "1440,0 2048x1152\n"
    "\t" LF_Y "Scale: " LF_0 "1.25\n"
    "\t" LF_Y "Rotation: " LF_0 "1\n"
    LF_G "Output: " LF_0 "3 DP-1\n"
    "\t" LF_R "disabled" LF_0 "\n"
    "\t" LF_R "disconnected" LF_0 "\n"
    "\t" LF_Y "priority 0" LF_0 "\n"
    "\t" LF_Y "DisplayPort" LF_0 "\n"
    "\t" LF_B "Modes: " LF_0 "\n"
    "\t" LF_Y "Geometry: " LF_0 "0,0 0x0\n"
    "\t" LF_Y "Scale: " LF_0 "1\n"
    LF_G "Output: " LF_0 "4 DVI-I-1\n"
    "\t" LF_G "enabled" LF_0 "\n"
    "\t" LF_G "connected" LF_0 "\n"
    "\t" LF_Y "priority 3" LF_0 "\n"
    "\t" LF_Y "DVI" LF_0 "\n"
    "\t" LF_B "Modes: " LF_0 " 0:" LF_G "1920x1080@60*" LF_0 "! \n"
    "\t" LF_Y "Geometry: " LF_0 "3488,0 1920x1080\n"
    "\t" LF_Y "Scale: " LF_0 "1\n";

// Plasma 5: a whole output on its "Output:" line.
inline constexpr const char* kKscreenDoctorPlasma5 =
    LF_G "Output: " LF_0 "65 eDP-1 " LF_G "enabled" LF_0 " " LF_G "connected" LF_0 " " LF_Y "priority 2" LF_0 " "
    LF_Y "Panel" LF_0 LF_B " Modes: " LF_0 "66:" LF_G "1920x1080@60*" LF_0 "! 67:1920x1080@48 "
    LF_Y "Geometry: " LF_0 "0,0 1536x864 " LF_Y "Scale: " LF_0 "1.25 " LF_Y "Rotation: " LF_0 "1 "
    LF_Y "Overscan: " LF_0 "0 " LF_Y "Vrr: " LF_0 "incapable " LF_Y "RgbRange: " LF_0 "unknown\n"
    LF_G "Output: " LF_0 "70 DP-2 " LF_G "enabled" LF_0 " " LF_G "connected" LF_0 " " LF_Y "priority 1" LF_0 " "
    LF_Y "DisplayPort" LF_0 LF_B " Modes: " LF_0 "71:" LF_G "2560x1440@144*" LF_0 "! "
    LF_Y "Geometry: " LF_0 "1536,0 2560x1440 " LF_Y "Scale: " LF_0 "1 " LF_Y "Rotation: " LF_0 "1\n"
    LF_G "Output: " LF_0 "80 HDMI-A-1 " LF_R "disabled" LF_0 " " LF_R "disconnected" LF_0 " " LF_Y "priority 0" LF_0
    " " LF_Y "HDMI" LF_0 LF_B " Modes: " LF_0 LF_Y "Geometry: " LF_0 "0,0 0x0 " LF_Y "Scale: " LF_0 "1\n";

#undef LF_G
#undef LF_Y
#undef LF_B
#undef LF_R
#undef LF_0

// Size and placement sit in different sections: "Monitors" gives each monitor's current mode,
// while "Logical monitors" gives position, scale and primary flag and names its monitor on the
// line under "Monitors: (1)". With the tests' numbers, eDP-1 is 2880x1800 at scale 2.0, so
// 1440x900 at (0, 0), and HDMI-1 is 3840x2160 at scale 1.5, so 2560x1440 at (1440, 0). The tree
// prefixes are multi-byte UTF-8 characters, properties use "⇒", and HDMI-1's display name ends in
// an escaped double quote.
inline constexpr const char* kGdctlShow =
    "Monitors:\n"
    "├──Monitor eDP-1 (Built-in display)\n"
    "│  ├──Vendor: BOE\n"
    "│  ├──Product: 0x0bca\n"
    "│  ├──Serial: 0x00000000\n"
    "│  ├──Current mode\n"
    "│  │   └──2880x1800@60.001\n"
    "│  ├──Preferred mode\n"
    "│  │   └──2880x1800@60.001\n"
    "│  ├──Supported modes\n"
    "│  │   ├──2880x1800@60.001\n"
    "│  │   └──2880x1800@48.000\n"
    "│  └──Properties: (3)\n"
    "│      ├──is-builtin ⇒ yes\n"
    "│      ├──display-name ⇒ Built-in display\n"
    "│      └──is-for-lease ⇒ no\n"
    "├──Monitor HDMI-1 (LG Electronics 27\")\n"
    "│  ├──Vendor: GSM\n"
    "│  ├──Product: LG HDR 4K\n"
    "│  ├──Serial: 0x0001e2b4\n"
    "│  ├──Current mode\n"
    "│  │   └──3840x2160@60.000\n"
    "│  ├──Preferred mode\n"
    "│  │   └──3840x2160@60.000\n"
    "│  ├──Supported modes\n"
    "│  │   ├──3840x2160@60.000\n"
    "│  │   ├──3840x2160@30.000\n"
    "│  │   └──1920x1080@60.000\n"
    "│  └──Properties: (2)\n"
    "│      ├──is-builtin ⇒ no\n"
    "│      └──display-name ⇒ LG Electronics 27\"\n"
    "└──Monitor DVI-I-1 (Unknown)\n"
    "   ├──Vendor: LMF\n"
    "   ├──Product: LumenFold\n"
    "   ├──Serial: 0x00000001\n"
    "   ├──Current mode\n"
    "   │   └──1920x1080@60.000\n"
    "   └──Properties: (1)\n"
    "       └──is-builtin ⇒ no\n"
    "\n"
    "Logical monitors:\n"
    "├──Logical monitor #1\n"
    "│  ├──Position: (0, 0)\n"
    "│  ├──Scale: 2.0\n"
    "│  ├──Transform: normal\n"
    "│  ├──Primary: yes\n"
    "│  ├──Monitors: (1)\n"
    "│  │   └──eDP-1 (Built-in display)\n"
    "│  └──Properties: (0)\n"
    "├──Logical monitor #2\n"
    "│  ├──Position: (1440, 0)\n"
    "│  ├──Scale: 1.5\n"
    "│  ├──Transform: 90\n"
    "│  ├──Primary: no\n"
    "│  └──Monitors: (1)\n"
    "│      └──HDMI-1 (LG Electronics 27\")\n"
    "└──Logical monitor #3\n"
    "   ├──Position: (-1920, 0)\n"
    "   ├──Scale: 1.0\n"
    "   ├──Transform: normal\n"
    "   ├──Primary: no\n"
    "   └──Monitors: (1)\n"
    "       └──DVI-I-1 (Unknown)\n";

// Each output is a header line at column 0 followed by two-space-indented properties, with mode
// lines indented four spaces. eDP-1's first mode carries both flags in "(preferred, current)",
// while HDMI-A-1 lists its preferred 3840x2160 first and marks 2560x1440 as current; the tests
// expect 2560x1440 at 1440,0 with scale 1. DP-2 says "Enabled: no" and has no Position, Scale or
// current mode, and DVI-I-1 sits left of the origin at -1920,0; neither appears among the expected
// real displays.
inline constexpr const char* kWlrRandr =
    "eDP-1 \"Sharp Corporation 0x1515 (eDP-1)\"\n"
    "  Make: Sharp Corporation\n"
    "  Model: 0x1515\n"
    "  Serial: (null)\n"
    "  Physical size: 290x190 mm\n"
    "  Enabled: yes\n"
    "  Modes:\n"
    "    2880x1800 px, 60.001000 Hz (preferred, current)\n"
    "    2880x1800 px, 48.000000 Hz\n"
    "  Position: 0,0\n"
    "  Transform: normal\n"
    "  Scale: 2.000000\n"
    "  Adaptive Sync: disabled\n"
    "HDMI-A-1 \"LG Electronics LG HDR 4K 0x0001E2B4 (HDMI-A-1)\"\n"
    "  Make: LG Electronics\n"
    "  Model: LG HDR 4K\n"
    "  Serial: 0x0001E2B4\n"
    "  Physical size: 600x340 mm\n"
    "  Enabled: yes\n"
    "  Modes:\n"
    "    3840x2160 px, 60.000000 Hz (preferred)\n"
    "    2560x1440 px, 59.951000 Hz (current)\n"
    "    1920x1080 px, 60.000000 Hz\n"
    "  Position: 1440,0\n"
    "  Transform: normal\n"
    "  Scale: 1.000000\n"
    "  Adaptive Sync: disabled\n"
    "DP-2 \"Dell Inc. DELL P2419H 7WPMJ93 (DP-2)\"\n"
    "  Make: Dell Inc.\n"
    "  Model: DELL P2419H\n"
    "  Serial: 7WPMJ93\n"
    "  Physical size: 530x300 mm\n"
    "  Enabled: no\n"
    "  Modes:\n"
    "    1920x1080 px, 60.000000 Hz (preferred)\n"
    "    1280x720 px, 60.000000 Hz\n"
    "DVI-I-1 \"Unknown Unknown (DVI-I-1)\"\n"
    "  Enabled: yes\n"
    "  Modes:\n"
    "    1920x1080 px, 60.000000 Hz (current)\n"
    "  Position: -1920,0\n"
    "  Transform: normal\n"
    "  Scale: 1.000000\n";

// Two outputs, the virtual one first and switched off (no current mode), with no blank line
// before the next output's block.
inline constexpr const char* kWlrRandrVirtualFirst =
    "DVI-I-1 \"Unknown Unknown (DVI-I-1)\"\n"
    "  Enabled: no\n"
    "  Modes:\n"
    "    2560x1600 px, 120.000000 Hz (preferred)\n"
    "HDMI-A-1 \"LG Electronics LG HDR 4K 0x0001E2B4 (HDMI-A-1)\"\n"
    "  Enabled: yes\n"
    "  Modes:\n"
    "    2560x1440 px, 59.951000 Hz (current)\n"
    "  Position: 0,0\n"
    "  Scale: 1.000000\n";

}  // namespace lumenfold::geometry::fixtures
