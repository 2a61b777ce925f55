#include <gtest/gtest.h>

#include "framework/SettingsReader.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

SettingsManagerSource Store() {
  return [](CComPtr<ISettingsManager>& m) {
    m = NewSettingsManager();
    return m ? FW_S_OK : FW_E_FAIL;
  };
}

TEST(SettingsReaderTest, ReadsCountAndIdAndFailsOnAnythingMissingOrOfAnotherType) {
  CSettingsStoreScope store;
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  SaveSettingsValue(manager, u"KPX\\Kivora2\\S-1-5-21-1\\Active", [](ISettingsKey* k) { return k->SetString(u"ID", u"{vault-7}"); });
  SaveSettingsValue(manager, u"KPX\\Kivora2\\Stats\\S-1-5-21-1\\v\\Logins", [](ISettingsKey* k) { return k->SetDword(u"Count", 42); });
  SaveSettingsValue(manager, u"Odd", [](ISettingsKey* k) { return k->SetDword(u"ID", 1); });

  CSettingsReader reader(Store());
  ASSERT_TRUE(reader.HasManager());
  std::u16string id = u"kept";
  EXPECT_TRUE(reader.ReadId(u"KPX\\Kivora2\\S-1-5-21-1\\Active", id));
  EXPECT_EQ(id, u"{vault-7}");
  DWORD count = 0;
  EXPECT_TRUE(reader.ReadCount(u"KPX\\Kivora2\\Stats\\S-1-5-21-1\\v\\Logins", &count));
  EXPECT_EQ(count, 42u);

  id = u"kept";
  EXPECT_FALSE(reader.ReadId(u"KPX\\Kivora2\\S-1-5-21-2\\Active", id));  // no key
  EXPECT_FALSE(reader.ReadId(u"Odd", id));                             // a DWORD, not a text
  EXPECT_EQ(id, u"kept");
  EXPECT_FALSE(reader.ReadCount(u"KPX\\Kivora2\\S-1-5-21-1\\Active", &count));  // no "Count"

  CSettingsReader empty([](CComPtr<ISettingsManager>&) { return FW_E_PATH_NOT_FOUND; });
  EXPECT_FALSE(empty.HasManager());
  EXPECT_FALSE(empty.ReadCount(u"KPX\\Kivora2\\Stats\\S-1-5-21-1\\v\\Logins", &count));
}

TEST(SettingsReaderTest, StringReadsTakeTheWholeTextAndAnEmptyOne) {
  CSettingsStoreScope store;
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  const std::u16string longText(5000, u'k');
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"Texts");
  key->SetString(u"long", longText.c_str());
  key->SetString(u"empty", u"");
  std::u16string out;
  EXPECT_EQ(ReadSettingsString(key, u"long", out), FW_S_OK);
  EXPECT_EQ(out, longText);
  EXPECT_EQ(ReadSettingsString(key, u"empty", out), FW_S_OK);
  EXPECT_EQ(out, u"");
  out = u"kept";
  EXPECT_EQ(ReadSettingsString(key, u"none", out), FW_E_NOT_FOUND);
  EXPECT_EQ(out, u"kept");
}

}  // namespace
