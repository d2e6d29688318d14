// Resources of the help manager tests: a frame's menu and dialog, a help table and subtable.
#include "resources.h"

namespace helptest {
namespace {

constexpr ULONG kVis = WS_VISIBLE | WS_TABSTOP;

const DLGITEMDEF kItems[] = {
    {WC_ENTRYFIELD, "", kEntry, 10, 10, 100, 8, kVis, nullptr, nullptr, 0},
    {WC_COMBOBOX, "", kCombo, 10, 30, 30, 40, kVis | CBS_DROPDOWNLIST, nullptr, nullptr, 0},
    {WC_BUTTON, "Go", kButton, 10, 80, 30, 14, kVis | BS_PUSHBUTTON, nullptr, nullptr, 0},
    {WC_BUTTON, "Bare", kBareButton, 50, 80, 30, 14, kVis | BS_PUSHBUTTON, nullptr, nullptr, 0},
};
const DLGTEMPLATEDEF kDialog{
    kFrameId, 437,        "Help test",     0, 0,      200,
    120,      WS_VISIBLE, FCF_NOBYTEALIGN, 0, kItems, static_cast<USHORT>(sizeof kItems / sizeof kItems[0])};

const MENUITEMDEF kSettingsItems[] = {
    {"~Speed", kMenuSpeed, MIS_TEXT, 0, nullptr},
    {nullptr, MID_SEPARATOR, MIS_SEPARATOR, 0, nullptr},
};
const MENUTEMPLATEDEF kSettings{850, kSettingsItems, 2};
// The first item shares its id with the frame, as a program's menu may.
const MENUITEMDEF kBarItems[] = {
    {"~Settings", kFrameId, MIS_TEXT | MIS_SUBMENU, 0, &kSettings},
    {"~Other", kMenuOther, MIS_TEXT, 0, nullptr},
};
const MENUTEMPLATEDEF kBar{850, kBarItems, 2};

const HELPTABLEENTRY kHelpTable[] = {{kFrameId, 0xFFFF0000u | kHelpSubtableId, kPanelWindow}, {0, 0, 0}};
// Entry size in words, then id / panel pairs, then 0.
// clang-format off
const USHORT kHelpSubtable[] = {
    2,
    kEntry, kPanelEntry,
    kCombo, kPanelCombo,
    kFrameId, kPanelSettings,
    kMenuSpeed, kPanelSpeed,
    kButton, kPanelNotInLibrary,
    0,
};
// clang-format on

const RESOURCEDEF kResources[] = {
    {RT_DIALOG, kFrameId, &kDialog},
    {RT_MENU, kFrameId, &kBar},
    {RT_HELPTABLE, kHelpTableId, kHelpTable},
    {RT_HELPSUBTABLE, kHelpSubtableId, kHelpSubtable},
    {0, 0, nullptr},
};

}  // namespace
}  // namespace helptest

const RESOURCEDEF* WinProgramResources() { return helptest::kResources; }
