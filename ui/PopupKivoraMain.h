// The main vault popup. Its lists and their loading arrive with the main-popup work.
#pragma once

#include <string>
#include <vector>

#include "ui/PopupKivoraBase.h"
#include "vault/LoginListGroup.h"

class CPopupKivoraMain : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupKivoraMain.html"; }
  // Whether its data load still runs (the manager leaves it alone meanwhile).
  bool IsLoading() const { return loading_; }
  // Set while the data load runs.
  void SetLoading(bool loading) { loading_ = loading; }

  // ---- search results, tag view and login details (PopupKivoraMainViews.cpp) ----
  // Rebuilds "ul_searchresults_list" from the vault search, the text bolded where it matches.
  HRESULT BuildSearchResults(const std::u16string& searchText);
  // Sorts the tags by the saved tag order and rebuilds "tagsviewlist" from the page's templates.
  HRESULT BuildTagView();
  // The details of the item whose details link is `source`: fill list and login list or tags
  // (view state 3), search results (view state 4).
  void ShowFillItemDetails(IHtmlElement* source);
  void ShowRecentItemDetails(IHtmlElement* source);
  void ShowSearchItemDetails(IHtmlElement* source);
  HRESULT ShowLoginDetails(const std::u16string& loginId, IHtmlElement* source);
  HRESULT FillDetailsTemplate(const std::u16string& loginId);
  // Cuts a display URL before its first "--", trimmed; one without is left as it is.
  static void TrimDisplayUrl(std::u16string& url);
  void SetElementText(const char* id, const char16_t* text);
  void SetElementChecked(const char* id, bool checked);
  UINT ViewState() const { return viewState_; }
  // The tags shown (the login cache's tag groups), in the order the last sort left.
  std::vector<const CLoginListGroup*>& TagList() { return tagList_; }

 protected:
  bool loading_ = false;
  UINT viewState_ = 0;
  std::vector<const CLoginListGroup*> tagList_;
};
