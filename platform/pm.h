// Window-system services for the program: handles, queues, messages, windows, controls,
// menus, message boxes and help, under the names and numbers the program uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// ---------------------------------------------------------------------------------------------
// Handles and message parameters. Message parameters and window words hold host pointers.
using HAB = ULONG;
using HMQ = ULONG;
using HWND = ULONG;
using HENUM = ULONG;
using HPOINTER = ULONG;
using HMODULE = ULONG;
using HELPINSTANCE_HANDLE = ULONG;  // HWND of the help instance
using MPARAM = void*;
using MRESULT = void*;

inline constexpr HWND HWND_DESKTOP = 1;
inline constexpr HWND HWND_OBJECT = 2;
inline constexpr HWND HWND_TOP = 3;
inline constexpr HWND HWND_BOTTOM = 4;

using PFNWP = MRESULT (*)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// MPARAM / MRESULT construction and extraction.
inline constexpr MPARAM MPVOID = nullptr;
inline MPARAM MPFROMLONG(std::intptr_t l) { return reinterpret_cast<MPARAM>(l); }
inline MPARAM MPFROMSHORT(USHORT s) { return reinterpret_cast<MPARAM>(std::uintptr_t{s}); }
inline MPARAM MPFROM2SHORT(USHORT lo, USHORT hi) {
  return reinterpret_cast<MPARAM>(std::uintptr_t{lo} | (std::uintptr_t{hi} << 16));
}
inline MPARAM MPFROMP(const void* p) { return const_cast<void*>(p); }
inline MPARAM MPFROMHWND(HWND h) { return reinterpret_cast<MPARAM>(std::uintptr_t{h}); }
inline USHORT SHORT1FROMMP(MPARAM mp) {
  return static_cast<USHORT>(reinterpret_cast<std::uintptr_t>(mp) & 0xFFFF);
}
inline USHORT SHORT2FROMMP(MPARAM mp) {
  return static_cast<USHORT>((reinterpret_cast<std::uintptr_t>(mp) >> 16) & 0xFFFF);
}
inline LONG LONGFROMMP(MPARAM mp) { return static_cast<LONG>(reinterpret_cast<std::intptr_t>(mp)); }
inline void* PVOIDFROMMP(MPARAM mp) { return mp; }
inline HWND HWNDFROMMP(MPARAM mp) { return static_cast<HWND>(reinterpret_cast<std::uintptr_t>(mp)); }
inline MRESULT MRFROMLONG(std::intptr_t l) { return reinterpret_cast<MRESULT>(l); }
inline MRESULT MRFROMSHORT(SHORT s) { return reinterpret_cast<MRESULT>(std::intptr_t{s}); }
inline MRESULT MRFROM2SHORT(USHORT lo, USHORT hi) { return MPFROM2SHORT(lo, hi); }
inline LONG LONGFROMMR(MRESULT mr) { return static_cast<LONG>(reinterpret_cast<std::intptr_t>(mr)); }
inline SHORT SHORT1FROMMR(MRESULT mr) {
  return static_cast<SHORT>(reinterpret_cast<std::uintptr_t>(mr) & 0xFFFF);
}

// ---------------------------------------------------------------------------------------------
// Records.
struct POINTL {
  LONG x;
  LONG y;
};

struct RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
};

struct SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
};

struct QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
};

struct TRACKINFO {
  LONG cxBorder;
  LONG cyBorder;
  LONG cxGrid;
  LONG cyGrid;
  LONG cxKeyboard;
  LONG cyKeyboard;
  RECTL rclTrack;
  RECTL rclBoundary;
  POINTL ptlMinTrackSize;
  POINTL ptlMaxTrackSize;
  ULONG fs;
};

struct MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  HWND hwndSubMenu;
  std::uintptr_t hItem;
};

#pragma pack(push, 1)
struct FRAMECDATA {
  USHORT cb;
  ULONG flCreateFlags;
  USHORT hmodResources;
  USHORT idResources;
};
#pragma pack(pop)
static_assert(sizeof(FRAMECDATA) == 10);

// Entry-field control data (text limit and initial selection).
struct ENTRYFDATA {
  USHORT cb;
  USHORT cchEditLimit;
  USHORT ichMinSel;
  USHORT ichMaxSel;
};

