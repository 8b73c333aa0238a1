// Colours of the grid as the form stores them: either an RGB value or one of
// the system colours, which follow the widget's palette when drawn.
#pragma once

#include <cstdint>

#include <QColor>

class QPalette;

namespace kwt {

// 0x00BBGGRR for an RGB colour; 0xFF0000nn for system colour nn.
using TColor = std::int32_t;

constexpr TColor clSystemColor = TColor(0xFF000000u);
constexpr TColor clWindowText = TColor(0xFF000008u);   // text of a window
constexpr TColor clWindow = TColor(0xFF000005u);       // background of a window (text areas)
constexpr TColor clHighlight = TColor(0xFF00000Du);    // background of selected items
constexpr TColor clHighlightText = TColor(0xFF00000Eu);
constexpr TColor clBtnFace = TColor(0xFF00000Fu);
constexpr TColor clBtnText = TColor(0xFF000012u);      // text on clBtnFace
constexpr TColor clGrayText = TColor(0xFF000011u);     // text of disabled items
constexpr TColor clInfoText = TColor(0xFF000017u);     // text of tool tips
constexpr TColor clInfoBk = TColor(0xFF000018u);       // background of tool tips
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

// An RGB colour as TColor.
constexpr TColor RGBColor(int r, int g, int b) { return TColor((b & 0xFF) << 16 | (g & 0xFF) << 8 | (r & 0xFF)); }

// The colour to paint with: a system colour is taken from `palette`
// (clWindow: Base, clInfoBk: ToolTipBase, clInfoText: ToolTipText,
// clHighlight: Highlight, clHighlightText: HighlightedText, clWindowText:
// Text, clBtnFace: Window, clBtnText: WindowText, clGrayText: the disabled
// Text); others as RGB.
QColor ColorToQColor(TColor color, const QPalette& palette);

// The text colour that belongs to a background among the system colours
// (clWindowText on clWindow, clInfoText on clInfoBk, clHighlightText on
// clHighlight, clBtnText on clBtnFace), so that a text reads on it under any
// desktop theme; `other` for any other background (an RGB colour says
// nothing about the text on it).
TColor TextColorFor(TColor background, TColor other);

}  // namespace kwt
