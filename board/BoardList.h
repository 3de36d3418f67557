// The board list that every window shows in its DeviceCombo.
#pragma once

#include "board/BoardNames.h"

class QComboBox;

// Fills DeviceCombo with one line per board the board library reports,
// "[k] name" for k = 0 .. BRD_GetHighestBoardIndex(), and selects line 0
// when there is one. A name that cannot be read shows as
// "<Error CODE from BRD_GetName>" (CODE unsigned decimal) and keeps its line.
// Names are 8-bit text in the system's ANSI code page (Windows-1252 where
// the system has none).
//
// The selection is made with the list's signals blocked, so no change signal
// is raised by it. Windows connect their change handlers to
// QComboBox::activated, which only the user's choice emits, never to
// currentIndexChanged: a selection made by the program never runs them.
void FillBoardList(QComboBox* DeviceCombo);
