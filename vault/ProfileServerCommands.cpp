/*
 * Turns each profile-server operation into a single request over a channel of its own. A public
 * function checks its arguments and describes its payload as a builder; SendCommand connects, runs
 * the builder, sends and closes. Small helpers then map the HRESULT and the untyped reply to what
 * the caller gets, and they differ mainly in which success codes they let through. Nothing is kept
 * between calls, but successful logins, item saves and item deletes also refresh the vault
 * statistics.
 */
#include "vault/ProfileServerCommands.h"

#include <functional>

#include "framework/CatchConvention.h"
#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/ObjectFactory.h"
#include "vault/ProfileServerConnection.h"
#include "platform/services/SecureBuffer.h"
#include "platform/services/SharedObjects.h"
#include "framework/SlowCallTimer.h"
#include "framework/Trace.h"
#include "vault/VaultStats.h"

namespace {

constexpr GUID kTraceId = MakeGuid("8AC9B677-1888-453D-888C-C86A9E4972EF");
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);

using PayloadBuilder = std::function<HRESULT(CComPtr<IFrameworkObject>& payload)>;

// One command: connect, build the payload, send under the slow-call timer, release.
HRESULT SendCommand(const GUID& command, const char16_t* name, const PayloadBuilder& build, IFrameworkObject** result) {
  // Cleared before anything can fail, so a failed connect or builder leaves null with the caller.
  // Commands that need only the HRESULT pass a null `result`.
  if (result) *result = nullptr;
  CComPtr<IIpcChannel> channel;
  HRESULT hr = ConnectProfileServer(channel.Put());
  if (FAILED(hr)) return hr;
  if (!channel) return E_FAIL;
  CComPtr<IFrameworkObject> payload;
  // The builder runs only once the channel is open, so without a reachable service no password is
  // sealed and no payload is made. An empty builder means the command is sent with a null payload.
  if (build) {
    hr = build(payload);
    if (FAILED(hr)) {
      // The channel is already open at this point, so this early return has to close it just as
      // the normal path does.
      channel->Close();
      return hr;
    }
  }
  {
    // The inner block ends the timer's life right after Send, which keeps the trace and the Close
    // out of the measured time.
    CSlowCallTimer timer(name, SLOW_COMMAND_THRESHOLD_MS);
    hr = channel->Send(command, payload, result);
  }
  // Failures are only traced here. The HRESULT goes back unmapped, success codes included, because
  // the commands treat a refusal differently.
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 1, name, static_cast<uint32_t>(hr));
  channel->Close();
  return hr;
}

// A payload collection filled by `fill`; E_OUTOFMEMORY when it cannot be made or filled.
PayloadBuilder Collection(std::function<bool(IPropertyCollection*)> fill) {
  // The builder owns `fill`, but the lambdas passed in capture their caller's locals by reference.
  // That holds because SendCommand runs the builder before it returns; a builder kept for later
  // use would refer to dead locals.
  return [fill = std::move(fill)](CComPtr<IFrameworkObject>& payload) -> HRESULT {
    CComPtr<IPropertyCollection> collection = CreatePropertyCollection();
    // Setters report only true or false, so one error code stands for every failed step. `payload`
    // is assigned after the fill has succeeded, so a half-filled collection is never sent.
    if (!collection || !fill(collection)) return E_OUTOFMEMORY;
    payload = collection.Get();
    return S_OK;
  };
}

// The result rule of the save, delete and update commands: a refusal stays visible.
HRESULT SaveResult(HRESULT hr) {
  // Other success codes are folded into S_OK, which leaves callers exactly two successes to tell
  // apart.
  if (FAILED(hr)) return hr;
  return hr == PS_S_DECLINED ? PS_S_DECLINED : S_OK;
}

