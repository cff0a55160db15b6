#pragma once
// Twips (1/1440 inch) and pixels. The scale comes from the logical DPI of the screen a widget is
// on (the primary screen when none is given): 96 DPI gives 15 twips a pixel.

class QWidget;

namespace kestrow {

inline constexpr double kTwipsPerInch = 1440.0;

double TwipsPerPixelX(const QWidget* widget = nullptr);
double TwipsPerPixelY(const QWidget* widget = nullptr);

// To the nearest whole pixel.
int TwipsToPixelsX(double twips, const QWidget* widget = nullptr);
int TwipsToPixelsY(double twips, const QWidget* widget = nullptr);

float PixelsToTwipsX(int pixels, const QWidget* widget = nullptr);
float PixelsToTwipsY(int pixels, const QWidget* widget = nullptr);

}  // namespace kestrow
