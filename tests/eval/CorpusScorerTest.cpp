#include "tools/kivora-eval/CorpusScorer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Json::Value ParseJson(const std::string& text) {
  Json::Value out;
  Json::CharReaderBuilder builder;
  std::string error;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &out, &error)) << error;
  return out;
}

// Three annotated pages: a login and a search form; a registration form; a page whose annotation
// is left out ("X") next to a skipped form ("-") and a recovery form.
constexpr const char* kIndex = R"({
  "html/1.html": {"url": "https://a.test/", "forms": ["l", "s"], "visible_html_fields": [
      {"user": "ue", "pass": "p1"}, {"q": "XX"}]},
  "html/2.html": {"url": "https://b.test/", "forms": ["r"], "visible_html_fields": [
      {"mail": "e1", "mail2": "e2", "pw": "p1", "pw2": "p2", "first": "n1", "last": "n3"}]},
  "html/3.html": {"url": "https://c.test/", "forms": ["X", "-", "p"], "visible_html_fields": [
      {"x": "us"}, {"y": "p1"}, {"email": "e1"}]}
})";

// An input as kivora-host prints it.
std::string Input(const char* name, unsigned fieldType) {
  return std::string(R"({"name": ")") + name + R"(", "fieldType": )" + std::to_string(fieldType) + "}";
}

class CorpusScorerTest : public ::testing::Test {
 protected:
  CorpusScorerTest() : scorer_(ParseJson(kIndex)) {}
  void Detect(const std::string& line) { scorer_.AddDetection(ParseJson(line)); }
  CCorpusScorer scorer_;
};

TEST_F(CorpusScorerTest, FormsAreMatchedByTheirPlaceAmongTheFormElements) {
  // Page 1: the page form (no FORM element) comes first and is not scored; form 0 is login, the
  // search form is reported as login too. Page 2: registration found as login.
  Detect(R"({"page": "1", "forms": [
      {"formIndex": -1, "category": 2, "inputs": []},
      {"formIndex": 0, "category": 2, "inputs": [)" + Input("user", 1) + "," + Input("pass", 2) + R"(]},
      {"formIndex": 1, "category": 8, "inputs": [)" + Input("q", 1) + R"(]}]})");
  Detect(R"({"page": "2", "forms": [{"formIndex": 0, "category": 2, "inputs": []}]})");
  Detect(R"({"page": "3", "forms": []})");
  const CorpusScore score = scorer_.Score();
  EXPECT_EQ(score.pagesListed, 3u);
  EXPECT_EQ(score.pagesScored, 3u);
  const ClassCounts& login = score.formClasses.at("login");
  EXPECT_EQ(login.truePositives, 1u);
  EXPECT_EQ(login.falsePositives, 2u);  // the search form and the registration form
  EXPECT_EQ(login.falseNegatives, 0u);
  EXPECT_DOUBLE_EQ(login.Precision(), 1.0 / 3);
  EXPECT_DOUBLE_EQ(login.Recall(), 1.0);
  EXPECT_DOUBLE_EQ(login.F1(), 0.5);
  EXPECT_EQ(score.formClasses.at("registration").falseNegatives, 1u);
  EXPECT_EQ(score.formClasses.at("registration").Support(), 1u);
  // The recovery form that the engine did not report at all counts as other, found other; "X" and
  // "-" are in no figure.
  EXPECT_EQ(score.confusion.at("other").at("other"), 1u);
  EXPECT_EQ(score.confusion.at("other").at("login"), 1u);
  EXPECT_EQ(score.confusion.at("login").at("login"), 1u);
  EXPECT_EQ(score.confusion.at("registration").at("login"), 1u);
  unsigned scoredForms = 0;
  for (const auto& [expected, row] : score.confusion)
    for (const auto& [found, count] : row) scoredForms += count;
  EXPECT_EQ(scoredForms, 4u);
}

