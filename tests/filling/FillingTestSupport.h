// Helpers of the form-filling tests: a rules store that serves the fill scripts, a login page with
// the controls the replay engine drives, the page's action log by kind, and a recording event sink.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/filling/ReplayEngineImpl.h"
#include "engine/model/ReplayEngineFactory.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/FrameworkObject.h"
#include "tests/model/PageModelFixtures.h"
#include "tests/model/RulesStoreStub.h"
#include "tests/platform/pages/PageTestSupport.h"

// Serves data-sheet texts by name; every other question is not asked by the fill code.
class CFakeRulesStore : public CRulesStoreStub {
 public:
  HRESULT GetDataByName(const char16_t* name, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    requests.emplace_back(name ? name : u"");
    auto found = data.find(name ? name : u"");
    if (found == data.end()) return E_FAIL;
    *text = SysAllocString(found->second.c_str());
    return S_OK;
  }

  std::map<std::u16string, std::u16string> data{{u"waxjsfill.js", u"/* fill */"}, {u"waxutils.js", u"/* utils */"}};
  std::vector<std::u16string> requests;
};

// A login form with every kind of control the engine writes, on a scheduler of its own.
inline PageDescription ReplayPage() {
  PageNode form = Node(u"form", {{u"id", u"login"}});
  PageNode select = Node(u"select", {{u"id", u"color"}, {u"name", u"color"}});
  select.children = {Node(u"option", {}, {}, u" Blue "), Node(u"option", {}, {}, u"blue"),
                     Node(u"option", {}, {}, u"Red")};
  form.children = {
      Node(u"input", {{u"id", u"user"}, {u"name", u"user"}, {u"type", u"text"}}),
      Node(u"input", {{u"id", u"pass"}, {u"name", u"pass"}, {u"type", u"Password"}}),
      Node(u"input", {{u"id", u"untyped"}, {u"name", u"untyped"}}),
      Node(u"input", {{u"id", u"short"}, {u"type", u"passwor"}}),
      Node(u"textarea", {{u"id", u"note"}}),
      select,
      Node(u"input", {{u"id", u"remember"}, {u"type", u"checkbox"}}),
      Node(u"button", {{u"id", u"go"}, {u"type", u"button"}}, {}, u"Go"),
  };
  return PageDescription{.url = u"https://site.example/login", .root = form};
}

// The kinds of the page's writes, in order; a dispatched event shows as its kind number.
inline std::vector<std::string> ActionKinds(const CPageDocument& document) {
  std::vector<std::string> kinds;
  for (const PageAction& action : document.Actions()) {
    std::string kind = PageActionKindName(action.kind);
    if (action.kind == PageActionKind::DispatchEvent) kind += ":" + std::to_string(action.number);
    kinds.push_back(kind);
  }
  return kinds;
}

// Registers the creator for one test and clears it after.
class CReplayCreatorScope {
 public:
  CReplayCreatorScope() { RegisterReplayEngineCreator(); }
  ~CReplayCreatorScope() { SetReplayEngineCreator(nullptr); }
  CReplayCreatorScope(const CReplayCreatorScope&) = delete;
  CReplayCreatorScope& operator=(const CReplayCreatorScope&) = delete;
};