// Common path of the save, delete and last-used commands. Class and item are required parts of the
// payload, the context goes in only when given, and no reply object is asked for because the
// HRESULT carries the whole outcome.
HRESULT ItemCommand(const GUID& command, const char16_t* name, DWORD dataClass, IFrameworkObject* item,
                    IVaultCrypto* context, bool refresh) {
  if (!item) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&] {
    HRESULT hr = SendCommand(command, name, Collection([&](IPropertyCollection* p) {
                               return p->SetDword(PSKEY_DATACLASS, dataClass) && p->SetObject(PSKEY_ITEM, item) &&
                                      (!context || p->SetObject(PSKEY_CONTEXT, context));
                             }),
                             nullptr);
    hr = SaveResult(hr);
    // Must follow SaveResult, which folds other success codes into S_OK. A refusal changed
    // nothing, so it causes no refresh.
    if (refresh && hr == S_OK) RefreshVaultStatistics();
    return hr;
  });
}

// Converts the reply to the interface the caller wants and passes on the reference. `out` is
// written only on success, so the caller has to clear it beforehand. A success without a reply
// becomes E_FAIL, a reply of another kind E_NOINTERFACE.
template <class I>
HRESULT TakeResult(HRESULT hr, IFrameworkObject* result, I** out) {
  if (FAILED(hr)) return hr;
  if (!result) return E_FAIL;
  CComPtr<I> typed = QueryAs<I>(result);
  if (!typed) return E_NOINTERFACE;
  *out = typed.Detach();
  return S_OK;
}

// The u32 under `key` of a result collection; 0x80070002 when it is not there.
HRESULT DwordResult(HRESULT hr, IFrameworkObject* result, DWORD key, DWORD* value) {
  if (FAILED(hr)) return hr;
  CComPtr<IPropertyCollection> collection = QueryAs<IPropertyCollection>(result);
  // No collection can mean two things: no reply at all gives E_FAIL, a reply that is something
  // else gives E_NOINTERFACE.
  if (!collection) return result ? E_NOINTERFACE : E_FAIL;
  // The reply is keyed by the number that was asked about: a count for item class 4 is read from
  // key 4, a sort option from the key equal to its list id.
  if (!collection->GetDword(key, value)) return HR_FILE_NOT_FOUND;
  return hr;
}

}  // namespace

