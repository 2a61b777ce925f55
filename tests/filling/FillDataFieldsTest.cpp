/*
 * Checks how FormFillingHelper spreads a property collection over a form's inputs: a property's
 * key is usually the type number of the field it fills, and some values are composed, split or
 * reused for other types. The plain tests load boxes, give them types, set the data, fill and read
 * the live page values back; languages and layout rows come from the fake store. The checkout test
 * runs the same call on a sample page with encrypted values, then searches the captured traces for
 * the plain text.
 */
#include <gtest/gtest.h>

#include "engine/model/FormImpl.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/services/SharedObjects.h"
#include "platform/services/VaultKeyAgent.h"
#include "tests/filling/FillHelperFixture.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

using Texts = std::vector<std::u16string>;

// A data form of text boxes, one below the other, each typed by the test.
class FillDataFieldsTest : public FillHelperTest {
 protected:
  // Makes a new page, form and data collection, so Languages and the data setters must come after
  // it; store->rows survives and has to be cleared by the caller. Boxes start 40 apart: the first
  // spans 10 to 30, the second 50 to 70.
  void LoadTyped(const std::vector<std::pair<const char16_t*, uint32_t>>& fields) {
    std::vector<PageNode> nodes;
    LONG top = 10;
    for (const auto& [id, type] : fields) {
      nodes.push_back(TextInput(id, Rect(10, top, 200, top + 20)));
      top += 40;
    }
    Load(nodes);
    // Types go in only now because Input searches the model inputs that Load has just made.
    for (const auto& [id, type] : fields) Input(id)->SetFieldType(type);
    data = CreatePropertyCollection();
  }
  // Detection indexes the form's field types once it typed the inputs; the test types them itself.
  HRESULT Fill() {
    static_cast<CFormImpl*>(filled.form.Get())->IndexFieldTypes();
    return helper->FillDataFields(filled.form, data, nullptr);
  }
  std::vector<std::u16string> Values(std::initializer_list<const char16_t*> ids) {
    std::vector<std::u16string> out;
    for (const char16_t* id : ids) out.push_back(LiveValue(page->ById(id)));
    return out;
  }
  void Languages(std::initializer_list<const char16_t*> names) {
    CComPtr<CStringCollection> list;
    // A failed ASSERT leaves this function, not the test that called it.
    ASSERT_EQ(CreateStringCollection(std::vector<std::u16string>(names.begin(), names.end()), list), S_OK);
    static_cast<CFormImpl*>(filled.form.Get())->SetLanguages(list);
  }

  CComPtr<IPropertyCollection> data;
};

TEST_F(FillDataFieldsTest, AMissingFullNameIsComposedFromItsPartsInThePagesLayout) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    const char16_t* layout;  // null: none for the page's language
    std::vector<std::pair<DWORD, const char16_t*>> parts;
    const char16_t* expected;
  };
  // A layout names the parts by tokens split at hyphens and matched without regard to case. LN-fn
  // gives "Last First" and drops the middle name, for which it has no token; in fn--x-ln the empty
  // and the unknown token add nothing. Without a layout the parts follow a fixed order, and a
  // blank one, such as the 17 here, leaves no extra space.
  const Case cases[] = {
      {nullptr, {{14, u"First"}, {16, u"Middle"}, {15, u"Last"}}, u"First Middle Last"},
      {u"LN-fn", {{14, u"First"}, {16, u"Middle"}, {15, u"Last"}}, u"Last First"},
      {nullptr, {{17, u"   "}, {14, u" First "}, {15, u"Last"}, {18, u"Jr"}}, u"First Last Jr"},
      {u"fn--x-ln", {{14, u"First"}, {15, u"Last"}}, u"First Last"},
      {nullptr, {{20, u"Furigana"}}, u""},  // asks for a name that has no layout token: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.expected));
    LoadTyped({{u"full", 13}, {u"first", 14}});
    // The first language has no row in the store, so the lookup has to go on to the second.
    Languages({u"nolayout", u"unitedstates"});
    store->rows.clear();
    // Kind 5 holds the name layouts, and the first entry is the one used: with LN-fn before fn-ln
    // the result is "Last First".
    if (c.layout) store->rows[{u"unitedstates", 5}] = {c.layout, u"fn-ln"};
    for (const auto& [key, text] : c.parts) data->SetString(key, text);
    EXPECT_EQ(Fill(), S_OK);
    EXPECT_EQ(LiveValue(page->ById(u"full")), c.expected);
  }
  // A full name in the data stays as it is.
  LoadTyped({{u"full", 13}});
  data->SetString(14, u"First");
  // Key 13 is itself in the data, so nothing is composed from the part under 14.
  data->SetString(13, u"Given Whole");
  EXPECT_EQ(Fill(), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"full")), u"Given Whole");
}

