/*
 * Reads a JSON description of a vault and writes it into a running vault service. Parse first
 * turns the whole text into plain structures, checking names and types on the way and touching no
 * service state. SeedVaultFromJson then opens a batch, creates the profile, logs in to it, builds
 * and stores each record and commits. The order matters: secrets can be sealed only once the login
 * has made the new vault's key available. After the batch has begun, a failure goes through one
 * abort path that logs out and rolls back.
 */
#include "platform/services/VaultSeed.h"

#include <json/json.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/ObjectList.h"
#include "platform/services/SharedObjects.h"
#include "platform/win32/TextConvert.h"

namespace {

// Decides both the JSON type expected and how the value is stored: Text as a plain string, Secret
// as sealed bytes, Flag as a bool. Text and Secret both come from a JSON string.
enum class FieldKind { Text, Secret, Flag };

// A key has meaning only within its record class: 101 is the password of a login but the middle
// name of an identity.
struct FieldLayout {
  DWORD key;
  FieldKind kind;
};

using FieldMap = std::map<std::string, FieldLayout>;

// Maps a JSON name to its place in the record; a name that is not listed is an error for the whole
// file. A key the service treats as protected must be marked Secret, since the service refuses a
// record that holds such a field unsealed. The table is built at the first call and shared
// afterwards.
const FieldMap& LoginFields() {
  static const FieldMap fields = {
      {"id", {0, FieldKind::Text}},           {"user", {100, FieldKind::Secret}},
      {"password", {101, FieldKind::Secret}}, {"url", {2000, FieldKind::Text}},
      {"reprompt", {2001, FieldKind::Flag}},  {"iconUrl", {2002, FieldKind::Text}},
      {"siteName", {2003, FieldKind::Text}},  {"folder", {4000, FieldKind::Text}},
      {"autoFill", {4001, FieldKind::Flag}},  {"submitAfterFill", {4002, FieldKind::Flag}},
      {"iconPath", {9000, FieldKind::Text}},
  };
  return fields;
}
// Identities, their addresses and cards by the numbers the fill and the fill assistant read.
const FieldMap& IdentityFields() {
  static const FieldMap fields = {
      {"id", {0, FieldKind::Text}},
      {"firstName", {100, FieldKind::Secret}},
      {"middleName", {101, FieldKind::Secret}},
      {"lastName", {102, FieldKind::Secret}},
      {"secondLastName", {103, FieldKind::Secret}},
      {"firstNamePhonetic", {104, FieldKind::Secret}},
      {"lastNamePhonetic", {105, FieldKind::Secret}},
      {"firstNameRomanized", {106, FieldKind::Secret}},
      {"lastNameRomanized", {107, FieldKind::Secret}},
      {"birthDay", {108, FieldKind::Secret}},
      {"birthMonth", {109, FieldKind::Secret}},
      {"birthYear", {110, FieldKind::Secret}},
      {"email", {111, FieldKind::Secret}},
      {"workPhone", {112, FieldKind::Secret}},
      {"homePhone", {113, FieldKind::Secret}},
      {"mobilePhone", {114, FieldKind::Secret}},
      {"homepage", {117, FieldKind::Secret}},
      {"ssn", {119, FieldKind::Secret}},
      {"prefix", {118, FieldKind::Secret}},
      {"gender", {2002, FieldKind::Flag}},
      {"title", {2003, FieldKind::Text}},
      {"region", {4002, FieldKind::Text}},
  };
  return fields;
}
// The address an identity links to (data class 3).
const FieldMap& AddressFields() {
  static const FieldMap fields = {
      {"id", {0, FieldKind::Text}},
      {"city", {100, FieldKind::Secret}},
      {"postalCode", {101, FieldKind::Secret}},
      {"state", {102, FieldKind::Secret}},
      {"street", {103, FieldKind::Secret}},
      {"street2", {104, FieldKind::Secret}},
      {"street3", {105, FieldKind::Secret}},
      {"apartment", {106, FieldKind::Secret}},
  };
  return fields;
}
// Credit cards (data class 4).
const FieldMap& CardFields() {
  static const FieldMap fields = {
      {"id", {0, FieldKind::Text}},
      {"type", {100, FieldKind::Secret}},
      {"number", {101, FieldKind::Secret}},
      {"holder", {102, FieldKind::Secret}},
      {"expiryMonth", {104, FieldKind::Secret}},
      {"expiryYear", {105, FieldKind::Secret}},
      {"startDay", {106, FieldKind::Secret}},
      {"startMonth", {107, FieldKind::Secret}},
      {"startYear", {108, FieldKind::Secret}},
      {"issueNumber", {109, FieldKind::Secret}},
      {"title", {2003, FieldKind::Text}},
      {"region", {4002, FieldKind::Text}},
  };
  return fields;
}
// Bank accounts (data class 13): read as login-shaped records.
const FieldMap& BankAccountFields() {
  static const FieldMap fields = {
      {"id", {0, FieldKind::Text}},
      {"name", {2000, FieldKind::Text}},
      {"bankName", {2002, FieldKind::Text}},
      {"owner", {100, FieldKind::Secret}},
      {"routingNumber", {101, FieldKind::Secret}},
      {"accountNumber", {102, FieldKind::Secret}},
      {"protected", {2001, FieldKind::Flag}},
  };
  return fields;
}
// Folders and tags have no Secret field, so their records are stored without any sealing.
const FieldMap& FolderFields() {
  static const FieldMap fields = {{"id", {0, FieldKind::Text}}, {"name", {2003, FieldKind::Text}}};
  return fields;
}
const FieldMap& TagFields() {
  static const FieldMap fields = {
      {"id", {0, FieldKind::Text}}, {"title", {2003, FieldKind::Text}}, {"key", {2000, FieldKind::Text}}};
  return fields;
}

// One checked value waiting to be stored. `text` serves Text and Secret and holds a secret
// unsealed until BuildRecord seals it; `flag` counts for Flag alone.
struct SeedField {
  FieldLayout layout;
  std::u16string text;
  bool flag = false;
};

struct SeedItem {
  DWORD cls = 0;
  bool isDefault = false;
  std::vector<SeedField> fields;
  std::vector<std::u16string> members;  // tags
};

// The parsed file. `items` is in storing order, so a record that another one links to stands
// before it. The initial name and kind are what a file without those settings gets.
struct SeedData {
  std::u16string name = u"Vault";
  DWORD kind = PROFILE_KIND_LOCAL;
  std::vector<SeedItem> items;
  std::vector<std::pair<DWORD, std::u16string>> siteKeys;
};

// The result is always false, so that a check can report and leave in one statement. `error` may
// be null when the caller wants no text.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Texts with a zero unit inside are refused, because the values are later passed on as
// zero-terminated pointers and would be cut there.
bool ReadText(const Json::Value& v, std::u16string* out) {
  if (!v.isString()) return false;
  return TryUtf8ToUtf16(v.asString(), out) && out->find(u'\0') == std::u16string::npos;
}

// Declared ahead because ReadEntry and ReadAddress call each other. The nesting stops after one
// step: "address" is accepted inside an identity only, and within an address it is an unknown
// field.
bool ReadEntry(const Json::Value& entry, const std::string& where, DWORD cls, const FieldMap& fields,
               SeedData& data, std::string* error);

// An identity's "address" becomes an address record of its own, stored first, and the identity
// links to it by its id.
bool ReadAddress(const Json::Value& value, const std::string& where, SeedItem& identity, SeedData& data,
                 std::string* error) {
  // Checked here as well as in ReadEntry, because the lookup of "id" just below needs an object.
  if (!value.isObject()) return Fail(error, where + ": not an object");
  std::u16string id;
  // The id has to be in the file. The service would make one up for a record without it, and the
  // identity would then have nothing to link to.
  if (!value.isMember("id") || !ReadText(value["id"], &id) || id.empty())
    return Fail(error, where + ".id: an address needs its id");
  if (!ReadEntry(value, where, VAULT_CLASS_ADDRESSES, AddressFields(), data, error)) return false;
  identity.fields.push_back({{SHD_FIELD_LINKED_ENTRY, FieldKind::Text}, std::move(id), false});
  return true;
}

bool ReadEntry(const Json::Value& entry, const std::string& where, DWORD cls, const FieldMap& fields,
               SeedData& data, std::string* error) {
  // Collects one entry into `item` and adds it to `data` only at the end. A nested address has
  // been added by then, so an identity with an address leaves the address first and the identity
  // second.
  if (!entry.isObject()) return Fail(error, where + ": not an object");
  SeedItem item;
  item.cls = cls;
  for (const std::string& name : entry.getMemberNames()) {
    const Json::Value& value = entry[name];
    // An address cannot be a default: there the name falls through to the field table, which does
    // not list it, and is reported as unknown.
    if (name == "default" && cls != VAULT_CLASS_ADDRESSES) {
      if (!value.isBool()) return Fail(error, where + ".default: not true or false");
      item.isDefault = value.asBool();
      continue;
    }
    if (name == "members" && cls == VAULT_CLASS_TAGS) {
      if (!value.isArray()) return Fail(error, where + ".members: not a list");
      for (const auto& member : value) {
        std::u16string id;
        if (!ReadText(member, &id) || id.empty()) return Fail(error, where + ".members: not a text");
        item.members.push_back(std::move(id));
      }
      continue;
    }
    if (name == "address" && cls == VAULT_CLASS_IDENTITIES) {
      if (!ReadAddress(value, where + ".address", item, data, error)) return false;
      continue;
    }
    auto layout = fields.find(name);
    // An unknown name stops the import, so a misspelt field is reported and not quietly left out
    // of the record.
    if (layout == fields.end()) return Fail(error, where + ": unknown field \"" + name + "\"");
    SeedField field{layout->second, {}, false};
    if (field.layout.kind == FieldKind::Flag) {
      if (!value.isBool()) return Fail(error, where + "." + name + ": not true or false");
      field.flag = value.asBool();
    } else if (!ReadText(value, &field.text)) {
      return Fail(error, where + "." + name + ": not a text");
    }
    item.fields.push_back(std::move(field));
  }
  data.items.push_back(std::move(item));
  return true;
}

bool ReadItems(const Json::Value& root, const char* section, DWORD cls, const FieldMap& fields, SeedData& data,
               std::string* error) {
  // A missing section counts as an empty one. A section that is present must be an array, even if
  // it holds nothing.
  if (!root.isMember(section)) return true;
  const Json::Value& list = root[section];
  if (!list.isArray()) return Fail(error, std::string(section) + ": not a list");
  // The index goes into the error text, counted from 0: a bad third login is reported under
  // "logins[2]".
  for (Json::ArrayIndex i = 0; i < list.size(); ++i)
    if (!ReadEntry(list[i], std::string(section) + "[" + std::to_string(i) + "]", cls, fields, data, error))
      return false;
  return true;
}

bool Parse(const std::string& json, SeedData& data, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = true;
  // A repeated key is an error; otherwise one of the two values would be lost without a word.
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string why;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &why)) return Fail(error, "not JSON: " + why);
  if (!root.isObject()) return Fail(error, "not a vault file");
  static const char* const kSections[] = {"vault", "folders", "logins", "identities", "cards", "bankAccounts", "tags",
                                         "siteLists"};
  // Section names are checked before any section is read, so a misspelt one cannot pass for a
  // section that was left out.
  for (const std::string& name : root.getMemberNames()) {
    bool known = false;
    for (const char* section : kSections) known = known || name == section;
    if (!known) return Fail(error, "unknown section \"" + name + "\"");
  }
  if (root.isMember("vault")) {
    const Json::Value& vault = root["vault"];
    if (!vault.isObject()) return Fail(error, "vault: not an object");
    if (vault.isMember("name") && (!ReadText(vault["name"], &data.name) || data.name.empty()))
      return Fail(error, "vault.name: not a text");
    if (vault.isMember("online")) {
      if (!vault["online"].isBool()) return Fail(error, "vault.online: not true or false");
      data.kind = vault["online"].asBool() ? PROFILE_KIND_ONLINE : PROFILE_KIND_LOCAL;
    }
  }
  // The calls run in this order and the first failure ends the chain. The same order becomes the
  // storing order, with folders ahead of the logins that may name them.
  if (!ReadItems(root, "folders", VAULT_CLASS_FOLDERS, FolderFields(), data, error) ||
      !ReadItems(root, "logins", VAULT_CLASS_LOGINS, LoginFields(), data, error) ||
      !ReadItems(root, "identities", VAULT_CLASS_IDENTITIES, IdentityFields(), data, error) ||
      !ReadItems(root, "cards", VAULT_CLASS_WALLET4, CardFields(), data, error) ||
      !ReadItems(root, "bankAccounts", VAULT_CLASS_WALLET13, BankAccountFields(), data, error) ||
      !ReadItems(root, "tags", VAULT_CLASS_TAGS, TagFields(), data, error))
    return false;
  if (root.isMember("siteLists")) {
    const Json::Value& lists = root["siteLists"];
    if (!lists.isObject()) return Fail(error, "siteLists: not an object");
    for (const std::string& name : lists.getMemberNames()) {
      if (name != "0" && name != "1" && name != "2") return Fail(error, "siteLists: lists are \"0\", \"1\", \"2\"");
      if (!lists[name].isArray()) return Fail(error, "siteLists." + name + ": not a list");
      for (const auto& key : lists[name]) {
        std::u16string text;
        if (!ReadText(key, &text) || text.empty()) return Fail(error, "siteLists." + name + ": not a text");
        // The name was limited to one digit from 0 to 2 above, so the subtraction gives the list's
        // offset: "2" becomes VAULT_CLASS_SITELIST0 + 2.
        data.siteKeys.emplace_back(VAULT_CLASS_SITELIST0 + static_cast<DWORD>(name[0] - '0'), std::move(text));
      }
    }
  }
  return true;
}