// Help Manager initialisation. The old record was 44 bytes of 32-bit fields; ours holds host
// pointers, and the Help Manager accepts any cb of 44 or more.
struct HELPINIT {
  ULONG cb;
  ULONG ulReturnCode;
  const char* pszTutorialName;
  std::uintptr_t phtHelpTable;  // resource form: 0xFFFF0000 | help table id
  HMODULE hmodHelpTableModule;
  HMODULE hmodAccelActionBarModule;
  ULONG idAccelTable;
  ULONG idActionBar;
  const char* pszHelpWindowTitle;
  ULONG fShowPanelId;
  const char* pszHelpLibraryName;
};
inline constexpr std::uintptr_t PHELPTABLE_FROM_ID(USHORT id) { return 0xFFFF0000u | id; }
inline constexpr ULONG CMIC_HIDE_PANEL_ID = 0;
inline constexpr ULONG CMIC_SHOW_PANEL_ID = 1;

// ---------------------------------------------------------------------------------------------
// Resources bound into the program. The program defines WinProgramResources() (below); the
// platform loads dialogs, menus, icons and help tables from it for module handle 0.
inline constexpr ULONG RT_POINTER = 1;
inline constexpr ULONG RT_MENU = 3;
inline constexpr ULONG RT_DIALOG = 4;
inline constexpr ULONG RT_HELPTABLE = 18;
inline constexpr ULONG RT_HELPSUBTABLE = 19;
// The platform's own resource type: what screen readers call the controls of a dialog template
// (same id) that no label beside them names. Its data is an ACCNAMEDEF table.
inline constexpr ULONG RT_ACCNAMES = 0x7F01;

struct ACCNAMEDEF {
  USHORT id;         // a control of the dialog; 0 ends the table
  const char* name;  // what it is, in a few words
};

// Presentation parameter of a template control. Colours are 0x00RRGGBB (blue in the low byte).
struct PRESPARAMDEF {
  ULONG id;             // PP_FOREGROUNDCOLOR, PP_BACKGROUNDCOLOR, PP_FONTNAMESIZE
  ULONG ulColour;       // for colours
  const char* pszFont;  // for PP_FONTNAMESIZE, "10.Helv"
};

struct DLGITEMDEF {
  const char* pszClass;  // WC_BUTTON, ...
  const char* pszText;
  USHORT id;
  SHORT x, y, cx, cy;  // dialog units, from the lower-left corner of the dialog
  ULONG flStyle;
  const void* pCtlData;  // ENTRYFDATA for entry fields, else null
  const PRESPARAMDEF* pPresParams;
  USHORT cPresParams;
};

struct DLGTEMPLATEDEF {
  USHORT id;
  USHORT codepage;
  const char* pszText;
  SHORT x, y, cx, cy;  // dialog units
  ULONG flStyle;
  ULONG flFrameCtlData;  // FCF_* given as the dialog's control data
  USHORT idFocus;        // 0: no initial focus item
  const DLGITEMDEF* pItems;
  USHORT cItems;
};

struct MENUTEMPLATEDEF;
struct MENUITEMDEF {
  const char* pszText;  // null for separators
  USHORT id;
  USHORT afStyle;
  USHORT afAttribute;
  const MENUTEMPLATEDEF* pSubmenu;  // null unless MIS_SUBMENU
};
struct MENUTEMPLATEDEF {
  USHORT codepage;
  const MENUITEMDEF* pItems;
  USHORT cItems;
};

// A colour icon: AND/XOR masks (1 bit per pixel, rows bottom-up, cx x 2*cy) and a 4-bit image.
struct POINTERDEF {
  USHORT cx, cy;
  USHORT xHotspot, yHotspot;
  USHORT cBitCount;       // 4
  const ULONG* pPalette;  // 16 entries, 0x00RRGGBB
  const BYTE* pbMask;     // cx/8 * 2*cy bytes: AND mask rows then XOR mask rows
  const BYTE* pbImage;    // cx/2 * cy bytes, two pixels per byte, high nibble first
};

