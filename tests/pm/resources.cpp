// Resources bound into the window-model tests: a dialog, a nested menu, an icon, help tables.
#include "resources.h"

namespace {

// Constant tables describe a dialog, a menu bar with nested submenus, an icon, help tables and
// accessible names. They are built from the bottom up: item arrays come first, then the templates
// that point to them, then one list that binds each to a type and an id. WinProgramResources hands
// out that list. The tables refer to each other by plain pointers, which stay valid because all
// have static storage.
const PRESPARAMDEF kListColours[] = {
    {PP_FOREGROUNDCOLOR, 0x7F3F7F, nullptr},
    {PP_BACKGROUNDCOLOR, 0x2AC3FF, nullptr},
    {PP_FONTNAMESIZE, 0, "5.System VIO"},
};
// The structure starts with its own size; 12 is the text limit, and the selection is empty, from 0
// to 0.
const ENTRYFDATA kEntryData{sizeof(ENTRYFDATA), 12, 0, 0};

constexpr ULONG kVis = WS_VISIBLE | WS_TABSTOP;

// The static text alone leaves out kVis, so it is neither visible nor a tab stop. The 3 after
// kListColours must match that array's length.
const DLGITEMDEF kItems[] = {
    {WC_COMBOBOX, "", kCombo, 55, 60, 24, 35, kVis | CBS_DROPDOWNLIST, nullptr, nullptr, 0},
    {WC_ENTRYFIELD, "\\path", kEntry, 83, 87, 208, 7, kVis | ES_MARGIN, &kEntryData, nullptr, 0},
    {WC_BUTTON, "Extract", kButton, 9, 21, 35, 14, kVis | BS_PUSHBUTTON, nullptr, nullptr, 0},
    {WC_LISTBOX, "", kList, 12, 108, 277, 107, kVis | LS_NOADJUSTPOS | LS_EXTENDEDSEL, nullptr, kListColours,
     3},
    {WC_LISTBOX, "", kSingleList, 94, 7, 198, 77, kVis | LS_NOADJUSTPOS, nullptr, nullptr, 0},
    {WC_STATIC, "Total:", kStatic, 16, 100, 265, 6, SS_TEXT | DT_LEFT | DT_TOP, nullptr, nullptr, 0},
};

// The item count is computed from kItems, so a new control needs no change here.
const DLGTEMPLATEDEF kDialog{
    kDialogId, 437,        "Test v1",       0, 0,      302,
    234,       WS_VISIBLE, FCF_NOBYTEALIGN, 0, kItems, static_cast<USHORT>(sizeof kItems / sizeof kItems[0])};

const MENUITEMDEF kWavItems[] = {
    {"~8 bit", kItem8Bit, MIS_TEXT, 0, nullptr},
    {"~16 bit", kItem16Bit, MIS_TEXT, 0, nullptr},
    {nullptr, MID_SEPARATOR, MIS_SEPARATOR, 0, nullptr},
    {"~44100", kItem44100, MIS_TEXT, MIA_DISABLED, nullptr},
};
// Menu counts are written by hand and include separators: three choices and one separator make 4.
const MENUTEMPLATEDEF kWav{850, kWavItems, 4};
const MENUITEMDEF kFormatItems[] = {
    {"~RAW", kItemRaw, MIS_TEXT, 0, nullptr},
    {"~WAV", kItemWav, MIS_TEXT | MIS_SUBMENU, 0, &kWav},
};
const MENUTEMPLATEDEF kFormat{850, kFormatItems, 2};
const MENUITEMDEF kConfigItems[] = {
    {"~Format", kItemFormat, MIS_TEXT | MIS_SUBMENU, 0, &kFormat},
    {"~Exit", kItemExit, MIS_TEXT, 0, nullptr},
};
const MENUTEMPLATEDEF kConfig{850, kConfigItems, 2};
const MENUITEMDEF kOffItems[] = {{"~Hidden", kItemUnderDisabled, MIS_TEXT, 0, nullptr}};
const MENUTEMPLATEDEF kOff{850, kOffItems, 1};
// The ~CDrom entry is a submenu with no template behind it, while ~Off is disabled but holds an
// enabled item.
const MENUITEMDEF kBarItems[] = {
    {"Confi~g", kItemConfig, MIS_TEXT | MIS_SUBMENU, 0, &kConfig},
    {"~CDrom", kItemCdrom, MIS_TEXT | MIS_SUBMENU, 0, nullptr},
    {"~Off", kItemOff, MIS_TEXT | MIS_SUBMENU, MIA_DISABLED, &kOff},
};
const MENUTEMPLATEDEF kBar{850, kBarItems, 3};

const ULONG kPalette[16] = {};
// Sizes follow from 32 by 32 pixels: the mask has 32 / 8 = 4 bytes a row and 64 rows, twice the
// height; the image has 32 * 4 / 8 = 16 bytes a row.
const BYTE kMask[4 * 64] = {};
const BYTE kImage[16 * 32] = {};
const POINTERDEF kIcon{32, 32, 16, 16, 4, kPalette, kMask, kImage};

const HELPTABLEENTRY kHelpTable[] = {{kFrameId, 0xFFFF0000u | kHelpSubtableId, 1000}, {0, 0, 0}};
// The leading 2 is the number of values in each entry, here a control id and its help panel id;
// the 0 ends the table.
const USHORT kHelpSubtable[] = {2, kEntry, 2020, kCombo, 2011, 0};

// The combo box and the list with no label beside them; a name for a control the dialog does
// not hold and another dialog's table change nothing.
const ACCNAMEDEF kNames[] = {
    {kCombo, "Target drive"}, {kSingleList, "Messages"}, {4242, "Nowhere"}, {0, nullptr}};
// kEntry does exist in the dialog, so this name would show up if the wrong table were applied.
const ACCNAMEDEF kOtherNames[] = {{kEntry, "Not this dialog's"}, {0, nullptr}};

// Ids need to be unique only within a type: kMenuId names both the menu and the icon. The zero row
// ends the list and must stay last.
const RESOURCEDEF kResources[] = {
    {RT_DIALOG, kDialogId, &kDialog},
    {RT_ACCNAMES, kDialogId, kNames},
    {RT_ACCNAMES, kDialogId + 1, kOtherNames},
    {RT_MENU, kMenuId, &kBar},
    {RT_POINTER, kMenuId, &kIcon},
    {RT_HELPTABLE, kHelpTableId, kHelpTable},
    {RT_HELPSUBTABLE, kHelpSubtableId, kHelpSubtable},
    {0, 0, nullptr},
};

}  // namespace

const RESOURCEDEF* WinProgramResources() { return kResources; }
