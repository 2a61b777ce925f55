#include "platform/win32/LocaleCollation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <climits>
#include <mutex>
#include <string>

#include "platform/win32/ProcessWide.h"

namespace {

// One collator of the user's locale, opened on first use. Only const operations run on it, which
// ICU allows from any thread; a change of locale opens a new one, while holders keep the old one.
struct UserCollation {
  std::mutex lock;
  std::string locale;  // empty: the process default
  std::shared_ptr<const void> collator;
  bool opened = false;
};

UserCollation& TheUserCollation() { return ProcessWide<UserCollation>(); }

std::shared_ptr<const void> OpenCollator(const std::string& locale) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* opened = ucol_open(locale.empty() ? uloc_getDefault() : locale.c_str(), &err);
  if (U_FAILURE(err)) {
    if (opened) ucol_close(opened);
    return nullptr;
  }
  return std::shared_ptr<const void>(opened,
                                     [](const void* c) { ucol_close(static_cast<UCollator*>(const_cast<void*>(c))); });
}

int CompareUnits(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

CLocaleCollation CLocaleCollation::UserDefault() {
  UserCollation& user = TheUserCollation();
  std::lock_guard<std::mutex> lock(user.lock);
  if (!user.opened) {
    user.collator = OpenCollator(user.locale);
    user.opened = true;
  }
  CLocaleCollation collation;
  collation.collator_ = user.collator;
  return collation;
}

void CLocaleCollation::SetUserDefaultLocale(std::string_view name) {
  UserCollation& user = TheUserCollation();
  std::lock_guard<std::mutex> lock(user.lock);
  user.locale.assign(name);
  user.collator.reset();
  user.opened = false;
}

int CLocaleCollation::Compare(std::u16string_view a, std::u16string_view b) const {
  if (collator_ && a.size() <= static_cast<size_t>(INT32_MAX) && b.size() <= static_cast<size_t>(INT32_MAX)) {
    const auto* collator = static_cast<const UCollator*>(collator_.get());
    const auto la = static_cast<int32_t>(a.size()), lb = static_cast<int32_t>(b.size());
    switch (ucol_strcoll(collator, a.data(), la, b.data(), lb)) {
      case UCOL_LESS: return -1;
      case UCOL_GREATER: return 1;
      case UCOL_EQUAL: break;
    }
  }
  return CompareUnits(a, b);
}

int CompareWideUserLocale(std::u16string_view a, std::u16string_view b) {
  return CLocaleCollation::UserDefault().Compare(a, b);
}
