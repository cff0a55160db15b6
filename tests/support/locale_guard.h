#pragma once
// Pins the default locale for one test and puts the previous one back.

#include <QLocale>

namespace kestrow::testing {

class LocaleGuard {
 public:
  explicit LocaleGuard(const QLocale& locale) : saved_(QLocale()) { QLocale::setDefault(locale); }
  ~LocaleGuard() { QLocale::setDefault(saved_); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  QLocale saved_;
};

}  // namespace kestrow::testing