HRESULT AddEncryptedPassword(IPropertyCollection* payload, const char16_t* password) {
  if (!payload || !password) return E_INVALIDARG;
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) return E_POINTER;
  CComPtr<IVaultCrypto> crypto;
  if (factory->CreateObject(CLSID_VaultCrypto, IVaultCrypto::iid, crypto.Out()) < 0 || !crypto) return E_FAIL;
  // This new object seals the password and then travels in the payload beside the sealed bytes, so
  // the receiver gets both halves together.
  HRESULT hr = crypto->Initialize(0);
  if (FAILED(hr)) return hr;
  CComPtr<ISecureBuffer> sealed = CreateSecureBuffer();
  if (!sealed) return E_OUTOFMEMORY;
  hr = ShdEncryptTextToSecureBuffer(crypto, password, sealed);
  if (FAILED(hr)) return hr;
  // Everything that can fail in the sealing is done by now; `payload` is first touched here.
  if (!payload->SetBinary(PSKEY_PASSWORD, sealed->GetData(), sealed->GetSize())) return E_OUTOFMEMORY;
  if (!payload->SetObject(PSKEY_ITEM, crypto)) {
    // The sealed bytes are taken out again when their crypto object cannot be stored, so the two
    // keys go in as a pair or not at all.
    payload->Remove(PSKEY_PASSWORD);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ProfileServerGetData(DWORD dataClass, DWORD mode, const char16_t* filter, IVaultCrypto* context,
                             IFrameworkObject** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&] {
    HRESULT hr = SendCommand(CMDID_PROFILESERVER_GETDATA, u"CMDID_PROFILESERVER_GETDATA",
                             Collection([&](IPropertyCollection* p) {
                               // The `!filter || ...` form skips an optional key and carries on,
                               // while a failed setter ends the chain with false. A null filter is
                               // thus left out of the request, not sent as empty text.
                               return p->SetDword(PSKEY_DATACLASS, dataClass) && p->SetDword(PSKEY_GETMODE, mode) &&
                                      (!filter || p->SetString(PSKEY_FILTERTEXT, filter)) &&
                                      (!context || p->SetObject(PSKEY_CONTEXT, context));
                             }),
                             result);
    // Success codes are folded into S_OK, and `result` can still be null after a success, so
    // callers must test the object as well as the HRESULT.
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT ProfileServerSaveData(DWORD dataClass, IFrameworkObject* item, IVaultCrypto* context) {
  return ItemCommand(CMDID_PROFILESERVER_SAVEDATA, u"CMDID_PROFILESERVER_SAVEDATA", dataClass, item, context, true);
}

HRESULT ProfileServerDeleteData(DWORD dataClass, IFrameworkObject* item) {
  return ItemCommand(CMDID_PROFILESERVER_DELETEDATA, u"CMDID_PROFILESERVER_DELETEDATA", dataClass, item, nullptr, true);
}

// Of the three item commands, the only one that leaves the vault statistics alone.
HRESULT ProfileServerUpdateLastUsed(DWORD dataClass, IFrameworkObject* item) {
  return ItemCommand(CMDID_PROFILESERVER_UPDATELASTUSED, u"CMDID_PROFILESERVER_UPDATELASTUSED", dataClass, item,
                     nullptr, false);
}

HRESULT ProfileServerGetCounts(DWORD itemClass, DWORD* count) {
  if (!count) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&] {
    CComPtr<IFrameworkObject> result;
    HRESULT hr = SendCommand(
        CMDID_PROFILESERVER_GETCOUNTS, u"CMDID_PROFILESERVER_GETCOUNTS",
        [&](CComPtr<IFrameworkObject>& payload) -> HRESULT {
          // This command takes a list of classes, not a collection, so it builds its own payload.
          // Asking for class 4 sends a list with the single entry 4.
          CComPtr<IObjectList> classes = CreateObjectList();
          if (!classes || !classes->AppendDword(itemClass)) return E_OUTOFMEMORY;
          payload = classes.Get();
          return S_OK;
        },
        result.Put());
    return DwordResult(hr, result, itemClass, count);
  });
}

HRESULT ProfileServerGetVaultSyncNeeded() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&] {
    // The answer is the HRESULT itself, so it is returned unmapped and no reply object is
    // requested.
    return SendCommand(CMDID_PROFILESERVER_GETVAULTSYNCNEEDED, u"CMDID_PROFILESERVER_GETVAULTSYNCNEEDED", nullptr,
                       nullptr);
  });
}

HRESULT ProfileServerGetProfileInfo(bool first, bool second, IObjectList** profiles) {
  if (!profiles) return E_POINTER;
  *profiles = nullptr;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&] {
    CComPtr<IFrameworkObject> result;
    HRESULT hr =
        SendCommand(CMDID_PROFILESERVER_GETPROFILEINFO, u"CMDID_PROFILESERVER_GETPROFILEINFO",
                    Collection([&](IPropertyCollection* p) { return p->SetBool(0, first) && p->SetBool(1, second); }),
                    result.Put());
    if (FAILED(hr)) return hr;
    // Has to come before TakeResult, which would turn a missing reply into E_FAIL. `*profiles`
    // stays null in this case.
    if (!result) return S_FALSE;
    return TakeResult(hr, result, profiles);
  });
}

HRESULT ProfileServerSaveProfileInfo(IPropertyCollection* profile) {
  if (!profile) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&] {
    HRESULT hr = SendCommand(CMDID_PROFILESERVER_SAVEPROFILEINFO, u"CMDID_PROFILESERVER_SAVEPROFILEINFO",
                             Collection([&](IPropertyCollection* p) { return p->SetObject(0, profile); }), nullptr);
    // A refusal stays visible here too, but unlike an item save this one does not refresh the
    // statistics.
    return SaveResult(hr);
  });
}