TEST_F(FillDataFieldsTest, AMissingDateIsComposedFromItsPartsJoinedBySlashes) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    std::vector<std::pair<DWORD, const char16_t*>> parts;
    const char16_t* layout;
    Texts expected;  // the first date, the second date
  };
  // Keys 49 to 51 make date 48, and 53 to 55 make date 52. The layout sets just the order:
  // mmm-dd-yyyy turns 1, Jan and 2030 into Jan/1/2030, still with slashes. "/5/" and 1990 join to
  // "/5//1990", and trimming the ends leaves "5//1990".
  const Case cases[] = {
      {{{49, u"5"}, {50, u"Mar"}, {51, u"1990"}}, nullptr, {u"5/Mar/1990", u""}},
      {{{51, u"1990"}}, nullptr, {u"1990", u""}},
      {{{49, u" "}, {50, u""}}, nullptr, {u"", u""}},
      {{{53, u"1"}, {54, u"Jan"}, {55, u"2030"}}, u"mmm-dd-yyyy", {u"", u"Jan/1/2030"}},
      {{{49, u"/5/"}, {51, u"1990"}}, nullptr, {u"5//1990", u""}},  // trimmed of "/" only at the ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.expected[0] + c.expected[1]));
    LoadTyped({{u"first", 48}, {u"second", 52}});
    Languages({u"unitedstates"});
    store->rows.clear();
    // Dates take their layout from kind 4, names from kind 5.
    if (c.layout) store->rows[{u"unitedstates", 4}] = {c.layout};
    for (const auto& [key, text] : c.parts) data->SetString(key, text);
    EXPECT_EQ(Fill(), S_OK);
    EXPECT_EQ(Values({u"first", u"second"}), c.expected);
  }
}

TEST_F(FillDataFieldsTest, ANumberAtEitherEndOfAStreetGoesToTheHouseNumberFields) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    const char16_t* street;
    Texts expected;  // 28, 39, 45
  };
  // The number must be a whole word of digits at the start or the end: 12b stays in the street,
  // and a street of one word has nothing to split off. Both number fields get the same 12.
  const Case cases[] = {
      {u"12 Main St", {u"Main St", u"12", u"12"}},
      {u"Main St 12", {u"Main St", u"12", u"12"}},
      {u"Main St", {u"Main St", u"", u""}},
      {u"Hauptstrasse", {u"Hauptstrasse", u"", u""}},
      {u"12b Main St", {u"12b Main St", u"", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.street));
    LoadTyped({{u"street", 28}, {u"house", 39}, {u"number", 45}});
    data->SetString(28, c.street);
    // For Main St, which has no number to split off, 99 and 98 would show up in the boxes if the
    // data's own 39 and 45 were used.
    data->SetString(39, u"99");  // never written from the data
    data->SetString(45, u"98");
    EXPECT_EQ(Fill(), S_OK);
    EXPECT_EQ(Values({u"street", u"house", u"number"}), c.expected);
  }
  // Without a house-number field the street goes in whole.
  LoadTyped({{u"street", 28}});
  data->SetString(28, u"12 Main St");
  EXPECT_EQ(Fill(), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"street")), u"12 Main St");
}

TEST_F(FillDataFieldsTest, SplitNumberPartLeavesAValueWithoutANumberAlone) {
  CFieldValue value, number;
  ASSERT_EQ(value.SetString(u"42   Elm Road "), S_OK);
  // The value is changed in place: the number moves to the second argument and the rest loses its
  // outer spaces, so "42   Elm Road " becomes "Elm Road".
  EXPECT_EQ(FormFillingHelper::SplitNumberPart(&value, &number), S_OK);
  CWipingString text;
  value.GetString(text);
  EXPECT_EQ(text.ToView(), u"Elm Road");
  number.GetString(text);
  EXPECT_EQ(text.ToView(), u"42");
  CFieldValue one;
  one.SetString(u"Elm");
  EXPECT_EQ(FormFillingHelper::SplitNumberPart(&one, &number), E_FAIL);
  one.GetString(text);
  EXPECT_EQ(text.ToView(), u"Elm");
  // A value that was never set is refused in the same way as one without a number.
  CFieldValue empty;
  EXPECT_EQ(FormFillingHelper::SplitNumberPart(&empty, &number), E_FAIL);
}

