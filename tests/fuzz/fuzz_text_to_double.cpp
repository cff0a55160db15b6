// Text to double and the Variant conversions that read text.
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"

#include <QLocale>

#include <cstddef>
#include <cstdint>

// Puts the same text through both conversions under three default locales. Each conversion has its
// own try, so a rejection by the first does not skip the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German),
                              QLocale(QLocale::Arabic, QLocale::Egypt)}) {
    // The default is process-wide and outlasts this call; setting it before each pass keeps one
    // input from affecting the next.
    QLocale::setDefault(locale);
    try {
      const double value = kestrow::TextToDouble(kestrow::Trim(text));
      (void)kestrow::DoubleToText(value);
    } catch (const kestrow::RuntimeError&) {
    }
    try {
      (void)kestrow::ToLong(kestrow::Variant(text));
    } catch (const kestrow::RuntimeError&) {
    }
  }
  return 0;
}
