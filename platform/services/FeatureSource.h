// The framework's feature source: the features that the product's online account service
// publishes, each a framework object with a data interface (whose collection holds the feature's id
// at 0, its information object at 1 and its version at 5), a property collection, a third object
// and an action. A change of a feature gives it new objects and, when published as a new version,
// a higher version number; holders of the old objects keep seeing the old values.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/PropertyCollection.h"

constexpr CLSID CLSID_FeatureSource = MakeGuid("CA8F610F-7F4C-4C40-B435-5A925875B2F9");

constexpr DWORD FEATURE_DATA_ID = 0;       // 16-byte id
constexpr DWORD FEATURE_DATA_INFO = 1;     // object answering IFeatureInfo
constexpr DWORD FEATURE_DATA_VERSION = 5;  // 64-bit, grows with every published change

struct IFeatureInfo : IFrameworkObject {
  static constexpr IID iid = MakeGuid("3F05A321-43B7-4578-93C8-CDC5F64A149A");
  virtual HRESULT GetName(IFrameworkString** name) = 0;
};

struct IFeatureData : IFrameworkObject {
  static constexpr IID iid = MakeGuid("E5176C6E-4695-49AA-9297-378FB3048696");
  virtual HRESULT GetDataCollection(IPropertyCollection** data) = 0;
};

struct IFeatureAction : IFrameworkObject {
  static constexpr IID iid = MakeGuid("6C0F4B2E-91D7-4A3B-8E55-2F7A1C9D04B8");
  virtual HRESULT GetActionId(GUID* id) = 0;
  // Runs the action; code 1 is "run it".
  virtual HRESULT Invoke(DWORD code, IFrameworkObject* argument) = 0;
};

struct IFeature : IFrameworkObject {
  static constexpr IID iid = MakeGuid("B1E9A6D4-3C27-4F8B-9A10-5D6E7F8091A2");
  virtual HRESULT GetData(IFeatureData** data) = 0;
  virtual HRESULT GetProperties(IPropertyCollection** properties) = 0;
  virtual HRESULT GetExtra(IFrameworkObject** extra) = 0;
  virtual HRESULT Reserved1() = 0;  // not used by the module
  virtual HRESULT Reserved2() = 0;  // not used by the module
  virtual HRESULT GetAction(IFeatureAction** action) = 0;
};

struct IFeatureSource : IFrameworkObject {
  static constexpr IID iid = MakeGuid("CA8F610F-7F4C-4C40-B435-5A925875B2F9");
  // Framework codes: FW_E_NOT_FOUND when nothing is published under the id.
  virtual HRESULT CreateFeature(REFGUID id, IFeature** feature) = 0;
  // A subscription to the feature's changes; the cookie cancels it.
  virtual HRESULT Subscribe(REFGUID id, DWORD* cookie) = 0;
  virtual HRESULT CancelSubscription(DWORD cookie) = 0;
};

// Publishes (or replaces) a feature at version 1 with empty properties.
void PublishAccountFeature(REFGUID id, const std::u16string& name);
// Edits the feature's properties into a new collection; `newVersion` raises the version by one.
void ChangeAccountFeature(REFGUID id, const std::function<void(IPropertyCollection*)>& edit, bool newVersion);
void WithdrawAccountFeature(REFGUID id);
// How often the feature's property collection was asked for, and the action codes it ran.
DWORD AccountFeaturePropertyReads(REFGUID id);
std::vector<DWORD> AccountFeatureActions(REFGUID id);
// Subscriptions that are open, and those cancelled so far.
std::vector<DWORD> OpenFeatureSubscriptions();
std::vector<DWORD> CancelledFeatureSubscriptions();

// Registers the source with the object factory (and unregisters it).
void RegisterFeatureSourceComponent();
void UnregisterFeatureSourceComponent();
// Forgets every feature and subscription.
void ResetFeatureSource();