#pragma pack(push, 2)
struct HELPTABLEENTRY {
  USHORT idAppWindow;      // 0 ends the table
  ULONG phstHelpSubTable;  // 0xFFFF0000 | subtable id
  USHORT idExtPanel;
};
#pragma pack(pop)
static_assert(sizeof(HELPTABLEENTRY) == 8);

struct RESOURCEDEF {
  ULONG type;  // RT_*
  ULONG id;
  const void* pData;  // DLGTEMPLATEDEF, MENUTEMPLATEDEF, POINTERDEF, HELPTABLEENTRY[], USHORT[], ACCNAMEDEF[]
};

// Defined by the program (a weak empty default lives in the platform): the resource directory,
// terminated by an entry of type 0.
const RESOURCEDEF* WinProgramResources();

// ---------------------------------------------------------------------------------------------
// Messages.
inline constexpr ULONG WM_NULL = 0x0000;
inline constexpr ULONG WM_CREATE = 0x0001;
inline constexpr ULONG WM_DESTROY = 0x0002;
inline constexpr ULONG WM_ENABLE = 0x0004;
inline constexpr ULONG WM_SHOW = 0x0005;
inline constexpr ULONG WM_MOVE = 0x0006;
inline constexpr ULONG WM_SIZE = 0x0007;
inline constexpr ULONG WM_SETWINDOWPARAMS = 0x000B;
inline constexpr ULONG WM_QUERYWINDOWPARAMS = 0x000C;
inline constexpr ULONG WM_COMMAND = 0x0020;
inline constexpr ULONG WM_SYSCOMMAND = 0x0021;
inline constexpr ULONG WM_HELP = 0x0022;
inline constexpr ULONG WM_CLOSE = 0x0029;
inline constexpr ULONG WM_QUIT = 0x002A;
inline constexpr ULONG WM_CONTROL = 0x0030;
inline constexpr ULONG WM_INITMENU = 0x0033;
inline constexpr ULONG WM_MENUSELECT = 0x0034;
inline constexpr ULONG WM_MENUEND = 0x0035;
inline constexpr ULONG WM_INITDLG = 0x003B;
inline constexpr ULONG WM_TRANSLATEACCEL = 0x004B;
inline constexpr ULONG WM_QUERYTRACKINFO = 0x004C;
inline constexpr ULONG WM_QUERYBORDERSIZE = 0x004D;
inline constexpr ULONG WM_FORMATFRAME = 0x0050;
inline constexpr ULONG WM_WINDOWPOSCHANGED = 0x0055;
inline constexpr ULONG WM_USER = 0x1000;

// Command sources in mp2 of WM_COMMAND (low 16 bits).
inline constexpr USHORT CMDSRC_PUSHBUTTON = 1;
inline constexpr USHORT CMDSRC_MENU = 2;
inline constexpr USHORT CMDSRC_OTHER = 0;

// System commands.
inline constexpr USHORT SC_CLOSE = 0x8004;

// List boxes (also the list of a combo box).
inline constexpr ULONG LM_QUERYITEMCOUNT = 0x0160;
inline constexpr ULONG LM_INSERTITEM = 0x0161;
inline constexpr ULONG LM_SETTOPINDEX = 0x0162;
inline constexpr ULONG LM_DELETEITEM = 0x0163;
inline constexpr ULONG LM_SELECTITEM = 0x0164;
inline constexpr ULONG LM_QUERYSELECTION = 0x0165;
inline constexpr ULONG LM_SETITEMTEXT = 0x0166;
inline constexpr ULONG LM_QUERYITEMTEXTLENGTH = 0x0167;
inline constexpr ULONG LM_QUERYITEMTEXT = 0x0168;
inline constexpr ULONG LM_QUERYTOPINDEX = 0x016B;
inline constexpr ULONG LM_DELETEALL = 0x016E;
inline constexpr SHORT LIT_END = -1;
inline constexpr SHORT LIT_FIRST = -1;
inline constexpr SHORT LIT_NONE = -1;
inline constexpr SHORT LIT_ERROR = -3;

// Entry fields.
inline constexpr ULONG EM_SETTEXTLIMIT = 0x0143;