HRESULT ProfileServerLoginProfile(IPropertyCollection* profile, const char16_t* password) {
  if (!profile || !password) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&] {
    HRESULT hr = SendCommand(
        CMDID_PROFILESERVER_LOGINPROFILE, u"CMDID_PROFILESERVER_LOGINPROFILE",
        [&](CComPtr<IFrameworkObject>& payload) -> HRESULT {
          // Built by hand because Collection would report every failed fill as E_OUTOFMEMORY; this
          // way an error from the sealing reaches the caller as it is.
          CComPtr<IPropertyCollection> p = CreatePropertyCollection();
          // In this command the key that elsewhere holds the class number holds the whole profile
          // collection.
          if (!p || !p->SetObject(PSKEY_DATACLASS, profile) || !p->SetBool(PSKEY_LOGIN_RESERVED, false))
            return E_OUTOFMEMORY;
          HRESULT added = AddEncryptedPassword(p, password);
          if (FAILED(added)) return added;
          payload = p.Get();
          return S_OK;
        },
        nullptr);
    // PS_S_DECLINED passes SUCCEEDED, so a refused login has to be excluded by name.
    if (SUCCEEDED(hr) && hr != PS_S_DECLINED) RefreshVaultStatistics();
    return hr;
  });
}

namespace {
// Sends a payload made of nothing but the sealed password and its crypto object. The callers have
// already turned away a null password, and they interpret the HRESULT themselves.
HRESULT PasswordCommand(const GUID& command, const char16_t* name, const char16_t* password,
                        IFrameworkObject** result) {
  return SendCommand(
      command, name,
      [&](CComPtr<IFrameworkObject>& payload) -> HRESULT {
        CComPtr<IPropertyCollection> p = CreatePropertyCollection();
        if (!p) return E_OUTOFMEMORY;
        HRESULT added = AddEncryptedPassword(p, password);
        if (FAILED(added)) return added;
        payload = p.Get();
        return S_OK;
      },
      result);
}
}  // namespace

HRESULT ProfileServerVerifyPassword(const char16_t* password, bool* verified) {
  if (!verified) return E_POINTER;
  *verified = false;
  // Tested after `*verified` is cleared, so even a bad call leaves a definite false.
  if (!password) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 9, [&] {
    // Compared with S_OK exactly, since SUCCEEDED would also accept a refusal. Callers should
    // decide by `*verified`, not by the sign of the HRESULT.
    HRESULT hr =
        PasswordCommand(CMDID_PROFILESERVER_VERIFYPASSWORD, u"CMDID_PROFILESERVER_VERIFYPASSWORD", password, nullptr);
    *verified = hr == S_OK;
    return hr;
  });
}

HRESULT ProfileServerValidatePasswordPolicy(const char16_t* password, IPropertyCollection** policy) {
  if (!policy) return E_POINTER;
  *policy = nullptr;
  if (!password) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&] {
    CComPtr<IFrameworkObject> result;
    HRESULT hr = PasswordCommand(CMDID_PROFILESERVER_VALIDATEPASSWORDPOLICY,
                                 u"CMDID_PROFILESERVER_VALIDATEPASSWORDPOLICY", password, result.Put());
    // A success without a reply is not an error here: the code goes back with `*policy` null, so
    // callers must check both.
    if (SUCCEEDED(hr) && result) {
      CComPtr<IPropertyCollection> typed = QueryAs<IPropertyCollection>(result.Get());
      if (!typed) return E_NOINTERFACE;
      *policy = typed.Detach();
    }
    return hr;
  });
}

