/*
 * Builds a fallback icon from bundled images on each call, then lets the theme lookup choose.
 */
#include "app/controls/program_icon.h"

#include <QString>

namespace kestrow {
namespace {

constexpr int kBuiltInSizes[] = {48, 64, 128};

QIcon BuiltInIcon() {
  QIcon icon;
  for (const int size : kBuiltInSizes) {
    // The one argument fills both markers: 48 gives 48x48.
    icon.addFile(QStringLiteral(":/kestrow/icons/%1x%1/org.kestrow.Kestrow.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

QIcon ProgramIcon() { return QIcon::fromTheme(QStringLiteral("org.kestrow.Kestrow"), BuiltInIcon()); }

}  // namespace kestrow