// Menus.
inline constexpr ULONG MM_INSERTITEM = 0x0180;
inline constexpr ULONG MM_DELETEITEM = 0x0181;
inline constexpr ULONG MM_QUERYITEM = 0x0182;
inline constexpr ULONG MM_QUERYITEMCOUNT = 0x0184;
inline constexpr ULONG MM_QUERYITEMTEXT = 0x018B;
inline constexpr ULONG MM_SETITEMTEXT = 0x018E;
inline constexpr ULONG MM_ITEMIDFROMPOSITION = 0x0190;
inline constexpr ULONG MM_QUERYITEMATTR = 0x0191;
inline constexpr ULONG MM_SETITEMATTR = 0x0192;
inline constexpr SHORT MIT_END = -1;
inline constexpr SHORT MIT_NONE = -1;
inline constexpr SHORT MIT_ERROR = -1;
inline constexpr USHORT MIS_TEXT = 0x0001;
inline constexpr USHORT MIS_BITMAP = 0x0002;
inline constexpr USHORT MIS_SEPARATOR = 0x0004;
inline constexpr USHORT MIS_SUBMENU = 0x0010;
inline constexpr USHORT MIS_SYSCOMMAND = 0x0040;
inline constexpr USHORT MIS_HELP = 0x0080;
inline constexpr USHORT MIS_STATIC = 0x0100;
inline constexpr USHORT MIS_BUTTONSEPARATOR = 0x0200;
inline constexpr USHORT MIS_BREAK = 0x0400;
inline constexpr USHORT MIA_NODISMISS = 0x0020;
inline constexpr USHORT MIA_FRAMED = 0x1000;
inline constexpr USHORT MIA_CHECKED = 0x2000;
inline constexpr USHORT MIA_DISABLED = 0x4000;
inline constexpr USHORT MIA_HILITED = 0x8000;
inline constexpr USHORT MID_SEPARATOR = 65535;

// Help manager.
inline constexpr ULONG HM_DISPLAY_HELP = 0x0222;
inline constexpr ULONG HM_HELP_INDEX = 0x022A;
inline constexpr ULONG HM_HELP_CONTENTS = 0x022B;

// Notification codes (high 16 bits of mp1 of WM_CONTROL).
inline constexpr USHORT LN_SELECT = 1;
inline constexpr USHORT LN_SETFOCUS = 2;
inline constexpr USHORT LN_KILLFOCUS = 3;
inline constexpr USHORT LN_ENTER = 5;
inline constexpr USHORT CBN_EFCHANGE = 1;
inline constexpr USHORT CBN_SHOWLIST = 4;
inline constexpr USHORT CBN_LBSELECT = 6;
inline constexpr USHORT EN_SETFOCUS = 1;
inline constexpr USHORT EN_KILLFOCUS = 2;
inline constexpr USHORT EN_CHANGE = 4;

// ---------------------------------------------------------------------------------------------
// Window classes, styles and frame flags.
inline constexpr const char* WC_FRAME = "#1";
inline constexpr const char* WC_COMBOBOX = "#2";
inline constexpr const char* WC_BUTTON = "#3";
inline constexpr const char* WC_MENU = "#4";
inline constexpr const char* WC_STATIC = "#5";
inline constexpr const char* WC_ENTRYFIELD = "#6";
inline constexpr const char* WC_LISTBOX = "#7";
inline constexpr const char* WC_TITLEBAR = "#9";
inline constexpr const char* WC_DIALOG = "#37";  // dialogs loaded from templates

inline constexpr ULONG WS_VISIBLE = 0x80000000;
inline constexpr ULONG WS_DISABLED = 0x40000000;
inline constexpr ULONG WS_CLIPCHILDREN = 0x20000000;
inline constexpr ULONG WS_CLIPSIBLINGS = 0x10000000;
inline constexpr ULONG WS_PARENTCLIP = 0x08000000;
inline constexpr ULONG WS_SAVEBITS = 0x04000000;
inline constexpr ULONG WS_SYNCPAINT = 0x02000000;
inline constexpr ULONG WS_MINIMIZED = 0x01000000;
inline constexpr ULONG WS_MAXIMIZED = 0x00800000;
inline constexpr ULONG WS_GROUP = 0x00010000;
inline constexpr ULONG WS_TABSTOP = 0x00020000;

