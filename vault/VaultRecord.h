// The accessor over one vault record: its property collection and the vault crypto object that
// seals and opens its protected fields (100 to 1999). A protected field is written only sealed,
// and is opened only into the string that asked for it.
#pragma once

#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/win32/StringT.h"
#include "platform/services/VaultCrypto.h"

class CVaultRecord {
 public:
  CVaultRecord() = default;
  virtual ~CVaultRecord() = default;
  CVaultRecord(const CVaultRecord&) = delete;
  CVaultRecord& operator=(const CVaultRecord&) = delete;

  // Attaching the pointer already held changes nothing.
  IPropertyCollection* SetCollection(IPropertyCollection* collection);
  void SetCrypto(IVaultCrypto* crypto);
  // Entry `index` of the list, with the crypto object; false (nothing attached) without one.
  bool InitFromList(IObjectList* list, DWORD index, IVaultCrypto* crypto);

  IPropertyCollection* GetCollection() const { return collection_.Get(); }
  IVaultCrypto* GetCrypto() const { return crypto_.Get(); }

  // A protected field is opened with the crypto object (a legacy one stored as text is still read);
  // others are read as text. `out` keeps its manager: pass a wiping string for secrets.
  bool GetString(DWORD field, CStringW& out) const;
  // A null text writes nothing and succeeds. A protected field with a crypto object is stored only
  // sealed: when the crypto object fails or gives no bytes nothing is written and the answer is false.
  bool SetString(DWORD field, const char16_t* text);

 private:
  CComPtr<IPropertyCollection> collection_;
  CComPtr<IVaultCrypto> crypto_;
};
