// The glyphs of the bitmap buttons, drawn here rather than loaded.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "ui/controls.h"

namespace kwt::ui {

// The glyph of `kind` at `size` logical pixels for a screen of the given
// pixel ratio; null for bkCustom.
QPixmap GlyphPixmap(TBitBtnKind kind, int size, qreal devicePixelRatio = 1.0);

// The glyph at 16 pixels for ordinary and high-density screens.
QIcon GlyphIcon(TBitBtnKind kind);

}  // namespace kwt::ui
