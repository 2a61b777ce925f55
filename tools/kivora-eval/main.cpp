// kivora-eval: the corpus evaluation's two steps around kivora-host.
//   kivora-eval list INDEX.json CORPUS_DIR         the pages to render: "name<TAB>url<TAB>file" lines
//   kivora-eval score INDEX.json DETECTIONS [--json OUT.json]
//                                                  scores kivora-host's JSON lines against the index
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/kivora-eval/CorpusScorer.h"

namespace {

// Prints its own reason to stderr on failure, so callers only have to return their exit code.
bool ReadJsonFile(const std::string& path, Json::Value& out) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "kivora-eval: cannot open %s\n", path.c_str());
    return false;
  }
  Json::CharReaderBuilder reader;
  std::string error;
  if (!Json::parseFromStream(reader, in, &out, &error)) {
    std::fprintf(stderr, "kivora-eval: %s is not JSON: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

int List(const std::string& indexPath, const std::string& corpusDir) {
  Json::Value index;
  if (!ReadJsonFile(indexPath, index) || !index.isObject()) return 1;
  for (const std::string& key : index.getMemberNames()) {
    // Indexing a non-const value adds a null "url" to an entry that has none; isString then
    // rejects it, and only this local copy of the index changes.
    const Json::Value& url = index[key]["url"];
    if (!url.isString() || url.asString().empty()) {
      std::fprintf(stderr, "kivora-eval: %s has no url; not listed\n", key.c_str());
      continue;
    }
    // The key doubles as the path below the corpus directory: "html/12.html" with CORPUS_DIR
    // "corpus" gives the name 12 and the file corpus/html/12.html.
    std::printf("%s\t%s\t%s/%s\n", PageNameOfIndexKey(key).c_str(), url.asString().c_str(), corpusDir.c_str(),
                key.c_str());
  }
  return 0;
}

int Score(const std::string& indexPath, const std::string& detectionsPath, const std::string& jsonPath) {
  Json::Value index;
  if (!ReadJsonFile(indexPath, index)) return 1;
  std::ifstream in(detectionsPath);
  if (!in) {
    std::fprintf(stderr, "kivora-eval: cannot open %s\n", detectionsPath.c_str());
    return 1;
  }
  CCorpusScorer scorer(index);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string line;
  // The count moves on for blank and rejected lines too, since continue still runs the increment;
  // the number in a message is therefore the line's place in the file.
  for (unsigned number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    Json::Value detection;
    std::string error;
    if (!reader->parse(line.data(), line.data() + line.size(), &detection, &error) || !detection["page"].isString()) {
      std::fprintf(stderr, "kivora-eval: %s:%u: not a detection line; skipped\n", detectionsPath.c_str(), number);
      continue;
    }
    scorer.AddDetection(detection);
  }
  // Scoring waits until the last line is read, because Score walks the index and skips a page that
  // has no usable detection.
  const CorpusScore score = scorer.Score();
  std::fputs(ScoreReport(score).c_str(), stdout);
  if (!jsonPath.empty()) {
    std::ofstream out(jsonPath);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    out << Json::writeString(writer, ScoreJson(score)) << "\n";
    // A failed open leaves the stream in a failed state as well, so one test after the write
    // covers both cases.
    if (!out) {
      std::fprintf(stderr, "kivora-eval: cannot write %s\n", jsonPath.c_str());
      return 1;
    }
  }
  // The report is printed either way, but a run in which no page could be scored exits with 1, so
  // a script can tell it from a real result.
  return score.pagesScored > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 4) return List(argv[2], argv[3]);
  if (command == "score" && argc == 4) return Score(argv[2], argv[3], "");
  // The option is accepted only after DETECTIONS and with its file name, which makes six arguments
  // counting the program name.
  if (command == "score" && argc == 6 && std::string(argv[4]) == "--json") return Score(argv[2], argv[3], argv[5]);
  std::fprintf(stderr,
               "usage: kivora-eval list INDEX.json CORPUS_DIR\n"
               "       kivora-eval score INDEX.json DETECTIONS [--json OUT.json]\n");
  return 2;
}