TEST_F(FillDataFieldsTest, ABooleanGenderFillsTheFieldOfItsValue) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  for (bool male : {true, false}) {
    SCOPED_TRACE(male);
    // The shared name puts both radio buttons in one group, so checking one unchecks the other.
    Load({Node(u"input", {{u"id", u"m"}, {u"name", u"g"}, {u"type", u"radio"}}, Rect(10, 10, 30, 30)),
          Node(u"input", {{u"id", u"f"}, {u"name", u"g"}, {u"type", u"radio"}}, Rect(10, 50, 30, 70))});
    Input(u"m")->SetFieldType(155);
    Input(u"f")->SetFieldType(156);
    // Load, unlike LoadTyped, makes no data collection.
    data = CreatePropertyCollection();
    // Key 70 is the type of neither field; true goes to 155 and false to 156.
    data->SetBool(70, male);
    EXPECT_EQ(Fill(), S_OK);
    EXPECT_EQ(page->ById(u"m")->IsChecked(), male);
    EXPECT_EQ(page->ById(u"f")->IsChecked(), !male);
  }
}

TEST_F(FillDataFieldsTest, ARegionAlsoFillsTheSecondRegionField) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  LoadTyped({{u"region", 38}, {u"again", 96}, {u"city", 31}});
  data->SetString(38, u"Texas");
  EXPECT_EQ(Fill(), S_OK);
  EXPECT_EQ(Values({u"region", u"again", u"city"}), (Texts{u"Texas", u"Texas", u""}));
  // The new form has no field of type 38, yet the value under 38 still reaches the field of type
  // 96.
  LoadTyped({{u"again", 96}});
  data->SetString(38, u"Texas");
  EXPECT_EQ(Fill(), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"again")), u"Texas");
}

