/*
 * Finds the screen, reads its logical DPI for one axis and divides 1440 by it; both conversion
 * directions use that factor, but rounding to whole pixels can lose part of a twip value.
 */
#include "app/controls/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

constexpr double kFallbackDpi = 96.0;

const QScreen* ScreenOf(const QWidget* widget) {
  if (widget != nullptr) {
    if (const QScreen* screen = widget->screen()) return screen;
  }
  // Without a GUI application there is no screen to ask, so the result is null and callers use 96
  // DPI.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr ? QGuiApplication::primaryScreen()
                                                                                 : nullptr;
}

// Zero, negative, infinite and NaN readings become 96, so the later division has a finite,
// positive divisor.
double UsableDpi(double dpi) { return dpi > 0 && std::isfinite(dpi) ? dpi : kFallbackDpi; }

double DpiX(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  return UsableDpi(screen != nullptr ? screen->logicalDotsPerInchX() : kFallbackDpi);
}

double DpiY(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  return UsableDpi(screen != nullptr ? screen->logicalDotsPerInchY() : kFallbackDpi);
}

int ToPixels(double twips, double twipsPerPixel) {
  // Halves round away from zero: 22.5 twips at 15 per pixel give 1.5, then 2.
  const double pixels = std::round(twips / twipsPerPixel);
  // Beyond the range of a widget coordinate: clamp rather than overflow.
  constexpr double kLimit = std::numeric_limits<int>::max() / 2;
  // Negated so that NaN also lands here; casting it to int would be undefined.
  if (!(pixels < kLimit)) return static_cast<int>(kLimit);
  if (!(pixels > -kLimit)) return static_cast<int>(-kLimit);
  return static_cast<int>(pixels);
}

}  // namespace

double TwipsPerPixelX(const QWidget* widget) { return kTwipsPerInch / DpiX(widget); }
double TwipsPerPixelY(const QWidget* widget) { return kTwipsPerInch / DpiY(widget); }

int TwipsToPixelsX(double twips, const QWidget* widget) { return ToPixels(twips, TwipsPerPixelX(widget)); }
int TwipsToPixelsY(double twips, const QWidget* widget) { return ToPixels(twips, TwipsPerPixelY(widget)); }

float PixelsToTwipsX(int pixels, const QWidget* widget) {
  return static_cast<float>(pixels * TwipsPerPixelX(widget));
}
float PixelsToTwipsY(int pixels, const QWidget* widget) {
  return static_cast<float>(pixels * TwipsPerPixelY(widget));
}

}  // namespace kestrow
