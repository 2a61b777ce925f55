// Holds the HTML library's value-engine binding while a caller performs several value operations,
// so that they all use one binding.
#pragma once

#include <memory>

#include "framework/FrameworkObject.h"
#include "ui/HtmlEngineWrapper.h"

struct IHtmlEngineScope : IFrameworkObject {
  static constexpr IID iid = MakeGuid("9E4D2B71-C05A-4A38-B6F3-2D81E7C590A6");
};

class CHtmlEngineScope : public CFrameworkObject<IHtmlEngineScope> {
 public:
  explicit CHtmlEngineScope(std::shared_ptr<CHtmlEngineWrapper> engine) : engine_(std::move(engine)) {}
  const std::shared_ptr<CHtmlEngineWrapper>& Engine() const { return engine_; }

 private:
  std::shared_ptr<CHtmlEngineWrapper> engine_;
};

// A scope bound through GetHtmlEngine(library), owned by the trust-verifying loader; false when
// an exception was caught (a failing Initialize among them).
bool CreateHtmlEngineScope(IHtmlLibrary* library, CComPtr<CHtmlEngineScope>& scope);