TEST_F(FillDataFieldsTest, TypesTheFormLacksAreSkippedAndBadArgumentsRefused) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  LoadTyped({{u"city", 31}});
  // No box has type 32; the value is passed over without turning the result into a failure.
  data->SetString(32, u"12345");
  data->SetString(31, u"Springfield");
  EXPECT_EQ(Fill(), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"city")), u"Springfield");
  CComPtr<IElementCollection> pending;
  EXPECT_EQ(helper->GetPendingElements(pending.Put()), E_FAIL);  // nothing failed
  EXPECT_EQ(helper->FillDataFields(nullptr, data, nullptr), E_INVALIDARG);
  EXPECT_EQ(helper->FillDataFields(filled.form, nullptr, nullptr), E_INVALIDARG);
  CComBSTR pattern;
  EXPECT_EQ(helper->GetFillPattern(filled.form, 5, &pattern), E_FAIL);  // the form has no languages
  EXPECT_EQ(helper->GetFillPattern(nullptr, 5, &pattern), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// The sample checkout page with the sample vault's card and identity.

constexpr GUID kVault = MakeGuid("5473CC73-A058-4D6D-8B03-1FABC0C5BC6B");

// Adds a vault key and a crypto object to the helper's stand, so that test data can be encrypted
// here and decrypted during the fill.
class CheckoutFillTest : public FillHelperTest {
 protected:
  void SetUp() override {
    uint8_t key[kVaultKeyBytes];
    for (size_t i = 0; i < kVaultKeyBytes; ++i) key[i] = static_cast<uint8_t>(0x51 + i);
    // Comes before Initialize, so that the key is already with the agent when the crypto is set
    // up.
    CVaultKeyAgent::Publish(VaultKeyKind::Vault, kVault, key);
    crypto = CreateVaultCrypto();
    ASSERT_EQ(crypto->Initialize(0), S_OK);
  }
  // The agent is static state shared by the whole test program; clearing it keeps the key out of
  // tests that run later.
  void TearDown() override { CVaultKeyAgent::Reset(); }
  void Seal(IPropertyCollection* data, DWORD key, const char16_t* text) {
    CComPtr<IByteBuffer> sealed = CreateByteBuffer();
    ASSERT_EQ(ShdEncryptText(crypto, text, sealed), S_OK);
    // Stored as binary and not as a string, so FillDataFields needs the crypto to get at the text.
    data->SetBinary(key, sealed->GetData(), sealed->GetSize());
  }
  CComPtr<IVaultCrypto> crypto;
};

// Any trace argument that carries the text, as UTF-16 or UTF-8.
bool TraceCarries(const TraceRecord& record, std::u16string_view text) {
  // Trace arguments are raw bytes, so the text is looked for in both encodings and at any offset,
  // even inside a longer value. An empty text would be found in any argument, so callers must pass
  // a real one.
  const std::string narrow = Utf16ToUtf8(text);
  const std::string wide(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  for (const std::vector<uint8_t>& arg : record.args) {
    const std::string bytes(arg.begin(), arg.end());
    if (bytes.find(wide) != std::string::npos || bytes.find(narrow) != std::string::npos) return true;
  }
  return false;
}

TEST_F(CheckoutFillTest, TheCardAndAddressReachTheirBoxesAndNoTraceCarriesAValue) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  // Has to exist before the fill, or the traces of the fill would be missed.
  CTraceCapture traces;
  page = std::make_unique<PageFixture>(SamplePage("card-address"));
  filled = FillFormFrom(page->document, page->ById(u"checkout"));
  ASSERT_TRUE(filled.form);
  // The sample page comes whole, so the steps of Load are repeated by hand: the context first,
  // then the form.
  helper = std::make_unique<FormFillingHelper>();
  ASSERT_EQ(helper->SetContext(replay, store), S_OK);
  helper->SetForm(filled.form);
  const std::pair<const char16_t*, uint32_t> types[] = {
      {u"cc-name", 13}, {u"cc-number", 75}, {u"cc-month", 77}, {u"cc-year", 78}, {u"cc-csc", 79},
      {u"addr1", 28},   {u"city", 31},      {u"state", 38},    {u"zip", 36},     {u"tel", 65}};
  for (const auto& [id, type] : types) Input(id)->SetFieldType(type);
  static_cast<CFormImpl*>(filled.form.Get())->IndexFieldTypes();

  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  // The data has no key 13, the type of cc-name; that name is composed from 14 and 15, which have
  // to be decrypted first.
  Seal(data, 14, u"Alice");
  Seal(data, 15, u"Smith");
  Seal(data, 75, u"4111 1111 1111 1111");
  Seal(data, 79, u"737");
  // Plain strings may stand beside encrypted values in the same collection.
  data->SetString(77, u"12");
  data->SetString(78, u"2030");
  Seal(data, 28, u"1 Example Way");
  Seal(data, 31, u"Springfield");
  Seal(data, 38, u"Texas");
  Seal(data, 36, u"12345");
  Seal(data, 65, u"+1 555 0100");
  EXPECT_EQ(helper->FillDataFields(filled.form, data, crypto), S_OK);

  EXPECT_EQ(LiveValue(page->ById(u"cc-name")), u"Alice Smith");
  EXPECT_EQ(LiveValue(page->ById(u"cc-number")), u"4111 1111 1111 1111");
  EXPECT_EQ(LiveValue(page->ById(u"cc-csc")), u"737");
  EXPECT_EQ(LiveValue(page->ById(u"addr1")), u"1 Example Way");  // no house-number field
  EXPECT_EQ(LiveValue(page->ById(u"city")), u"Springfield");
  EXPECT_EQ(LiveValue(page->ById(u"zip")), u"12345");
  EXPECT_EQ(LiveValue(page->ById(u"tel")), u"+1 555 0100");
  EXPECT_EQ(page->ById(u"cc-month")->SelectedIndex(), 12);  // "12"
  EXPECT_EQ(page->ById(u"cc-year")->SelectedIndex(), 5);  // "2030"
  EXPECT_EQ(page->ById(u"state")->SelectedIndex(), 3);    // "Texas"

  // Without this check the loops below would pass on an empty capture and prove nothing.
  ASSERT_FALSE(traces.Records().empty());
  // Fragments count as well: 4111 catches a trace that holds just a part of the card number.
  for (const char16_t* secret : {u"4111 1111 1111 1111", u"4111", u"737", u"Alice", u"Springfield", u"Example Way", u"Texas",
                                 u"555 0100"})
    for (const TraceRecord& record : traces.Records())
      EXPECT_FALSE(TraceCarries(record, secret)) << Narrow(secret) << " in trace " << record.number;
}

}  // namespace
