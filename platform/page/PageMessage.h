// Text data of the extension: the payload of an extension-message event, or the reply to a
// message sent to the extension.
#pragma once

#include <string>

#include "platform/host/HostObject.h"
#include "platform/page/PageObjects.h"

class CPageMessage : public CHostObject<IPageMessage> {
 public:
  explicit CPageMessage(std::u16string text) : text_(std::move(text)) {}

  HRESULT GetText(const char16_t** text) override {
    if (!text) return E_POINTER;
    *text = text_.c_str();
    return S_OK;
  }

 private:
  std::u16string text_;
};