TEST_F(CorpusScorerTest, FieldsAreMatchedByNameThroughTheCodeTable) {
  Detect(R"({"page": "1", "forms": [{"formIndex": 0, "category": 2, "inputs": [)" + Input("user", 1) + "," +
         Input("pass", 2) + R"(]}, {"formIndex": 1, "category": 1, "inputs": [)" + Input("q", 10) + R"(]}]})");
  // The confirmation password typed as a password; the last name not found in the form at all.
  Detect(R"({"page": "2", "forms": [{"formIndex": 0, "category": 128, "inputs": [)" + Input("mail", 10) + "," +
         Input("mail2", 10) + "," + Input("pw", 2) + "," + Input("pw2", 2) + "," + Input("first", 14) + "]}]}");
  Detect(R"({"page": "3", "forms": [{"formIndex": 2, "category": 1, "inputs": [)" + Input("email", 10) + "]}]}");
  const CorpusScore score = scorer_.Score();
  // "ue" is scored as the user name; "e2" as the e-mail.
  EXPECT_EQ(score.fieldClasses.at("us").truePositives, 1u);
  const ClassCounts& email = score.fieldClasses.at("e1");
  EXPECT_EQ(email.truePositives, 3u);
  EXPECT_EQ(email.falsePositives, 1u);  // the search box "q", annotated none of the kinds
  const ClassCounts& password = score.fieldClasses.at("p1");
  EXPECT_EQ(password.truePositives, 2u);
  EXPECT_EQ(password.falsePositives, 1u);
  EXPECT_EQ(score.fieldClasses.at("p2").falseNegatives, 1u);
  EXPECT_EQ(score.fieldClasses.at("n1").truePositives, 1u);
  EXPECT_EQ(score.fieldClasses.at("n3").falseNegatives, 1u);
  EXPECT_EQ(score.fieldClasses.count("XX"), 0u);
  // The worst misses: form misses before field misses, passwords before names.
  ASSERT_GE(score.misses.size(), 3u);
  EXPECT_EQ(score.misses[0].field, "pw2");
  EXPECT_EQ(score.misses[0].expected, "p2");
  EXPECT_EQ(score.misses[0].found, "p1");
  EXPECT_EQ(score.misses.back().field, "last");
  EXPECT_EQ(score.misses.back().found, "none");
}

TEST_F(CorpusScorerTest, PagesWithoutAUsableDetectionAreSkippedAndCounted) {
  Detect(R"({"page": "1", "error": "unreadable page description: line 1"})");
  Detect(R"({"page": "2", "forms": [{"formIndex": 0, "category": 128, "inputs": []}]})");
  // Page 3 was never rendered: no line.
  Detect(R"({"forms": []})");  // no page name: ignored
  const CorpusScore score = scorer_.Score();
  EXPECT_EQ(score.pagesListed, 3u);
  EXPECT_EQ(score.pagesScored, 1u);
  ASSERT_EQ(score.skipped.size(), 2u);
  EXPECT_EQ(score.skipped[0].first, "1");
  EXPECT_NE(score.skipped[0].second.find("unreadable"), std::string::npos);
  EXPECT_EQ(score.skipped[1].first, "3");
  EXPECT_EQ(score.formClasses.at("registration").truePositives, 1u);
  EXPECT_EQ(score.formClasses.count("login"), 0u);
  const std::string report = ScoreReport(score);
  EXPECT_NE(report.find("pages: 3 listed, 1 scored, 2 skipped"), std::string::npos) << report;
  EXPECT_NE(report.find("skipped 3: no detection"), std::string::npos) << report;
  const Json::Value json = ScoreJson(score);
  EXPECT_EQ(json["pages"]["scored"].asUInt(), 1u);
  EXPECT_EQ(json["forms"]["classes"]["registration"]["f1"].asDouble(), 1.0);
}

