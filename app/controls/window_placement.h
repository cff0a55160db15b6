#pragma once
// A window's start position on its screen.

class QWidget;

namespace kestrow {

// Where the window, frame included, does not lie wholly inside its screen's available area, moves
// it just enough to: its size stays as it is. A window larger than the area keeps its top-left
// corner (the title bar and the left edge) on the screen.
void FitOnScreen(QWidget* window);

}  // namespace kestrow
