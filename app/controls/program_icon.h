#pragma once
// The program's icon, the one its desktop entry names.

#include <QIcon>

namespace kestrow {

// The icon theme's "org.kestrow.Kestrow" where it is installed (so the desktop's own sizes serve),
// otherwise the PNG sizes built into the program. Neither needs an SVG renderer.
QIcon ProgramIcon();

}  // namespace kestrow
