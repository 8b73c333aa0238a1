/*
 * Turns the grid's stored colours into ones to paint with: system colours are looked up in the
 * palette given with each call, while RGB values are unpacked byte by byte.
 */
#include "grid/tcolor.h"

#include <QPalette>

namespace kwt {

QColor ColorToQColor(TColor color, const QPalette& palette) {
  // The top byte alone tells the kinds apart: 0xFF000005 masks to 0xFF000000 and enters the
  // switch, 0x00FFFFFF masks to 0 and is unpacked below.
  if ((uint32_t(color) & 0xFF000000u) == uint32_t(clSystemColor)) {
    switch (color) {
      case clWindow: return palette.color(QPalette::Active, QPalette::Base);
      case clInfoBk: return palette.color(QPalette::Active, QPalette::ToolTipBase);
      case clInfoText: return palette.color(QPalette::Active, QPalette::ToolTipText);
      case clHighlight: return palette.color(QPalette::Active, QPalette::Highlight);
      case clHighlightText: return palette.color(QPalette::Active, QPalette::HighlightedText);
      case clWindowText: return palette.color(QPalette::Active, QPalette::Text);
      case clBtnFace: return palette.color(QPalette::Active, QPalette::Window);
      case clBtnText: return palette.color(QPalette::Active, QPalette::WindowText);
      case clGrayText: return palette.color(QPalette::Disabled, QPalette::Text);
      // A system colour without a case of its own paints as the window background.
      default: return palette.color(QPalette::Active, QPalette::Base);
    }
  }
  const uint32_t v = uint32_t(color);
  // Red is the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
  return QColor(int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF));
}

TColor TextColorFor(TColor background, TColor other) {
  switch (background) {
    case clWindow: return clWindowText;
    case clInfoBk: return clInfoText;
    case clHighlight: return clHighlightText;
    case clBtnFace: return clBtnText;
    default: return other;
  }
}

}  // namespace kwt
