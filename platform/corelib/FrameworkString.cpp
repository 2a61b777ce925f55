/*
 * Implements the string object as a text behind a mutex, wiped before it is replaced or freed.
 * CreateFrameworkString builds the object, fills it through SetText and hands it out as its
 * interface.
 */
#include "platform/corelib/FrameworkString.h"

#include <mutex>
#include <new>
#include <string>

#include "platform/corelib/LibraryObject.h"
#include "platform/win32/SecureWipe.h"

namespace {

class CFrameworkString : public CLibraryObject<IFrameworkString> {
 public:
  ~CFrameworkString() override { SecureWipe(text_); }

  const char16_t* GetText() override {
    std::lock_guard guard(lock_);
    return text_.c_str();
  }
  DWORD GetLength() override {
    std::lock_guard guard(lock_);
    return static_cast<DWORD>(text_.size());
  }
  bool SetText(const char16_t* text) override {
    if (!text) return false;
    try {
      // Copied before the old text is wiped: a failed allocation leaves that text intact, and the
      // argument may even point into it.
      std::u16string next(text);
      std::lock_guard guard(lock_);
      SecureWipe(text_);
      text_.swap(next);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  std::mutex lock_;
  std::u16string text_;
};

}  // namespace

CComPtr<IFrameworkString> CreateFrameworkString(const char16_t* text) {
  CComPtr<CFrameworkString> object = MakeLibraryObject<CFrameworkString>();
  if (!object || (text && !object->SetText(text))) return {};
  return CComPtr<IFrameworkString>(object.Get());
}
