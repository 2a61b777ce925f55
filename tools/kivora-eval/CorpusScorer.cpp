/*
 * Measures how well the engine's form detections agree with an annotated corpus. Detections are
 * added first, filed by page name; Score then walks the index, pairs pages by that name and forms
 * by their place on the page, and translates both sides into shared class and field codes before
 * comparing them. The results gather in one CorpusScore: counts per class, a confusion table, the
 * misses, and the pages skipped with their reasons. ScoreReport and ScoreJson turn that score into
 * text and JSON without changing it. Score builds a fresh result on each call, so it may be called
 * again after more detections are added.
 */
#include "tools/kivora-eval/CorpusScorer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"

namespace {

// A row of the tables below: an engine number and the corpus's code for it.
struct CodeRow {
  uint32_t number;
  const char* code;
};

// The engine's categories to the corpus classes, the first bit present deciding. The engine has no
// category of its own for password recovery, so such forms are "other" on both sides.
constexpr CodeRow kCategoryClasses[] = {
    {PAGE_CATEGORY_LOGIN, "login"},
    {PAGE_CATEGORY_REGISTRATION, "registration"},
    {PAGE_CATEGORY_MULTI_PAGE_LOGIN, "login"},
    {PAGE_CATEGORY_PARTIAL_REGISTRATION, "registration"},
    {PAGE_CATEGORY_PARTIAL_LOGIN, "login"},
};

// The engine's field types to the corpus field codes. The corpus knows no new password, and a text box
// typed like a password is a password all the same.
constexpr CodeRow kTypeCodes[] = {
    {DATA_TYPE_USER_NAME, "us"},
    {DATA_TYPE_PASSWORD, "p1"},
    {DATA_TYPE_PASSWORD_LIKE, "p1"},
    {4, "p1"},  // a new password
    {DATA_TYPE_CONFIRM_PASSWORD, "p2"},
    {DATA_TYPE_EMAIL, "e1"},
    {DATA_TYPE_NAME, "nf"},
    {DATA_TYPE_FIRST_NAME, "n1"},
    {DATA_TYPE_MIDDLE_NAME, "n2"},
    {DATA_TYPE_LAST_NAME, "n3"},
    {DATA_TYPE_ZIP_CODE, "Zi"},
    {DATA_TYPE_BIRTH_DATE, "bD"},
    {DATA_TYPE_BIRTH_DAY, "bd"},
    {DATA_TYPE_BIRTH_MONTH, "bm"},
    {DATA_TYPE_BIRTH_YEAR, "by"},
    {DATA_TYPE_PHONE_NUMBER, "ph"},
    {DATA_TYPE_PHONE_WORK, "ph"},
    {DATA_TYPE_PHONE_HOME, "ph"},
    {DATA_TYPE_PHONE_CELL, "ph"},
    {DATA_TYPE_PHONE_FAX, "fa"},
    {DATA_TYPE_PHONE_WORK_FAX, "fa"},
    {DATA_TYPE_PHONE_COUNTRY_CODE, "P0"},
    {DATA_TYPE_GENDER, "ge"},
    {DATA_TYPE_ADDRESS_LINE_1, "A1"},
    {DATA_TYPE_ADDRESS_LINE_2, "A2"},
};

// Annotated codes scored as another: a user name or e-mail is what the engine calls the user name,
// and an e-mail confirmation is filled with the e-mail.
struct CodeFold {
  const char* code;
  const char* scoredAs;
};
constexpr CodeFold kCodeFolds[] = {{"ue", "us"}, {"e2", "e1"}};

// The classes whose misses matter most come first among the worst misses.
constexpr const char* kMissOrder[] = {"login", "registration", "p1", "p2", "e1", "us", "n1", "n3", "nf", "ph", "Zi"};

// The better rank of the two sides wins: "us" expected and "p1" found ranks 2, the place of "p1",
// not 5. A miss with neither side in the list ranks 11, after all the listed ones.
size_t MissRank(const Miss& miss) {
  for (size_t i = 0; i < std::size(kMissOrder); ++i)
    if (miss.expected == kMissOrder[i] || miss.found == kMissOrder[i]) return i;
  return std::size(kMissOrder);
}

// Appears as the found class in a miss when the engine reported no such form. The confusion table
// and the counts use "other" for that case.
constexpr const char* kNoForm = "none";
constexpr const char* kNoField = "none";
// Stands for both an annotated code and an engine type that the table above does not hold. It gets
// no counts of its own in the field classes.
constexpr const char* kOtherField = "XX";

// A mismatch is charged to both sides: "p1" expected and "us" found adds a false negative to "p1"
// and a false positive to "us". A field that was not found costs the expected class alone. The
// class named by uncounted gets no counts; the form classes pass an empty string, which excludes
// none of them.
void Count(std::map<std::string, ClassCounts>& classes, const std::string& expected, const std::string& found,
           const char* uncounted) {
  if (expected == found) {
    if (expected != uncounted) ++classes[expected].truePositives;
    return;
  }
  if (expected != uncounted) ++classes[expected].falseNegatives;
  if (found != uncounted && found != kNoField) ++classes[found].falsePositives;
}

// The engine's forms of a detection by their place among the page's FORM elements.
std::map<int, const Json::Value*> FormsByIndex(const Json::Value& detection) {
  // The pointers lead into the detection, so the map must not outlive it.
  std::map<int, const Json::Value*> out;
  for (const Json::Value& form : detection["forms"]) {
    const int index = form.get("formIndex", -1).asInt();
    // A form without an index reads as -1 and is dropped. When two forms claim one index, the
    // first is kept.
    if (index >= 0 && !out.count(index)) out[index] = &form;
  }
  return out;
}

// Two failures stay apart here: "none" means the form or an input of that name is missing, while
// "XX" means the input was reported with a type that has no corpus code. If a name occurs twice,
// the first input decides.
std::string FieldCodeIn(const Json::Value* form, const std::string& name) {
  if (!form) return kNoField;
  for (const Json::Value& input : (*form)["inputs"])
    if (input["name"].asString() == name) return FieldCodeOfType(input["fieldType"].asUInt());
  return kNoField;
}

std::string Figure(double value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

// A class that was never found gets 0 instead of a division by zero. With 3 true and 1 false
// positives the result is 0.75.
double ClassCounts::Precision() const {
  const unsigned found = truePositives + falsePositives;
  return found == 0 ? 0.0 : static_cast<double>(truePositives) / found;
}

double ClassCounts::Recall() const {
  const unsigned support = Support();
  return support == 0 ? 0.0 : static_cast<double>(truePositives) / support;
}

// The harmonic mean, which stays low when either figure is low: 0.75 and 0.6 give 0.9 / 1.35,
// about 0.667. Both being 0 would divide by zero, hence the check.
double ClassCounts::F1() const {
  const double p = Precision(), r = Recall();
  return p + r == 0.0 ? 0.0 : 2 * p * r / (p + r);
}

// The order of the table settles mixed categories: with the login and registration bits both set
// the form is a "login", but registration together with multi-page login is a "registration",
// because that row stands higher. No known bit gives "other".
std::string FormClassOfCategory(uint32_t category) {
  for (const CodeRow& entry : kCategoryClasses)
    if (category & entry.number) return entry.code;
  return "other";
}

// An empty result means the form is not to be scored, and ScorePage then passes over its fields
// too. That differs from "other", which is a class with counts of its own.
std::string FormClassOfCode(std::string_view code) {
  if (code == "X" || code == "-" || code.empty()) return {};
  if (code == "l") return "login";
  if (code == "r") return "registration";
  return "other";
}

std::string FieldCodeOfType(uint32_t fieldType) {
  for (const CodeRow& entry : kTypeCodes)
    if (entry.number == fieldType) return entry.code;
  return kOtherField;
}

std::string ScoredFieldCode(std::string_view code) {
  // Folding is needed because the type table has no row for "ue" or "e2"; without it both would
  // end up as "XX" and drop out of the counts.
  for (const CodeFold& fold : kCodeFolds)
    if (code == fold.code) return fold.scoredAs;
  // Codes the engine has no type for are all "none of the kinds".
  for (const CodeRow& entry : kTypeCodes)
    if (code == entry.code) return std::string(code);
  return kOtherField;
}

// Keeps what follows the last slash and cuts the last extension only: "a/b/shop.example.html"
// becomes "shop.example". The result must equal the "page" text of a detection, or the page is
// skipped as having none.
std::string PageNameOfIndexKey(const std::string& key) {
  const size_t slash = key.rfind('/');
  std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

CCorpusScorer::CCorpusScorer(const Json::Value& index) : index_(index) {}

void CCorpusScorer::AddDetection(const Json::Value& detection) {
  // The object test comes first because looking up a key in a JSON array or text is an error in
  // JsonCpp. A detection without a page name is ignored, and a later one for the same page
  // replaces the earlier.
  if (!detection.isObject() || !detection["page"].isString()) return;
  detections_[detection["page"].asString()] = detection;
}

CorpusScore CCorpusScorer::Score() const {
  CorpusScore score;
  if (!index_.isObject()) return score;
  std::vector<std::string> keys = index_.getMemberNames();
  // A fixed page order keeps the report repeatable, since the stable sort at the end leaves
  // equally ranked misses in this order.
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    // Counted before the checks. From here a page is either scored or put in the skipped list, so
    // listed equals scored plus skipped.
    ++score.pagesListed;
    const std::string page = PageNameOfIndexKey(key);
    const Json::Value& entry = index_[key];
    // The two arrays run in parallel: the fields at place i belong to the form at place i.
    // ScorePage indexes both with one counter and relies on their equal length.
    if (!entry.isObject() || !entry["forms"].isArray() || !entry["visible_html_fields"].isArray() ||
        entry["forms"].size() != entry["visible_html_fields"].size()) {
      score.skipped.emplace_back(page, "unreadable annotation");
      continue;
    }
    const auto detection = detections_.find(page);
    if (detection == detections_.end()) {
      score.skipped.emplace_back(page, "no detection (page not rendered or not analysed)");
      continue;
    }
    if (detection->second.isMember("error")) {
      score.skipped.emplace_back(page, detection->second["error"].asString());
      continue;
    }
    if (!detection->second["forms"].isArray()) {
      score.skipped.emplace_back(page, "detection without forms");
      continue;
    }
    // Forms are matched by their place: a page parsed into other FORM elements than were annotated
    // (nested or broken markup) cannot be matched.
    const Json::Value& shown = detection->second["formsShown"];
    // The list of shown forms is optional. Without it this check is passed over and ScorePage
    // treats no form as hidden.
    if (shown.isArray() && shown.size() != entry["forms"].size()) {
      score.skipped.emplace_back(page, "the rendered page has " + std::to_string(shown.size()) +
                                           " FORM elements, the annotation " +
                                           std::to_string(entry["forms"].size()));
      continue;
    }
    ScorePage(page, entry, detection->second, score);
    ++score.pagesScored;
  }
  // The reports print only the head of this list, so the order decides which misses are seen.
  // Misses of whole forms come before those of single fields, and within each group MissRank
  // decides: a login miss (0) comes before a registration one (1).
  std::stable_sort(score.misses.begin(), score.misses.end(),
                   [](const Miss& a, const Miss& b) {
                     const bool aForm = a.field.empty(), bForm = b.field.empty();
                     if (aForm != bForm) return aForm;
                     return MissRank(a) < MissRank(b);
                   });
  return score;
}

void CCorpusScorer::ScorePage(const std::string& page, const Json::Value& entry, const Json::Value& detection,
                              CorpusScore& score) const {
  const std::map<int, const Json::Value*> forms = FormsByIndex(detection);
  const Json::Value& shown = detection["formsShown"];
  for (Json::ArrayIndex i = 0; i < entry["forms"].size(); ++i) {
    const std::string expected = FormClassOfCode(entry["forms"][i].asString());
    if (expected.empty()) continue;
    // A form the rendered page does not show is tallied by class and otherwise left out, fields
    // included, so it cannot lower the engine's recall.
    if (shown.isArray() && i < shown.size() && !shown[i].asBool()) {
      ++score.hiddenForms[expected];
      continue;
    }
    const auto found = forms.find(static_cast<int>(i));
    const Json::Value* form = found == forms.end() ? nullptr : found->second;
    const std::string foundClass = form ? FormClassOfCategory((*form)["category"].asUInt()) : kNoForm;
    // A FORM element the engine did not report is one it took for no login or registration.
    const std::string scoredClass = form ? foundClass : "other";
    ++score.confusion[expected][scoredClass];
    Count(score.formClasses, expected, scoredClass, "");
    // The miss keeps "none" where the counts say "other", so a reader can tell an unreported form
    // from a misjudged one. An unreported form annotated as "other" is a true positive and makes
    // no miss.
    if (expected != scoredClass) score.misses.push_back({page, static_cast<int>(i), "", expected, foundClass});

    const Json::Value& fields = entry["visible_html_fields"][i];
    // Without a field map the form still counts towards its class; there is just nothing more to
    // compare.
    if (!fields.isObject()) continue;
    // The loop runs over the annotated names, so an input the engine reports under a name that is
    // not annotated costs nothing. If the engine did not report the form, each name here comes out
    // as "none".
    for (const std::string& name : fields.getMemberNames()) {
      const std::string expectedCode = ScoredFieldCode(fields[name].asString());
      const std::string foundCode = FieldCodeIn(form, name);
      Count(score.fieldClasses, expectedCode, foundCode, kOtherField);
      // A field of a kind the engine has no type for, and which it did not report, is agreement
      // and not a miss. The same field reported as "us" is a miss, and Count has charged "us" with
      // a false positive.
      if (expectedCode != foundCode && !(expectedCode == kOtherField && foundCode == kNoField))
        score.misses.push_back({page, static_cast<int>(i), name, expectedCode, foundCode});
    }
  }
}

namespace {

Json::Value ClassesJson(const std::map<std::string, ClassCounts>& classes) {
  // Starting as an object makes an empty set of classes come out as {} and not as null.
  Json::Value out(Json::objectValue);
  for (const auto& [name, counts] : classes) {
    Json::Value row;
    row["precision"] = counts.Precision();
    row["recall"] = counts.Recall();
    row["f1"] = counts.F1();
    row["support"] = counts.Support();
    out[name] = row;
  }
  return out;
}

void AppendClasses(std::string& out, const char* title, const std::map<std::string, ClassCounts>& classes) {
  char line[160];
  std::snprintf(line, sizeof line, "%-14s %9s %9s %9s %8s\n", title, "precision", "recall", "F1", "support");
  out += line;
  for (const auto& [name, counts] : classes) {
    // The widths repeat those of the heading, so both must change together. The texts from Figure
    // are temporaries that last until the end of this statement, long enough for the call.
    std::snprintf(line, sizeof line, "%-14s %9s %9s %9s %8u\n", name.c_str(), Figure(counts.Precision()).c_str(),
                  Figure(counts.Recall()).c_str(), Figure(counts.F1()).c_str(), counts.Support());
    out += line;
  }
  out += "\n";
}

}  // namespace

std::string ScoreReport(const CorpusScore& score, size_t worstMisses) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "pages: %u listed, %u scored, %zu skipped\n\n", score.pagesListed,
                score.pagesScored, score.skipped.size());
  out += line;
  if (!score.hiddenForms.empty()) {
    out += "annotated forms the rendered pages do not show, left out:";
    for (const auto& [name, count] : score.hiddenForms) out += " " + name + " " + std::to_string(count);
    out += "\n\n";
  }
  AppendClasses(out, "form class", score.formClasses);
  // The columns are all the found classes of any row. A row holds just the classes that occurred
  // for it, so the columns must be gathered before the first line is printed.
  std::set<std::string> found;
  for (const auto& [expected, row] : score.confusion)
    for (const auto& [name, count] : row) found.insert(name);
  std::snprintf(line, sizeof line, "%-14s", "expected\\found");
  out += line;
  for (const std::string& name : found) {
    std::snprintf(line, sizeof line, " %12s", name.c_str());
    out += line;
  }
  out += "\n";
  for (const auto& [expected, row] : score.confusion) {
    std::snprintf(line, sizeof line, "%-14s", expected.c_str());
    out += line;
    for (const std::string& name : found) {
      const auto cell = row.find(name);
      // A pair that did not occur has no cell and is printed as 0, which keeps the columns
      // aligned.
      std::snprintf(line, sizeof line, " %12u", cell == row.end() ? 0u : cell->second);
      out += line;
    }
    out += "\n";
  }
  out += "\n";
  AppendClasses(out, "field code", score.fieldClasses);
  out += "worst misses (page, form, field, expected, found):\n";
  // The limit applies to the misses alone; the skipped pages below are listed in full.
  for (size_t i = 0; i < score.misses.size() && i < worstMisses; ++i) {
    const Miss& m = score.misses[i];
    std::snprintf(line, sizeof line, "  %s form %d %s expected %s found %s\n", m.page.c_str(), m.form,
                  m.field.empty() ? "(form)" : ("field \"" + m.field + "\"").c_str(), m.expected.c_str(),
                  m.found.c_str());
    out += line;
  }
  for (const auto& [page, why] : score.skipped) {
    std::snprintf(line, sizeof line, "skipped %s: %s\n", page.c_str(), why.c_str());
    out += line;
  }
  return out;
}

