/*
 * Turns chosen trace records into lines on stdout and reads the newest form-reputation record back
 * from the settings store. A trace record is recognised by its message GUID and number together,
 * and its arguments are then read by position. The tick of the completed document is the one piece
 * of state kept between calls, so MarkDocumentComplete has to run before the detection record
 * arrives for the printed time to mean anything. For the reputation record the caller takes the
 * count first, lets the page be left, and hands the old count to PrintReputationRecord, which
 * compares it with a fresh one.
 */
#include "tools/kivora-host/PageFlowPrinter.h"

#include <cstdio>
#include <string>

#include "platform/services/SettingsStore.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

namespace {

// The module's message table for the records shown here: the source identifiers and numbers of
// the form analysis and the page results store.
constexpr GUID kFormAnalysisMessages = MakeGuid("2B8E5F17-C3A4-4D96-B07E-8A1D6C49E523");
constexpr GUID kPageResultsMessages = MakeGuid("6D2A9C41-7B3E-4F58-A1C6-90E4B2D7F315");
// The names beside these numbers give the record's arguments in order. U32 and WideText take an
// index from 0 into that order, so the page types of a stored form are argument 1 and its id
// attribute is argument 2.
constexpr uint16_t kDetectionRun = 22;     // instance id, frame message
constexpr uint16_t kResultsAnswered = 62;  // instance id, results state, stored forms
constexpr uint16_t kFormStored = 16;       // key text, page types, id attribute
// The page-change responder and the fill queue.
constexpr GUID kResponderMessages = MakeGuid("B82F5D6A-4C19-4E37-9A0D-E3716C2F8B45");
constexpr GUID kFillQueueMessages = MakeGuid("E7A41C5D-3B82-4F96-8D07-C2B95E1A6F38");
constexpr uint16_t kDecision = 20;      // reason, bar name, page state
constexpr uint16_t kFillTask = 30;      // site, form, submit, automatic
constexpr uint16_t kFillRunEnd = 31;    // filled, waiting, left, page state
constexpr uint16_t kFillRunWaits = 32;  // why, page state

// The case numbers must stay those the responder puts in its record; a reason without a case here
// still prints, as "unknown".
const char* DecisionText(uint32_t reason) {
  switch (reason) {
    case 0: return "no login or fill form";
    case 1: return "the page is unrated (page state 3)";
    case 2: return "the user refused fills on doubtful pages";
    case 3: return "the site is on the silent list";
    case 4: return "the vault's state cannot be told";
    case 5: return "a reminder was due";
    case 6: return "the vault is locked";
    case 7: return "a fill page is answered only on request";
    case 8: return "fewer than two logins fit the page";
    case 9: return "the fill bars were considered";
    default: return "unknown";
  }
}

const char* WaitText(uint32_t why) {
  switch (why) {
    case 1: return "the page state is not known yet";
    case 2: return "the security override is asked";
    case 3: return "fills of this page were refused";
    case 4: return "the vault password is asked";
    default: return "unknown";
  }
}

// The count sits directly under this key, and the records sit in numbered subkeys of its
// SubmissionList key.
constexpr char16_t kListRoot[] = u"Dynamic\\KPX\\Settings\\Toolbar\\UrlReputationSubmissions";

// In GetTickCount64 milliseconds. It stays 0 until the first mark, and a run printed before that
// would be timed from the tick counter's own zero.
uint64_t g_completeTick = 0;

const char* StateName(uint32_t state) {
  switch (state) {
    case 1: return "another attempt scheduled";
    case 2: return "final";
    case 3: return "a rules-driven re-analysis scheduled";
    default: return "not set";
  }
}

// The index is the bit number: entry 0 answers to 0x1 and entry 10 to 0x400. Inserting or
// reordering names would shift what every later bit prints.
const char* const kPageTypeNames[] = {"Unknown", "Login", "MultiPageLogin", "PartialLogin", "PartialCardsPage",
                                      "CardsPage", "ChangePasswordPage", "RegistrationPage",
                                      "PartialRegistrationPage", "PartialChangePasswordPage",
                                      "LimitedChangePasswordPage"};

// Joins the names of the set bits, lowest first: 0x6 has bits 1 and 2 and gives "Login,
// MultiPageLogin". Bits above the table are passed over, so 0x800 alone gives "none"; the caller
// prints the raw hexadecimal value beside the names, which keeps such bits visible.
std::string PageTypesText(uint32_t flags) {
  std::string text;
  for (size_t bit = 0; bit < std::size(kPageTypeNames); ++bit)
    if (flags & (1u << bit)) text += (text.empty() ? "" : ", ") + std::string(kPageTypeNames[bit]);
  return text.empty() ? "none" : text;
}

// The pointer is empty when the factory or the manager could not be had, so callers test it before
// use.
CComPtr<ISettingsManager> Manager() {
  CComPtr<IComponentFactory> factory;
  CComPtr<ISettingsManager> manager;
  if (SettingsStoreGetFactory(&CLSID_SettingsManager, factory.Put()) == FW_S_OK)
    factory->CreateObject(ISettingsManager::iid, manager.Out());
  return manager;
}

// Asks twice: a call without a buffer must answer FW_E_MORE_DATA and give the size, then a second
// call fills a buffer of that size. A failure of either prints as "(none)" without quotes, which
// tells it from a stored empty string.
std::string StringValue(ISettingsKey* key, const char16_t* name) {
  DWORD size = 0;
  if (key->GetString(name, nullptr, &size) != FW_E_MORE_DATA || size == 0) return "(none)";
  std::u16string text(size, u'\0');
  if (key->GetString(name, text.data(), &size) != FW_S_OK) return "(none)";
  // The size counts the terminating zero, which must not reach the output: a size of 4 leaves
  // three characters.
  text.resize(size - 1);
  return "\"" + Utf16ToUtf8(text) + "\"";
}

// A value that cannot be read gives "(none)", so it is not mistaken for a stored 0, which prints
// as "0" or "0x0".
std::string DwordValue(ISettingsKey* key, const char16_t* name, bool hex = false) {
  DWORD value = 0;
  if (key->GetDword(name, &value) != FW_S_OK) return "(none)";
  return hex ? FormatNarrow("0x%X", value) : std::to_string(value);
}

}  // namespace

