#include <gtest/gtest.h>

#include "engine/model/ElementVocabulary.h"

namespace {

TEST(ElementVocabularyTest, CategoryBitsReadAsTheirNamesInTextOrder) {
  struct Case {
    uint32_t bits;
    std::u16string text;
  };
  const Case cases[] = {
      {0x0, u"Invalid"},
      {0x42, u"Login, ChangePasswordPage"},
      {0x400, u"LimitedChangePasswordPage"},
      {0x1, u"Unknown"},
      // The change-password bits come before registration in the text, whatever their values.
      {0x280, u"PartialChangePasswordPage, RegistrationPage"},
      {0x7FF,
       u"Unknown, Login, MultiPageLogin, PartialLogin, PartialCardsPage, CardsPage, ChangePasswordPage, "
       u"PartialChangePasswordPage, LimitedChangePasswordPage, RegistrationPage, PartialRegistrationPage"},
      {0x800, u""},  // outside the table
      {0x80000842, u"Login, ChangePasswordPage"},
  };
  for (const Case& c : cases) {
    std::u16string text = u"stale";
    ASSERT_EQ(PageCategoryToString(c.bits, text), S_OK) << c.bits;
    EXPECT_EQ(text, c.text) << c.bits;
  }
}

TEST(ElementVocabularyTest, FamilyMasksAreTheUnionsOfTheirBits) {
  EXPECT_EQ(kLoginFamilyCategories, PAGE_CATEGORY_LOGIN | PAGE_CATEGORY_MULTI_PAGE_LOGIN | PAGE_CATEGORY_PARTIAL_LOGIN |
                                        PAGE_CATEGORY_CHANGE_PASSWORD | PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD |
                                        PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD);
  EXPECT_EQ(kOtherFamilyCategories, PAGE_CATEGORY_PARTIAL_CARDS | PAGE_CATEGORY_CARDS | PAGE_CATEGORY_REGISTRATION |
                                        PAGE_CATEGORY_PARTIAL_REGISTRATION);
  EXPECT_EQ(kLoginCategories, PAGE_CATEGORY_LOGIN | PAGE_CATEGORY_MULTI_PAGE_LOGIN | PAGE_CATEGORY_PARTIAL_LOGIN);
  EXPECT_EQ(kLoginFamilyCategories & kOtherFamilyCategories, 0u);
}

TEST(ElementVocabularyTest, TagsMapOntoElementTypesWhenEqualAfterUpperCasing) {
  struct Case {
    std::u16string tag;
    ElementType type;
  };
  const Case cases[] = {
      {u"label", ElementType::Label},    {u"B", ElementType::Label},          {u"th", ElementType::TableCell},
      {u"Strong", ElementType::Emphasis}, {u"h6", ElementType::Emphasis},      {u"TR", ElementType::TableRow},
      {u"input", ElementType::Input},    {u"TEXTAREA", ElementType::TextArea}, {u"button", ElementType::Button},
      {u"img", ElementType::Image},      {u"select", ElementType::Select},    {u"a", ElementType::Link},
      {u"span", ElementType::Container}, {u"OPTION", ElementType::Option},    {u"form", ElementType::Form},
      {u"FieldSet", ElementType::FieldSet},
      {u"inputs", ElementType::Other},   {u"H7", ElementType::Other},         {u"", ElementType::Other},
      {u"BR", ElementType::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(ElementTypeForTag(c.tag), c.type);
}

TEST(ElementVocabularyTest, RecordNamesCarryTheTableValues) {
  auto valueOf = [](const auto& table, std::u16string_view name) {
    for (const VocabularyName& n : table)
      if (n.name == name) return n.value;
    return 0xFFFFFFFFu;
  };
  EXPECT_EQ(valueOf(kInputTypeRecordNames, u"Password"), static_cast<uint32_t>(InputType::Password));
  EXPECT_EQ(valueOf(kInputTypeRecordNames, u"EventObject"), static_cast<uint32_t>(InputType::EventObject));
  EXPECT_EQ(valueOf(kElementTypeRecordNames, u"FieldSet"), static_cast<uint32_t>(ElementType::FieldSet));
  EXPECT_EQ(valueOf(kElementTypeRecordNames, u"Form"), static_cast<uint32_t>(ElementType::Form));
}

}  // namespace
