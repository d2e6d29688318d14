// Ids of the resources bound into the window-model tests.
#pragma once

#include "platform/pm.h"

inline constexpr USHORT kDialogId = 100;
inline constexpr USHORT kMenuId = 100;  // menu and icon
inline constexpr USHORT kFrameId = 256;
inline constexpr USHORT kHelpTableId = 1;
inline constexpr USHORT kHelpSubtableId = 100;

inline constexpr USHORT kCombo = 1012;
inline constexpr USHORT kEntry = 1017;
inline constexpr USHORT kButton = 1001;
inline constexpr USHORT kList = 1004;
inline constexpr USHORT kSingleList = 1023;
inline constexpr USHORT kStatic = 1021;

inline constexpr USHORT kItemConfig = 256;
inline constexpr USHORT kItemFormat = 283;
inline constexpr USHORT kItemRaw = 285;
inline constexpr USHORT kItemWav = 284;
inline constexpr USHORT kItem8Bit = 286;
inline constexpr USHORT kItem16Bit = 287;
inline constexpr USHORT kItem44100 = 290;  // disabled in the template
inline constexpr USHORT kItemExit = 277;
inline constexpr USHORT kItemCdrom = 282;
inline constexpr USHORT kItemOff = 300;            // a disabled submenu
inline constexpr USHORT kItemUnderDisabled = 301;  // an item inside it

inline constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                                     FCF_TASKLIST | FCF_NOBYTEALIGN | FCF_ICON;