inline constexpr ULONG BS_PUSHBUTTON = 0;
inline constexpr ULONG BS_DEFAULT = 0x0400;
inline constexpr ULONG SS_TEXT = 0x0001;
inline constexpr ULONG SS_GROUPBOX = 0x0005;
inline constexpr ULONG DT_LEFT = 0x0000;
inline constexpr ULONG DT_CENTER = 0x0100;
inline constexpr ULONG DT_RIGHT = 0x0200;
inline constexpr ULONG DT_TOP = 0x0000;
inline constexpr ULONG DT_VCENTER = 0x0400;
inline constexpr ULONG DT_BOTTOM = 0x0800;
inline constexpr ULONG ES_LEFT = 0x0000;
inline constexpr ULONG ES_MARGIN = 0x0008;
inline constexpr ULONG LS_MULTIPLESEL = 0x0001;
inline constexpr ULONG LS_NOADJUSTPOS = 0x0004;
inline constexpr ULONG LS_EXTENDEDSEL = 0x0010;
inline constexpr ULONG CBS_SIMPLE = 0x0001;
inline constexpr ULONG CBS_DROPDOWN = 0x0002;
inline constexpr ULONG CBS_DROPDOWNLIST = 0x0004;

inline constexpr ULONG FCF_TITLEBAR = 0x00000001;
inline constexpr ULONG FCF_SYSMENU = 0x00000002;
inline constexpr ULONG FCF_MENU = 0x00000004;
inline constexpr ULONG FCF_SIZEBORDER = 0x00000008;
inline constexpr ULONG FCF_MINBUTTON = 0x00000010;
inline constexpr ULONG FCF_MAXBUTTON = 0x00000020;
inline constexpr ULONG FCF_MINMAX = 0x00000030;
inline constexpr ULONG FCF_VERTSCROLL = 0x00000040;
inline constexpr ULONG FCF_HORZSCROLL = 0x00000080;
inline constexpr ULONG FCF_DLGBORDER = 0x00000100;
inline constexpr ULONG FCF_BORDER = 0x00000200;
inline constexpr ULONG FCF_SHELLPOSITION = 0x00000400;
inline constexpr ULONG FCF_TASKLIST = 0x00000800;
inline constexpr ULONG FCF_NOBYTEALIGN = 0x00001000;
inline constexpr ULONG FCF_NOMOVEWITHOWNER = 0x00002000;
inline constexpr ULONG FCF_ICON = 0x00004000;
inline constexpr ULONG FCF_ACCELTABLE = 0x00008000;

// Frame control ids.
inline constexpr USHORT FID_SYSMENU = 0x8002;
inline constexpr USHORT FID_TITLEBAR = 0x8003;
inline constexpr USHORT FID_MINMAX = 0x8004;
inline constexpr USHORT FID_MENU = 0x8005;
inline constexpr USHORT FID_CLIENT = 0x8008;

// Presentation parameters.
inline constexpr ULONG PP_FOREGROUNDCOLOR = 1;
inline constexpr ULONG PP_BACKGROUNDCOLOR = 3;
inline constexpr ULONG PP_FONTNAMESIZE = 15;

// Window positions.
inline constexpr ULONG SWP_SIZE = 0x0001;
inline constexpr ULONG SWP_MOVE = 0x0002;
inline constexpr ULONG SWP_ZORDER = 0x0004;
inline constexpr ULONG SWP_SHOW = 0x0008;
inline constexpr ULONG SWP_HIDE = 0x0010;
inline constexpr ULONG SWP_NOREDRAW = 0x0020;
inline constexpr ULONG SWP_NOADJUST = 0x0040;
inline constexpr ULONG SWP_ACTIVATE = 0x0080;
inline constexpr ULONG SWP_DEACTIVATE = 0x0100;
inline constexpr ULONG SWP_MINIMIZE = 0x0400;
inline constexpr ULONG SWP_MAXIMIZE = 0x0800;
inline constexpr ULONG SWP_RESTORE = 0x1000;

// Window words and relations.
inline constexpr LONG QWL_USER = 0;
inline constexpr LONG QWS_ID = -1;
inline constexpr LONG QW_NEXT = 0;
inline constexpr LONG QW_PREV = 1;
inline constexpr LONG QW_TOP = 2;
inline constexpr LONG QW_BOTTOM = 3;
inline constexpr LONG QW_OWNER = 4;
inline constexpr LONG QW_PARENT = 5;

