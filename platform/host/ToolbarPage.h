// The framework's toolbar of a tab: a page with the plug-in's buttons. The plug-in's client names
// the page, is told when it is ready and hears the clicks on its buttons.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HostScheduler.h"
#include "platform/host/ResourcePage.h"
#include "platform/host/ToolbarElement.h"

// What the framework calls; the plug-in's toolbar controller implements it. Framework results.
struct IToolbarClient : IFrameworkObject {
  static constexpr IID iid = MakeGuid("CB4A7B18-3E73-4731-87C9-CB2A081B5EC4");
  virtual HRESULT GetToolbarPage(UINT pageKind, HMODULE* resourceModule, HMODULE* pluginModule, BSTR* firstPage,
                                 BSTR* secondPage) = 0;
  virtual HRESULT OnToolbarReady() = 0;
  virtual HRESULT OnToolbarButton(UINT eventKind, const char16_t* elementId, IToolbarElement* element) = 0;
  virtual HRESULT OnToolbarNotify() = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

constexpr UINT TOOLBAR_ADVISE_KIND = 14;

struct IToolbarPage : IUnknown {
  static constexpr IID iid = MakeGuid("44F1E53A-E770-48E9-9EC8-99B6E2CAB3EC");
  virtual HRESULT GetElementById(const char16_t* id, IToolbarElement** element) = 0;
  // `kind` must be 14; then the page loads and the client hears OnToolbarReady.
  virtual HRESULT Advise(UINT kind, IToolbarClient* client) = 0;
  virtual HRESULT Unadvise(IToolbarClient* client) = 0;
};

// The simulator's toolbar: the main button "idKivoraButton" (titled) and "idKivoraAssistButton".
class CToolbarPage : public CHostObject<IToolbarPage> {
 public:
  CToolbarPage(UINT pageKind, std::shared_ptr<CHostScheduler> scheduler);
  ~CToolbarPage() override;

  HRESULT GetElementById(const char16_t* id, IToolbarElement** element) override;
  HRESULT Advise(UINT kind, IToolbarClient* client) override;
  HRESULT Unadvise(IToolbarClient* client) override;

  CComPtr<CToolbarElement> Element(const std::u16string& id) const;
  void RemoveElement(const std::u16string& id) { elements_.erase(id); }
  bool HasClient() const { return client_ != nullptr; }
  HRESULT Click(const std::u16string& id);
  const std::vector<std::u16string>& LoadedPages() const { return loadedPages_; }
  // The page read from the client's resource module; null while the two fixed buttons stand in.
  std::shared_ptr<CHtmlMarkupNode> Document() const { return document_; }

 private:
  UINT pageKind_;
  std::shared_ptr<CHostScheduler> scheduler_;
  CComPtr<IToolbarClient> client_;
  mutable ToolbarElementMap elements_;
  std::shared_ptr<CHtmlMarkupNode> document_;
  std::vector<uint64_t> pending_;
  std::vector<std::u16string> loadedPages_;
};