TEST(CorpusScorer, AnAnnotationThatCannotBeReadIsSkipped) {
  CCorpusScorer scorer(ParseJson(R"({"html/7.html": {"forms": ["l", "r"], "visible_html_fields": [{}]},
                                     "html/8.html": "no object"})"));
  scorer.AddDetection(ParseJson(R"({"page": "7", "forms": []})"));
  const CorpusScore score = scorer.Score();
  EXPECT_EQ(score.pagesScored, 0u);
  EXPECT_EQ(score.skipped.size(), 2u);
  EXPECT_TRUE(score.formClasses.empty());
}

TEST(CorpusScorer, CategoryAndCodeTables) {
  struct Case {
    uint32_t category;
    const char* formClass;
  } const categories[] = {{0, "other"},         {1, "other"},         {2, "login"},        {4, "login"},
                          {8, "login"},         {0x40, "other"},      {0x80, "registration"},
                          {0x100, "registration"}, {0x88, "registration"}, {0x82, "login"}};
  for (const Case& c : categories) EXPECT_EQ(FormClassOfCategory(c.category), c.formClass) << c.category;
  EXPECT_EQ(FormClassOfCode("X"), "");
  EXPECT_EQ(FormClassOfCode("-"), "");
  EXPECT_EQ(FormClassOfCode("p"), "other");
  EXPECT_EQ(FormClassOfCode("C"), "other");
  EXPECT_EQ(FieldCodeOfType(116), "p2");
  EXPECT_EQ(FieldCodeOfType(65), "ph");
  EXPECT_EQ(FieldCodeOfType(3), "p1");
  EXPECT_EQ(FieldCodeOfType(4), "p1");
  EXPECT_EQ(FieldCodeOfType(124), "XX");
  EXPECT_EQ(ScoredFieldCode("ue"), "us");
  EXPECT_EQ(ScoredFieldCode("Bs"), "XX");
  EXPECT_EQ(ScoredFieldCode("Zi"), "Zi");
  EXPECT_EQ(PageNameOfIndexKey("html/12.html"), "12");
}

}  // namespace

namespace {

TEST(CorpusScorer, FormsThePageDoesNotShowAreLeftOutAndCounted) {
  CCorpusScorer scorer(ParseJson(R"({
    "html/1.html": {"forms": ["l", "r", "s"], "visible_html_fields": [{"u": "us"}, {"e": "e1"}, {"q": "XX"}]},
    "html/2.html": {"forms": ["l", "s"], "visible_html_fields": [{"u": "us"}, {}]}})"));
  // Page 1: the registration form is in a closed pop-up. Page 2 was parsed into three FORM elements.
  scorer.AddDetection(ParseJson(R"({"page": "1", "formsShown": [true, false, true], "forms": [
      {"formIndex": 0, "category": 2, "inputs": [{"name": "u", "fieldType": 1}]}]})"));
  scorer.AddDetection(ParseJson(R"({"page": "2", "formsShown": [true, true, true], "forms": [
      {"formIndex": 0, "category": 2, "inputs": [{"name": "u", "fieldType": 1}]}]})"));
  const CorpusScore score = scorer.Score();
  EXPECT_EQ(score.pagesScored, 1u);
  ASSERT_EQ(score.skipped.size(), 1u);
  EXPECT_EQ(score.skipped[0].second, "the rendered page has 3 FORM elements, the annotation 2");
  EXPECT_EQ(score.hiddenForms.at("registration"), 1u);
  EXPECT_EQ(score.formClasses.count("registration"), 0u);
  EXPECT_EQ(score.fieldClasses.count("e1"), 0u);
  EXPECT_EQ(score.formClasses.at("login").truePositives, 1u);
  EXPECT_EQ(score.formClasses.at("other").truePositives, 1u);
  EXPECT_NE(ScoreReport(score).find("do not show, left out: registration 1"), std::string::npos);
  EXPECT_EQ(ScoreJson(score)["forms"]["hidden"]["registration"].asUInt(), 1u);
}

}  // namespace