// System values.
inline constexpr LONG SV_CXSCREEN = 20;
inline constexpr LONG SV_CYSCREEN = 21;
inline constexpr LONG SV_CXSIZEBORDER = 4;
inline constexpr LONG SV_CYSIZEBORDER = 5;
inline constexpr LONG SV_CYTITLEBAR = 30;
inline constexpr LONG SV_CYMENU = 31;

// Message boxes and alarms.
inline constexpr ULONG MB_OK = 0x0000;
inline constexpr ULONG MB_OKCANCEL = 0x0001;
inline constexpr ULONG MB_YESNO = 0x0004;
inline constexpr ULONG MB_ICONQUESTION = 0x0010;
inline constexpr ULONG MB_ICONEXCLAMATION = 0x0020;
inline constexpr ULONG MB_ICONASTERISK = 0x0030;
inline constexpr ULONG MB_ICONHAND = 0x0040;
inline constexpr ULONG MB_DEFBUTTON1 = 0x0000;
inline constexpr ULONG MB_DEFBUTTON2 = 0x0100;
inline constexpr ULONG MB_APPLMODAL = 0x0000;
inline constexpr ULONG MB_MOVEABLE = 0x4000;
inline constexpr ULONG MBID_OK = 1;
inline constexpr ULONG MBID_CANCEL = 2;
inline constexpr ULONG MBID_YES = 6;
inline constexpr ULONG MBID_NO = 7;
inline constexpr ULONG MBID_ERROR = 0xFFFF;
inline constexpr ULONG WA_WARNING = 0;
inline constexpr ULONG WA_NOTE = 1;
inline constexpr ULONG WA_ERROR = 2;

// ---------------------------------------------------------------------------------------------
// Calls. Return conventions follow the old system: handles and BOOLs are 0 on failure.

// Threads and queues.
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinGetMsg(HAB hab, QMSG* pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
MRESULT WinDispatchMsg(HAB hab, QMSG* pqmsg);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);

// Windows.
HWND WinCreateWindow(HWND hwndParent, const char* pszClass, const char* pszName, ULONG flStyle, LONG x,
                     LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     const void* pCtlData, const void* pPresParams);
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                void* pCreateParams);
HWND WinCreateDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, const DLGTEMPLATEDEF* pdlgt,
                  void* pCreateParams);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);

std::uintptr_t WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, std::uintptr_t ul);
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);

BOOL WinQueryWindowPos(HWND hwnd, SWP* pswp);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinQueryWindowRect(HWND hwnd, RECTL* prcl);
BOOL WinCalcFrameRect(HWND hwndFrame, RECTL* prcl, BOOL fClient);
BOOL WinQueryTaskSizePos(HAB hab, ULONG idProcess, SWP* pswp);

HENUM WinBeginEnumWindows(HWND hwnd);
HWND WinGetNextWindow(HENUM henum);
BOOL WinEndEnumWindows(HENUM henum);

BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinSetWindowText(HWND hwnd, const char* pszText);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, char* pchBuffer);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, const char* pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, char* pchBuffer);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);

// Feedback.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, const char* pszText, const char* pszCaption,
                    ULONG idWindow, ULONG flStyle);
BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

// Progress of a long job, shown outside the window (the desktop's task bar entry of the
// program), and how the job ended (a desktop notification when the user is elsewhere).
// ulDone of ulTotal while TPS_RUNNING; any other state ends the job, with pszText the line that
// says how. hwnd is any window of the program. Frequent updates are thinned out: a job may
// report every block without flooding the desktop.
inline constexpr ULONG TPS_RUNNING = 0;
inline constexpr ULONG TPS_DONE = 1;
inline constexpr ULONG TPS_INTERRUPTED = 2;
inline constexpr ULONG TPS_FAILED = 3;
BOOL WinSetTaskProgress(HWND hwnd, ULONG ulDone, ULONG ulTotal, ULONG flState, const char* pszText);

// Help.
HWND WinCreateHelpInstance(HAB hab, HELPINIT* phinitHMInitStructure);
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance);
BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
