// kivora-eval: scores the engine's detections of annotated real pages. The annotations give one
// form class per FORM element of a page (document order) and, per form, the code of each visible
// field by its name; the detections are kivora-host's JSON lines, one per page. Forms are matched
// by their place among the page's FORM elements, fields by their name inside the matched form; a
// form the rendered page does not show (the detection's "formsShown") is counted apart.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The corpus class of a form the engine categorised (category bits as the engine gives them).
std::string FormClassOfCategory(uint32_t category);
// The corpus class of an annotated form code; empty for a form left out ("X", "-").
std::string FormClassOfCode(std::string_view code);
// The corpus field code of an engine field type; "XX" for a type without one.
std::string FieldCodeOfType(uint32_t fieldType);
// An annotated field code as it is scored: codes the engine does not tell apart are folded.
std::string ScoredFieldCode(std::string_view code);

struct ClassCounts {
  unsigned truePositives = 0;
  unsigned falsePositives = 0;
  unsigned falseNegatives = 0;
  double Precision() const;
  double Recall() const;
  double F1() const;
  unsigned Support() const { return truePositives + falseNegatives; }
};

struct Miss {
  std::string page;
  int form = 0;       // the form's place among the page's FORM elements
  std::string field;  // the field's name; empty for a form miss
  std::string expected;
  std::string found;
};

struct CorpusScore {
  unsigned pagesListed = 0;
  unsigned pagesScored = 0;
  std::vector<std::pair<std::string, std::string>> skipped;  // page, why
  // Annotated forms left out of the figures because the rendered page shows none of their controls
  // (a closed pop-up, a hidden panel), by class.
  std::map<std::string, unsigned> hiddenForms;
  std::map<std::string, ClassCounts> formClasses;
  std::map<std::string, std::map<std::string, unsigned>> confusion;  // expected -> found -> count
  std::map<std::string, ClassCounts> fieldClasses;
  std::vector<Miss> misses;  // every miss, the worst first
};

class CCorpusScorer {
 public:
  // `index`: the corpus index ("html/N.html" -> {"forms", "visible_html_fields"}).
  explicit CCorpusScorer(const Json::Value& index);
  // One detection line of kivora-host; its "page" names the index entry ("N" for "html/N.html").
  void AddDetection(const Json::Value& detection);
  // Scores every page of the index; a page without a usable detection is skipped with its reason.
  CorpusScore Score() const;

 private:
  void ScorePage(const std::string& page, const Json::Value& entry, const Json::Value& detection,
                 CorpusScore& score) const;

  Json::Value index_;
  std::map<std::string, Json::Value> detections_;
};

// The page name of an index key: "html/12.html" gives "12".
std::string PageNameOfIndexKey(const std::string& key);
// The tables as text: per-class figures, the confusion table of form classes, the worst misses.
std::string ScoreReport(const CorpusScore& score, size_t worstMisses = 20);
Json::Value ScoreJson(const CorpusScore& score, size_t worstMisses = 20);
