// Binds to one feature that the product's online account service publishes through the framework's
// feature source, keeps the feature's property collection current (its data property 5 is a version
// that grows when the feature changes) and runs the feature's action.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "platform/services/FeatureSource.h"

// Whose boolean property 7 keeps the vault-conversion intro popup from showing.
constexpr GUID ACCOUNT_FEATURE_INTRO_FLAG = MakeGuid("1DA67085-FCEA-4266-8426-B0F348894399");
// Whose action the toolbar menu runs for its command 13.
constexpr GUID ACCOUNT_FEATURE_MENU_ACTION = MakeGuid("B84F1C5F-EA9C-4034-963D-9C76DFF0C875");
constexpr DWORD ACCOUNT_FEATURE_PROP_INTRO_HIDDEN = 7;

class CTVW_FeatureWrapper {
 public:
  CTVW_FeatureWrapper() = default;
  // The owner calls Uninitialize first.
  ~CTVW_FeatureWrapper() = default;
  CTVW_FeatureWrapper(const CTVW_FeatureWrapper&) = delete;
  CTVW_FeatureWrapper& operator=(const CTVW_FeatureWrapper&) = delete;

  // Binds to the feature, unbinding what was bound before. E_OUTOFMEMORY without an object factory;
  // the source's converted failure; 0x80070490 when the feature lacks its information or id.
  HRESULT Initialize(REFGUID featureId);
  // Cancels the subscriptions and drops the feature.
  void Uninitialize();
  // The feature's property collection, reloaded first when the feature's version grew. E_POINTER
  // when unbound or without a collection.
  HRESULT GetProperties(IPropertyCollection** properties);
  // Runs the feature's action with code 1. E_POINTER when unbound.
  HRESULT Execute();
  bool IsBound();

  // Property 7 of the intro-flag feature; false when it cannot be read.
  static bool GetAccountFeatureFlag();

 private:
  struct FeatureState {
    CComPtr<IFeatureSource> source;
    CComPtr<IFeature> feature;
    CComPtr<IFeatureData> data;
    CComPtr<IPropertyCollection> properties;
    CComPtr<IFrameworkObject> third;
    std::u16string name;
    GUID id{};
    std::vector<DWORD> subscriptions;
    ULONGLONG version = 0;
  };

  HRESULT GetSource(CComPtr<IFeatureSource>& source);
  HRESULT Bind(IFeatureSource* source, IFeature* feature);
  void Unbind();
  static HRESULT LoadState(FeatureState& state);
  HRESULT Refresh(FeatureState& state);

  CFrameworkCriticalSection lock_;
  CComPtr<IFeatureSource> source_;
  std::shared_ptr<FeatureState> state_;
};