HRESULT ProfileServerLogoutProfile() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&] {
    HRESULT hr = SendCommand(CMDID_PROFILESERVER_LOGOUTPROFILE, u"CMDID_PROFILESERVER_LOGOUTPROFILE", nullptr, nullptr);
    // Unlike the save commands, this one folds a refusal into S_OK.
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT ProfileServerGetAccountInfo(CComBSTR* email, CComBSTR* alias, CComBSTR* name, bool* flag) {
  // Each out argument is optional. None is cleared on entry, so after a failed send the caller's
  // variables still hold their earlier values.
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 12, [&] {
    CComPtr<IFrameworkObject> result;
    HRESULT hr = SendCommand(CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO, u"CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO",
                             nullptr, result.Put());
    if (FAILED(hr)) return hr;
    CComPtr<IPropertyCollection> info = QueryAs<IPropertyCollection>(result.Get());
    if (!info) return result ? E_NOINTERFACE : E_FAIL;
    // The text reads are not checked: a text missing from the reply does not fail the call.
    if (email) info->GetString(ACCOUNT_KEY_EMAIL, &*email);
    if (alias) info->GetString(ACCOUNT_KEY_ALIAS, &*alias);
    if (name) info->GetString(ACCOUNT_KEY_NAME, &*name);
    BYTE value = 0;
    // `*flag` is written only when the key can be read; otherwise it keeps the value the caller
    // gave it.
    if (flag && info->GetBool(ACCOUNT_KEY_FLAG, &value)) *flag = value != 0;
    return S_OK;
  });
}

HRESULT ProfileServerLaunchMainUi(const char16_t* text, bool flag) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&] {
    CComPtr<IFrameworkObject> result;
    PayloadBuilder build;
    // With neither text nor flag, `build` stays empty and SendCommand sends no payload. A text
    // with a false flag still stores both keys, and a true flag without text stores the flag
    // alone.
    if (text || flag) {
      build = Collection([&](IPropertyCollection* p) {
        if (text) {
          CComBSTR counted(text);
          if (!p->SetBstr(PSKEY_CONTEXT, counted)) return false;
        }
        return p->SetBool(PSKEY_LAUNCH_FLAG, flag);
      });
    }
    return SendCommand(CMDID_PROFILESERVER_LAUNCHKIVORAMAINUI, u"CMDID_PROFILESERVER_LAUNCHKIVORAMAINUI", build,
                       result.Put());
  });
}

HRESULT ProfileServerLaunchMainUi(HWND window, bool flag) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&] {
    CComPtr<IFrameworkObject> result;
    // Unlike the text form, this one sends a collection in every case: a null window leaves just
    // the flag in it.
    PayloadBuilder build = Collection([&](IPropertyCollection* p) {
      // Window handles travel between processes as their 32-bit value.
      if (window && !p->SetLong(PSKEY_CONTEXT, static_cast<LONG>(reinterpret_cast<intptr_t>(window)))) return false;
      return p->SetBool(PSKEY_LAUNCH_FLAG, flag);
    });
    return SendCommand(CMDID_PROFILESERVER_LAUNCHKIVORAMAINUI, u"CMDID_PROFILESERVER_LAUNCHKIVORAMAINUI", build,
                       result.Put());
  });
}

HRESULT ProfileServerGetSortOption(DWORD listId, DWORD* value) {
  if (!value) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&] {
    CComPtr<IFrameworkObject> result;
    // The list id travels under the class key, and the value comes back under the list id itself.
    HRESULT hr = SendCommand(CMDID_PROFILESERVER_GETSORTOPTION, u"CMDID_PROFILESERVER_GETSORTOPTION",
                             Collection([&](IPropertyCollection* p) { return p->SetDword(PSKEY_DATACLASS, listId); }),
                             result.Put());
    return DwordResult(hr, result, listId, value);
  });
}

HRESULT ProfileServerSaveSortOption(DWORD listId, DWORD value) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&] {
    HRESULT hr = SendCommand(CMDID_PROFILESERVER_SAVESORTOPTION, u"CMDID_PROFILESERVER_SAVESORTOPTION",
                             Collection([&](IPropertyCollection* p) {
                               // The value is stored as a plain number under the key that item
                               // commands use for an object.
                               return p->SetDword(PSKEY_DATACLASS, listId) && p->SetDword(PSKEY_ITEM, value);
                             }),
                             nullptr);
    return SaveResult(hr);
  });
}