// The record as a client would save it: protected fields sealed with the open vault's key.
HRESULT BuildRecord(const SeedItem& item, IVaultCrypto* crypto, CComPtr<IPropertyCollection>& record) {
  // Needs the vault to be open, since the secrets are sealed with its key and StoreItem checks
  // that each protected field names that key. On failure `record` may be partly filled, and the
  // caller must not store it.
  record = CreatePropertyCollection();
  if (!record) return E_OUTOFMEMORY;
  for (const SeedField& field : item.fields) {
    bool stored = false;
    switch (field.layout.kind) {
      case FieldKind::Flag:
        stored = record->SetBool(field.layout.key, field.flag);
        break;
      case FieldKind::Text:
        stored = record->SetString(field.layout.key, field.text.c_str());
        break;
      case FieldKind::Secret: {
        CComPtr<IByteBuffer> sealed = CreateByteBuffer();
        if (!sealed) return E_OUTOFMEMORY;
        HRESULT hr = ShdEncryptText(crypto, field.text.c_str(), sealed);
        if (FAILED(hr)) return hr;
        stored = record->SetBinary(field.layout.key, sealed->GetData(), sealed->GetSize());
        break;
      }
    }
    // The setters report only true or false, so a refused value comes back as out of memory too.
    if (!stored) return E_OUTOFMEMORY;
  }
  // Without members the field is left out altogether; no empty list is stored.
  if (!item.members.empty()) {
    CComPtr<IObjectList> members = CreateObjectList();
    if (!members) return E_OUTOFMEMORY;
    for (const auto& id : item.members) {
      CComPtr<IFrameworkString> text = CreateFrameworkString(id.c_str());
      if (!text || !members->Append(text)) return E_OUTOFMEMORY;
    }
    if (!record->SetObject(VAULT_FIELD_MEMBERS, members)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

std::string HrText(HRESULT hr) {
  // Sixteen characters are enough: "0x", eight digits and the terminator take 11, as in
  // 0x80070002.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

}  // namespace

bool SeedVaultFromJson(CVaultService& service, const std::string& json, const char16_t* password, bool stayLoggedIn,
                       VaultSeedResult* result, std::string* error) {
  if (!password || !*password) return Fail(error, "no vault password given");
  if (!service.IsRunning()) return Fail(error, "the vault service does not run");
  SeedData data;
  // Parsing ends before the batch begins, so a faulty file never reaches the database.
  if (!Parse(json, data, error)) return false;
  CComPtr<IVaultCrypto> crypto = CreateVaultCrypto();
  if (!crypto || crypto->Initialize(0) != S_OK) return Fail(error, "no crypto object");
  if (!service.BeginBatch()) return Fail(error, "the vault database is busy");
  std::u16string profileId;
  // Logging out comes before the rollback, while the batch still holds back the notices;
  // AbortBatch then drops them. Subscribers hear nothing of a vault that never came to exist, and
  // the service does not keep a vault open whose profile row is gone.
  auto abort = [&](const std::string& why) {
    service.Logout();
    service.AbortBatch();
    return Fail(error, why);
  };
  HRESULT hr = service.CreateProfile(data.name, data.kind, password, &profileId);
  if (FAILED(hr)) return abort("cannot create the vault: " + HrText(hr));
  // Login closes whatever vault was open before, so seeding ends an earlier session of this
  // service.
  hr = service.Login(profileId, password);
  if (hr != S_OK) return abort("cannot open the new vault: " + HrText(hr));
  DWORD stored = 0;
  for (const SeedItem& item : data.items) {
    CComPtr<IPropertyCollection> record;
    hr = BuildRecord(item, crypto, record);
    if (SUCCEEDED(hr)) hr = service.StoreItem(item.cls, record, item.isDefault);
    // Anything but S_OK stops here, including the "nothing to save" answer that a second,
    // identical record with the same id would get.
    if (hr != S_OK) return abort("cannot store an item of class " + std::to_string(item.cls) + ": " + HrText(hr));
    // Counts stored records, not JSON entries: an identity with an address adds 2.
    ++stored;
  }
  for (const auto& [list, key] : data.siteKeys) {
    hr = service.AddSiteKey(list, key);
    // Only failure codes stop this loop, which is looser than the test for items above.
    if (FAILED(hr)) return abort("cannot store a site key: " + HrText(hr));
  }
  // The held-back notices go out with the commit, while the vault is still open. Logging out
  // afterwards is a second, separate change of state.
  if (!service.CommitBatch()) return abort("cannot write the vault database");
  if (!stayLoggedIn) service.Logout();
  if (result) {
    result->profileId = profileId;
    result->items = stored;
  }
  return true;
}

bool SeedVaultFromFile(CVaultService& service, const std::string& path, const char16_t* password, bool stayLoggedIn,
                       VaultSeedResult* result, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(error, "cannot read " + path);
  std::ostringstream text;
  // The file is read whole and in binary mode, so the parser sees its bytes unchanged.
  text << file.rdbuf();
  return SeedVaultFromJson(service, text.str(), password, stayLoggedIn, result, error);
}