Json::Value ScoreJson(const CorpusScore& score, size_t worstMisses) {
  Json::Value out;
  out["pages"]["listed"] = score.pagesListed;
  out["pages"]["scored"] = score.pagesScored;
  // Made an array up front, so that a run without skipped pages gives [] and not null; the objects
  // and the array of misses below are prepared for the same reason.
  out["pages"]["skipped"] = Json::Value(Json::arrayValue);
  for (const auto& [page, why] : score.skipped) {
    Json::Value row;
    row["page"] = page;
    row["reason"] = why;
    out["pages"]["skipped"].append(row);
  }
  out["forms"]["hidden"] = Json::Value(Json::objectValue);
  for (const auto& [name, count] : score.hiddenForms) out["forms"]["hidden"][name] = count;
  out["forms"]["classes"] = ClassesJson(score.formClasses);
  out["forms"]["confusion"] = Json::Value(Json::objectValue);
  // Pairs that did not occur are absent here, where the text report prints 0, so a reader of the
  // JSON must take a missing cell as zero.
  for (const auto& [expected, row] : score.confusion)
    for (const auto& [name, count] : row) out["forms"]["confusion"][expected][name] = count;
  out["fields"]["classes"] = ClassesJson(score.fieldClasses);
  out["misses"] = Json::Value(Json::arrayValue);
  for (size_t i = 0; i < score.misses.size() && i < worstMisses; ++i) {
    const Miss& m = score.misses[i];
    Json::Value row;
    row["page"] = m.page;
    row["form"] = m.form;
    // A missing "field" key marks a miss of the whole form, which the text report writes as
    // "(form)".
    if (!m.field.empty()) row["field"] = m.field;
    row["expected"] = m.expected;
    row["found"] = m.found;
    out["misses"].append(row);
  }
  return out;
}