void MarkDocumentComplete() { g_completeTick = GetTickCount64(); }

void ObservePageFlowTrace(const TraceRecord& r) {
  // Each branch checks the argument count before it reads by index, so a shorter record than
  // expected is passed over in silence.
  if (r.messageId == kFormAnalysisMessages && r.number == kDetectionRun && r.args.size() >= 2) {
    std::printf("kivora-host: detection run (frame message %u) %llu ms after the document completed\n", r.U32(1),
                static_cast<unsigned long long>(GetTickCount64() - g_completeTick));
  } else if (r.messageId == kFormAnalysisMessages && r.number == kResultsAnswered && r.args.size() >= 3) {
    std::printf("kivora-host: results state %u (%s), %u forms stored\n", r.U32(1), StateName(r.U32(1)), r.U32(2));
  } else if (r.messageId == kResponderMessages && r.number == kDecision && r.args.size() >= 3) {
    // No bar can arrive in two forms, an empty name or the literal text "<NULL>"; both print as
    // "no bar".
    const std::string bar = Utf16ToUtf8(r.WideText(1));
    std::printf("kivora-host: page-change decision: %s (%s; page state %u)\n",
                bar.empty() || bar == "<NULL>" ? "no bar" : ("bar " + bar).c_str(), DecisionText(r.U32(0)), r.U32(2));
  } else if (r.messageId == kFillQueueMessages && r.number == kFillTask && r.args.size() >= 4) {
    std::printf("kivora-host: fill task queued: site %s, FORM \"%s\", submit %s, automatic %s\n",
                Utf16ToUtf8(r.WideText(0)).c_str(), Utf16ToUtf8(r.WideText(1)).c_str(), r.U32(2) ? "yes" : "no",
                r.U32(3) ? "yes" : "no");
  } else if (r.messageId == kFillQueueMessages && r.number == kFillRunWaits && r.args.size() >= 2) {
    std::printf("kivora-host: fill run waits: %s (page state %u)\n", WaitText(r.U32(0)), r.U32(1));
  } else if (r.messageId == kFillQueueMessages && r.number == kFillRunEnd && r.args.size() >= 4) {
    std::printf("kivora-host: fill run ended (page state %u): %u filled, %u waiting, %u left queued\n", r.U32(3),
                r.U32(0), r.U32(1), r.U32(2));
  } else if (r.messageId == kPageResultsMessages && r.number == kFormStored && r.args.size() >= 3) {
    std::printf("kivora-host: stored FORM \"%s\" (key \"%s\") with page types 0x%X (%s)\n",
                Utf16ToUtf8(r.WideText(2)).c_str(), Utf16ToUtf8(r.WideText(0)).c_str(), r.U32(1),
                PageTypesText(r.U32(1)).c_str());
  }
}

// An absent key or count value gives nullopt, while a list that exists but is empty gives 0.
std::optional<uint32_t> ReputationRecordCount() {
  CComPtr<ISettingsManager> manager = Manager();
  CComPtr<ISettingsKey> root;
  DWORD count = 0;
  if (!manager || manager->OpenKey(kListRoot, root.Put()) != FW_S_OK || !root ||
      root->GetDword(u"SubmissionListCount", &count) != FW_S_OK)
    return std::nullopt;
  return count;
}

// An absent earlier count is taken as 0, so none before and 1 after prints record 1, while none
// before and 0 after reports that nothing was written.
void PrintReputationRecord(std::optional<uint32_t> before) {
  const std::optional<uint32_t> after = ReputationRecordCount();
  if (!after || after.value_or(0) == before.value_or(0)) {
    std::printf("kivora-host: no form-reputation record was written for the page left\n");
    return;
  }
  CComPtr<ISettingsManager> manager = Manager();
  CComPtr<ISettingsKey> record;
  // Records are looked up by the new count itself: a count of 3 opens SubmissionList\3. If several
  // were added since the earlier count, just this one is printed.
  const std::u16string path = FormatWide(u"%s\\SubmissionList\\%lu", std::u16string_view(kListRoot), *after);
  if (!manager || manager->OpenKey(path.c_str(), record.Put()) != FW_S_OK || !record) {
    std::printf("kivora-host: form-reputation record %u is missing\n", *after);
    return;
  }
  std::printf("kivora-host: form-reputation record %u for the page left: SiteURL %s, ReferrerURL %s, SiteIP %s, "
              "FormFields %s, FormFieldsExtCount %s, FormSubmitted %s, FormFilledUsingVault %s\n",
              *after, StringValue(record, u"SiteURL").c_str(), StringValue(record, u"ReferrerURL").c_str(),
              StringValue(record, u"SiteIP").c_str(), DwordValue(record, u"FormFields", true).c_str(),
              DwordValue(record, u"FormFieldsExtCount").c_str(), DwordValue(record, u"FormSubmitted").c_str(),
              DwordValue(record, u"FormFilledUsingVault").c_str());
}
