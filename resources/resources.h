// Ids of the program's window resources: dialog 256, menu 256, icon 256, help tables.
#pragma once

#include "platform/pm.h"

// CreateMainWindow uses this one number for the frame's resources, the frame's window id and the
// dialog template, so they must change together.
inline constexpr USHORT ID_MAINWINDOW = 256;  // frame, dialog, menu and icon
// Handed to the help instance at start-up through PHELPTABLE_FROM_ID.
inline constexpr USHORT ID_HELPTABLE = 1;
inline constexpr USHORT ID_HELPSUBTABLE = 256;

// Dialog controls.
inline constexpr USHORT IDC_LOADTOC = 1000;
// Control ids have gaps, so code must not step from one to the next by adding one.
inline constexpr USHORT IDC_EXTRACT = 1001;
inline constexpr USHORT IDC_TRACKLIST = 1004;
inline constexpr USHORT IDC_STATUS = 1008;
inline constexpr USHORT IDC_PLAY = 1011;
inline constexpr USHORT IDC_DRIVEBOX = 1012;
inline constexpr USHORT IDC_TARGETDIR = 1017;
inline constexpr USHORT IDC_TARGETLABEL = 1018;
inline constexpr USHORT IDC_HEADER = 1019;
inline constexpr USHORT IDC_TRACKGROUP = 1020;
inline constexpr USHORT IDC_TOTALS = 1021;
inline constexpr USHORT IDC_MESSAGES = 1023;

// Menu items.
inline constexpr USHORT IDM_CONFIG = 256;
// Menu ids start at 256 again, the value of ID_MAINWINDOW; a bare number does not tell which kind
// of id it is.
inline constexpr USHORT IDM_SECTORS = 257;
inline constexpr USHORT IDM_SEC1 = 258;
inline constexpr USHORT IDM_SEC4 = 259;
// The number in the name is not an offset: IDM_SEC10 is 260 and IDM_SEC15 is 261.
inline constexpr USHORT IDM_SEC10 = 260;
inline constexpr USHORT IDM_SEC15 = 261;
inline constexpr USHORT IDM_SEC20 = 262;
inline constexpr USHORT IDM_SEC27 = 263;
inline constexpr USHORT IDM_HELP = 264;
inline constexpr USHORT IDM_CACHE = 265;
inline constexpr USHORT IDM_CACHEON = 266;
inline constexpr USHORT IDM_CACHEOFF = 267;
inline constexpr USHORT IDM_FILE = 268;
inline constexpr USHORT IDM_LOGFILE = 269;
inline constexpr USHORT IDM_LOGON = 270;
inline constexpr USHORT IDM_LOGOFF = 271;
inline constexpr USHORT IDM_HELPINDEX = 272;
inline constexpr USHORT IDM_HELPGENERAL = 273;
inline constexpr USHORT IDM_HELPCONTENTS = 274;
inline constexpr USHORT IDM_HELPUSING = 275;
inline constexpr USHORT IDM_PRODUCTINFO = 276;
inline constexpr USHORT IDM_EXIT = 277;
inline constexpr USHORT IDM_SAVESETTINGS = 278;
inline constexpr USHORT IDM_LOADSETTINGS = 279;
inline constexpr USHORT IDM_DEFAULTS = 280;
inline constexpr USHORT IDM_USER = 281;
inline constexpr USHORT IDM_CDROM = 282;
inline constexpr USHORT IDM_FORMAT = 283;
inline constexpr USHORT IDM_WAV = 284;
inline constexpr USHORT IDM_RAW = 285;
inline constexpr USHORT IDM_8BIT = 286;
inline constexpr USHORT IDM_16BIT = 287;
// The value 288 is skipped.
inline constexpr USHORT IDM_22050 = 289;
inline constexpr USHORT IDM_44100 = 290;
// Drive number 2 gives 0x3712, far above the fixed ids, which end at 290.
inline constexpr USHORT IDM_CDROMBASE = 0x3710;  // + DriveNumber

// Start-up uses it as the title of both the frame and the help window.
inline constexpr const char* kProgramTitle = "Quillmar v7.0704";
