// Alignment of controls inside their parent, as the forms of the platform we
// imitate lay out panels, splitters and status bars: a control aligned to an
// edge keeps its own height (top, bottom) or width (left, right) and spans the
// rest of that edge; a client-aligned control fills what is left.
//
// Controls are aligned in the order top, bottom, left, right, client; within
// one alignment by their current place (the top-most alTop control first, the
// bottom-most alBottom control first, ...), and in the order of creation when
// places are equal. Hidden controls take no room.
//
// Any widget can be aligned (SetAlign). The containers of ui/ (TPanel,
// TGroupBox) realign their children when they are resized; a plain widget
// does so once KeepAligned has been called on it.
#pragma once

#include <QRect>

class QWidget;

namespace kwt::ui {

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Stores the alignment of `control` and realigns its parent.
void SetAlign(QWidget* control, TAlign align);
TAlign AlignOf(const QWidget* control);

// Places the aligned children of `parent` inside `client` (in the parent's
// coordinates).
void AlignControls(QWidget* parent, const QRect& client);

// Asks `parent` to realign its children (the containers answer with their own
// client rectangle).
void Realign(QWidget* parent);

// Keeps the aligned children of a plain widget aligned to its whole area.
void KeepAligned(QWidget* parent);

}  // namespace kwt::ui
