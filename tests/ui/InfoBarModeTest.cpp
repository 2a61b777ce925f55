/*
 * Tests the helpers that CInfoBarMode gives to its bars: reading and writing band elements by id,
 * refreshing the toolbar and putting up a replacement bar. A minimal bar is attached to a band,
 * and each test adds the elements it needs. Much of this concerns the answers for null arguments,
 * missing elements and bars that were not attached, since these differ from method to method.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/host/BrowserHostInfo.h"
#include "tests/fixtures/FakeTabContext.h"
#include "ui/InfoBarMode.h"

namespace {

// Supplies just the name, so all other behaviour under test is the base class's own; the name is
// also how a pending replacement is recognised.
class CPlainBar : public CInfoBarMode {
 public:
  const char16_t* GetName() const override { return u"SetupKivora"; }
};

// A bar over a band whose elements the test sets up.
class InfoBarModeTest : public testing::Test {
 protected:
  void SetUp() override {
    band = MakeHostObject<CInfobarHost>(0, scope.host->SharedScheduler());
    bar.Attach(band);
  }

  // The bar is declared last and so destroyed first, while the band it is attached to and the tab
  // scope still exist.
  CFakeTabScope scope;
  CComPtr<CInfobarHost> band;
  CPlainBar bar;
};

// The cut is at the first underscore, so "A_B_C" gives "A" and an id that starts with one gives an
// empty base. Null is accepted and reads as empty.
TEST(InfoBarModeIds, TheBaseIdIsWhatComesBeforeTheFirstUnderscore) {
  const struct {
    const char16_t* id;
    std::u16string base;
  } cases[] = {{u"IDSaveNeverBtn_SaveNewPassword", u"IDSaveNeverBtn"},
               {u"IDSaveNeverBtn_Save", u"IDSaveNeverBtn"},
               {u"KivoraSaveBtn", u"KivoraSaveBtn"},
               {u"_Save", u""},
               {u"A_B_C", u"A"},
               {u"", u""},
               {nullptr, u""}};
  for (const auto& c : cases) EXPECT_EQ(CInfoBarMode::NormalizeElementId(c.id), c.base);
}

TEST_F(InfoBarModeTest, AttributeWritesNeedAllThreeArgumentsAndAreCommitted) {
  CComPtr<CToolbarElement> label = band->AddElement(u"Label");
  bar.SetAttribute(u"Label", u"hide", nullptr);
  bar.SetAttribute(u"Label", nullptr, u"yes");
  bar.SetAttribute(nullptr, u"hide", u"yes");
  bar.SetAttribute(u"Missing", u"hide", u"yes");
  EXPECT_FALSE(label->HasAttribute(u"hide"));
  // Calls that are turned down must not commit either, so the single commit counted below belongs
  // to the complete write.
  EXPECT_EQ(label->CommitCount(), 0u);
  bar.SetAttribute(u"Label", u"hide", u"yes");
  EXPECT_EQ(label->Attribute(u"hide"), u"yes");
  EXPECT_EQ(label->CommitCount(), 1u);

  std::u16string value = u"old";
  EXPECT_TRUE(bar.GetAttribute(u"Label", u"hide", value));
  EXPECT_EQ(value, u"yes");
  EXPECT_FALSE(bar.GetAttribute(u"Missing", u"hide", value));
  EXPECT_FALSE(bar.GetAttribute(nullptr, u"hide", value));
}

// A missing element is no error and reads as empty, while a null id is one; both clear the stale
// text. With TRUE as third argument an empty box gets its own error code instead of S_OK.
TEST_F(InfoBarModeTest, TextsOfMissingElementsReadEmptyAndPasswordBoxesTellEmptiness) {
  CComPtr<CToolbarElement> box = band->AddElement(u"InfobarPwdEditText");
  CWipingString text(u"stale");
  EXPECT_EQ(bar.GetText(u"Missing", text), S_OK);
  EXPECT_TRUE(text.IsEmpty());
  text = u"stale";
  EXPECT_EQ(bar.GetText(nullptr, text), E_INVALIDARG);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(bar.GetText(u"InfobarPwdEditText", text, TRUE), TOOLBAR_E_EMPTY_PASSWORD);
  bar.SetText(u"InfobarPwdEditText", u"typed");
  EXPECT_EQ(box->Text(), u"typed");
  EXPECT_EQ(bar.GetText(u"InfobarPwdEditText", text, TRUE), S_OK);
  EXPECT_EQ(text.ToView(), u"typed");

  CPlainBar unattached;
  EXPECT_EQ(unattached.GetText(u"InfobarPwdEditText", text), E_INVALIDARG);
  EXPECT_TRUE(text.IsEmpty());
}

// Unlike texts, markup of a missing element is a failure, though it too empties the output.
// Without a band, focusing the box gives E_POINTER; with a band but no box it gives E_FAIL.
TEST_F(InfoBarModeTest, MarkupIsReadFromTheElementAndEachFailureHasItsAnswer) {
  band->AddElement(u"IdentitiesTemplate")->SetHtml(u"<li>%IDENTITY_VALUE%</li>");
  std::u16string html = u"stale";
  EXPECT_EQ(bar.GetHtml(u"IdentitiesTemplate", html), S_OK);
  EXPECT_EQ(html, u"<li>%IDENTITY_VALUE%</li>");
  EXPECT_EQ(bar.GetHtml(u"Missing", html), E_FAIL);
  EXPECT_TRUE(html.empty());
  EXPECT_EQ(bar.GetHtml(nullptr, html), E_INVALIDARG);
  CPlainBar unattached;
  EXPECT_EQ(unattached.GetHtml(u"IdentitiesTemplate", html), E_FAIL);
  EXPECT_EQ(unattached.FocusPasswordBox(), E_POINTER);
  EXPECT_EQ(bar.FocusPasswordBox(), E_FAIL);  // no box on this page
  band->AddElement(u"InfobarPwdEditText");
  EXPECT_EQ(bar.FocusPasswordBox(), S_OK);
}

// An owner without a toolbar fails with another code than a null owner, and the same owner
// succeeds once the toolbar is made.
TEST_F(InfoBarModeTest, TheToolbarStateIsRefreshedOnlyThroughAController) {
  EXPECT_EQ(CInfoBarMode::RefreshToolbarState(nullptr), E_INVALIDARG);
  EXPECT_EQ(CInfoBarMode::RefreshToolbarState(scope.owner), E_FAIL);
  scope.MakeToolbar();
  EXPECT_EQ(CInfoBarMode::RefreshToolbarState(scope.owner), S_OK);
}

TEST_F(InfoBarModeTest, AReplacementNeedsABarAndAnInfobarHost) {
  EXPECT_FALSE(CInfoBarMode::ShowReplacementBar(scope.owner, nullptr));
  EXPECT_FALSE(CInfoBarMode::ShowReplacementBar(nullptr, std::make_shared<CPlainBar>()));
  EXPECT_FALSE(CInfoBarMode::ShowReplacementBar(scope.owner, std::make_shared<CPlainBar>()));  // no host
  // The same call that failed above works after the host exists, and the new bar is then pending
  // there under its name.
  CKivoraInfoBarImpl* infobar = scope.MakeInfoBar(BROWSER_TYPE_IE);
  ASSERT_TRUE(infobar);
  EXPECT_TRUE(CInfoBarMode::ShowReplacementBar(scope.owner, std::make_shared<CPlainBar>()));
  EXPECT_EQ(infobar->PendingBarName(), u"SetupKivora");
}

TEST(InfoBarModeLife, ABarNeverAttachedGoesWithoutAPageOrAMenuModel) {
  auto bar = std::make_unique<CPlainBar>();
  EXPECT_EQ(bar->Page(), nullptr);
  EXPECT_EQ(bar->MenuModel(), nullptr);
  EXPECT_FALSE(bar->ShowMenu(u"KivoraLogoButtonX", nullptr, nullptr));
  EXPECT_FALSE(bar->IsSticky());
  bar->Attach(nullptr);
  EXPECT_FALSE(bar->IsSticky());
  // Destroyed explicitly so that the teardown of a bar without a band is part of the test.
  bar.reset();
}

}  // namespace
