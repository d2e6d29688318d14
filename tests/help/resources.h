// Ids of the help manager tests' resources and of the panels of their help library.
#pragma once

#include "platform/pm.h"

namespace helptest {

inline constexpr USHORT kFrameId = 300;  // the frame, its dialog and its menu
inline constexpr USHORT kMenuSpeed = 301;
inline constexpr USHORT kMenuOther = 302;  // in the menu, not in the help subtable
inline constexpr USHORT kEntry = 401;
inline constexpr USHORT kCombo = 402;
inline constexpr USHORT kButton = 403;      // its panel is missing from the library
inline constexpr USHORT kBareButton = 404;  // not in the help subtable
inline constexpr USHORT kHelpTableId = 5;
inline constexpr USHORT kHelpSubtableId = 300;

inline constexpr long kPanelWindow = 10;  // the frame's extended help
inline constexpr long kPanelEntry = 20;
inline constexpr long kPanelCombo = 30;
inline constexpr long kPanelSettings = 40;
inline constexpr long kPanelSpeed = 50;
inline constexpr long kPanelUsing = 60;
inline constexpr long kPanelNotInLibrary = 99;

}  // namespace helptest
