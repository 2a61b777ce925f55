#include <gtest/gtest.h>

#include "vault/PasswordCriteriaDetection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "tests/vault/RecordingProfileServer.h"
#include "framework/WipingString.h"

namespace {

class PasswordCriteriaTest : public testing::Test {
 protected:
  int32_t Rate(const char16_t* password) { return GetPasswordStrength(CWipingString(password)); }
  CVaultTestEnvironment env;
};

TEST_F(PasswordCriteriaTest, RatesAgainstTheVaultsPolicy) {
  env.StartWithOpenVault();  // minimum length 8 and one of each class
  struct Case {
    const char16_t* password;
    int32_t strength;
  } cases[] = {
      {u"Abcdefg1!", kPasswordStrong},            // nine characters, every class
      {u"abcdefg1", kPasswordMedium},             // no upper case, no special character
      {u"abc", kPasswordWeak},                    // short, and only lower case
      {u"Abc def 1", kPasswordStrong},            // a space is a special character
      {u"\u00C4rger\u00DFe 9", kPasswordStrong},  // letters beyond A to Z count in their classes
  };
  for (const Case& c : cases) EXPECT_EQ(Rate(c.password), c.strength) << Utf16ToUtf8(c.password);
}

TEST_F(PasswordCriteriaTest, APolicyWithoutALengthKeepsEight) {
  env.StartService();
  StopServingCommandChannel(env.ChannelName());
  CRecordingProfileServer server(env);
  CComPtr<IPropertyCollection> policy = CreatePropertyCollection();
  ASSERT_TRUE(policy->SetDword(POLICY_KEY_MIN_DIGITS, 1));
  server.AnswerObject(CMDID_PROFILESERVER_VALIDATEPASSWORDPOLICY, CComPtr<IFrameworkObject>(policy.Get()),
                      PS_S_POLICY_NOT_MET);
  EXPECT_EQ(Rate(u"abcdefg1"), kPasswordStrong);
  EXPECT_EQ(Rate(u"abcdef1"), kPasswordMedium);  // seven characters miss the kept minimum of 8
}

TEST_F(PasswordCriteriaTest, APasswordWhosePolicyCannotBeReadIsNotRated) {
  // No service at all: the request fails.
  EXPECT_EQ(Rate(u"Abcdefg1!"), kPasswordNotRated);
  env.StartService();
  StopServingCommandChannel(env.ChannelName());
  CRecordingProfileServer server(env);
  server.AnswerCode(CMDID_PROFILESERVER_VALIDATEPASSWORDPOLICY, S_OK);  // success without a policy
  EXPECT_EQ(Rate(u"Abcdefg1!"), kPasswordNotRated);
}

TEST(PasswordCountsTest, CountTheCharacterClasses) {
  const std::u16string text = u"aB3 ,\u00E9\u00C9\u0661x";
  EXPECT_EQ(CountLowerCase(text.data(), text.size()), 3u);
  EXPECT_EQ(CountUpperCase(text.data(), text.size()), 2u);
  EXPECT_EQ(CountLetters(text.data(), text.size()), 5u);
  EXPECT_EQ(CountDigits(text.data(), text.size()), 2u);  // ASCII and Arabic-Indic digits
  EXPECT_EQ(CountSpecialCharacters(text.data(), text.size()), 2u);
  EXPECT_EQ(CountDigits(text.data(), 2), 0u);  // only up to the length given
}

}  // namespace
