/*
 * Checks the rules compiler from both ends: sources it accepts are loaded into a store and
 * queried, and sources it refuses have to give an error that names the place and the reason. JSON
 * text goes in with a file name used for messages, and bytes or an error text come out. One test
 * reads the finished file byte by byte with its own digest, so a mistake shared by writer and
 * reader would still show. The last tests cover compiling from file to file and the limits of the
 * file writer.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/rules/DomainsSheet.h"
#include "platform/corelib/ObjectList.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/URLDataItem.h"
#include "tests/fixtures/SourceDir.h"

namespace {

// Binary mode keeps line ends as they are, which matters when two versions of an output file are
// compared. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RulesCompilerTest, TheDefaultRulesCompileAndAreServed) {
  CRulesFileFixture files;
  files.InstallSource(ReadText(SourceDataPath("rules/default.json")));
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  CComBSTR text;
  EXPECT_EQ(store->GetGlobalValue(u"bavaria", &text), S_OK);
  EXPECT_EQ(text, u"germany");
  EXPECT_EQ(store->GetDataByName(u"waxjsfill.js", &text), S_OK);
  EXPECT_EQ(store->GetDataByName(u"waxutils.js", &text), S_OK);
  CComPtr<IObjectList> related;
  EXPECT_EQ(store->GetGlobalRow(2, related.Put()), S_OK);
  CComPtr<CRuleData> rule;
  EXPECT_EQ(store->GetRuleById(1, rule), S_OK);
  CComBSTR version;
  EXPECT_TRUE(GetRulesFileVersionText(version));
  EXPECT_EQ(version, u"1.0.0.2");

  // The default language sheet and the domains sheet.
  uint32_t type = 0;
  // The result code tells how a text was recognised: S_OK for a listed word, S_FALSE for a
  // pattern, E_FAIL with type 0 for neither. "Password" is listed under type 2, while "Your
  // Password:" gets the same type through a pattern.
  EXPECT_EQ(store->MatchLanguageText(u"unitedstates", u"Password", 1, &type), S_OK);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(store->MatchLanguageText(u"unitedstates", u"Your Password:", 1, &type), S_FALSE);
  EXPECT_EQ(type, 2u);
  // The character between "user" and "name" is a non-breaking space, so the match must not depend
  // on a plain one.
  EXPECT_EQ(store->MatchLanguageText(u"unitedstates", u"user\u00a0name *", 1, &type), S_FALSE);
  EXPECT_EQ(type, 1u);
  // A text that names no field is listed as such, so that no pattern takes it.
  EXPECT_EQ(store->MatchLanguageText(u"unitedstates", u"remember me", 1, &type), S_OK);
  EXPECT_EQ(type, 104u);
  EXPECT_EQ(store->MatchLanguageText(u"unitedstates", u"the weather today", 1, &type), E_FAIL);
  EXPECT_EQ(type, 0u);
  CComPtr<CDomainsSheet> domains;
  ASSERT_EQ(store->Sheets().GetDomainsSheet(domains), S_OK);
  EXPECT_TRUE(domains->IsDefaultLanguageKey(u".com"));
  std::vector<std::u16string> suffixes;
  // The list goes from the whole host to the shortest suffix that still names a site; "co.uk" is
  // left out because it is a public suffix and not a host of its own.
  EXPECT_EQ(domains->GetHostSuffixes(u"login.shop.co.uk", suffixes), S_OK);
  EXPECT_EQ(suffixes, (std::vector<std::u16string>{u"login.shop.co.uk", u"shop.co.uk"}));
  std::vector<std::u16string> keys;
  // The key from the query's "hl=en" comes before the one from the host's ending, so a language
  // asked for in the URL ranks first.
  EXPECT_EQ(domains->CollectUrlLanguageKeys(u"https://example.com/?hl=en", keys), S_OK);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u".en", u".com"}));
}

// The sources are built by nesting: "with" wraps sheets into a file, "language" puts a body into a
// sheet named "germany", and "prefs" places records behind a domains and a rules sheet. In "prefs"
// the rules sheet holds rule 7 alone, so rule 8 is unknown, while rule 7 exists but is not the
// name hash of "a.com".
TEST(RulesCompilerTest, ErrorsOfTheSheetKindsNameWhatThePlugInWouldMisread) {
  const std::string domains = R"({"name": "domains", "rows": [{"name": "germany", "strings": ["de", ".de"]}]})";
  const std::string rules = R"({"name": "rules", "rules": [{"id": 7, "script": ["x"]}]})";
  auto with = [&](const std::string& sheets) { return R"({"version": "1.0.0.0", "sheets": [)" + sheets + "]}"; };
  auto language = [&](const std::string& body) { return with(R"({"name": "germany", )" + body + "}"); };
  auto prefs = [&](const std::string& record) {
    return with(domains + ", " + rules + R"(, {"name": "preferences", "records": [)" + record + "]}");
  };
  struct Case {
    std::string source;
    const char* expected;
  };
  // Several cases depend on how named input maps to rows. The words of field type 4 fill row 7, so
  // a row 7 given as well is a duplicate. The number 120 is the character code of "x", and the
  // compiler takes it as the same word as the "x" under type 4. A value for preference 25 is
  // stored in steps of 16, so 80 would pass and 81 is refused. An id has four bits, which makes 16
  // too large.
  const Case cases[] = {
      {language(R"("comment": "")"), "a language sheet needs \"words\", \"patterns\" or \"rows\""},
      {language(R"("words": {"125": ["x"]})"), "sheets[0] \"germany\".words: field type \"125\" outside 1..124"},
      {language(R"("words": {"1": ["Name"], "2": ["name"]})"), ".words.2[0]: the same word (ignoring case) as"},
      {language(R"("patterns": {"9": "x"})"), ".patterns.9: field type 9 has no pattern row"},
      {language(R"("patterns": {"1": "(x"})"), ".patterns.1: the pattern does not compile at offset 2"},
      {language(R"("rows": [{"name": "7", "numbers": [1]}])"), ".rows[0]: the rows of a language sheet are numbered"},
      {language(R"("rows": [{"row": 10002, "strings": ["x"]}])"), "rows from 10002 up name no field type"},
      {language(R"("rows": [{"row": 8, "strings": ["a", "b"]}])"), ".rows[0]: a pattern row holds one pattern"},
      {language(R"("rows": [{"row": 300, "numbers": [1]}])"), "row 300 names no field type"},
      {language(R"("rows": [{"row": 250, "numbers": [1]}])"), "row 250 is a string row"},
      {language(R"("rows": [{"row": 254, "strings": ["pn-pn"]}])"), "the phone templates of row 254 come in pairs"},
      {language(R"("words": {"4": ["x"]}, "rows": [{"row": 7, "numbers": [5]}])"), "row 7 is given twice"},
      {language(R"("words": {"4": ["x"]}, "rows": [{"row": 9, "numbers": [120]}])"),
       ".rows[0].numbers[0]: the same word as"},
      {with(R"({"name": "domains", "rows": [{"row": 1, "strings": ["x"]}]})"), "domain rows are named after"},
      {with(R"({"name": "domains", "rows": [{"name": "a", "strings": ["x"]}, {"name": "A", "strings": ["y"]}]})"),
       ".rows[1]: the same name (ignoring case) as"},
      {with(R"({"name": "domains", "rows": [{"name": "UrlLangPatterns", "strings": ["HL="]}]})"),
       ".strings[0]: a URL pattern meets the lower-cased query"},
      {with(R"({"name": "urlbaseddata", "records": []})"), "a URL-based data sheet needs the \"domains\" sheet"},
      {prefs(R"({"comment": "x"})"), ".records[0]: needs either \"site\" or \"pattern\""},
      {prefs(R"({"site": "shop.com/"})"), ".records[0].site: a site text never ends with \"/\""},
      {prefs(R"({"site": "shop.com"}, {"site": "SHOP.com"})"), ".records[1].site: the same key as"},
      {prefs(R"({"site": "a.com", "rule": 8})"), ".records[0].rule: the \"rules\" sheet has no rule with this id"},
      {prefs(R"({"site": "a.com", "rule": 7})"), "the rule of a site record has the site's name hash as its id"},
      {prefs(R"({"site": "a.com", "languages": ["france"]})"), ".languages[0]: the \"domains\" sheet has no row"},
      {prefs(R"({"site": "a.com", "idList": [16]})"), ".idList[0]: must be a whole number 0..15"},
      {prefs(R"({"site": "a.com", "idList": [0]})"), ".idList[0]: an id is 1 to 15"},
      {prefs(R"({"site": "a.com", "preferences25To26": [81, 0]})"), ".preferences25To26[0]: must be a multiple of 16"},
      {prefs(R"({"site": "a.com", "minBodySize": [8]})"), ".minBodySize: must be a list of 2 numbers"},
      {prefs(R"({"site": "a.com", "browsers": ["opera"]})"), ".browsers[0]: must be \"ie\""},
      {prefs(R"({"pattern": "x", "hostExcluded": true})"), "only a site record is reached by the host key"},
      {prefs(R"({"pattern": "[z-a]"})"), ".records[0].pattern: the pattern does not compile"},
      {prefs(R"({"site": "a.com", "preference1": 65536})"), ".records[0].preference1: must be a whole number 0..65535"},
      {with(domains + R"(, {"name": "urlbaseddata", "records": [{"site": "a.com", "flags": 2}]})"),
       ".records[0].flags: bit 1 (0x2) marks pattern records"},
      {with(domains + R"(, {"name": "urlbaseddata", "records": [{"site": "a.com"}]})"), ".records[0]: needs \"flags\""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(CRulesCompiler::Compile(c.source, "test.json", bytes, error)) << c.expected;
    // Only a part of the message is compared, so a case fixes the reason and the entry it is about
    // and leaves the rest of the wording free. The message is printed in full when the part is not
    // found.
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error << "\nwanted: " << c.expected;
  }
}

// The runtime's matcher decides, so a pattern the plug-in would refuse never reaches a file.
TEST(RulesCompilerTest, PatternsThatAreNotEcmaScriptAreRefusedWithFileLineAndEntry) {
  // The expected position can be counted here. The faulty pattern stands on the fifth line of the
  // source, in the second record of the second sheet. After JSON removes one backslash the pattern
  // reads "shop\.de/(?i)login", where nine characters come before the "(?i)", so the offset is 9.
  const std::string source = R"({"version": "1.0.0.0", "sheets": [
    {"name": "domains", "rows": [{"name": "germany", "strings": ["de", ".de"]}]},
    {"name": "urlbaseddata", "records": [
      {"site": "a.de", "flags": 4},
      {"pattern": "shop\\.de/(?i)login", "flags": 8}]}]})";
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(CRulesCompiler::Compile(source, "rules.json", bytes, error));
  EXPECT_EQ(error,
            "rules.json:5: sheets[1] \"urlbaseddata\".records[1].pattern: the pattern is not ECMAScript at offset 9: "
            "inline options \"(?i)\"");

  // The pattern is pasted into JSON as it stands, so backslashes have to be doubled in the cases
  // below.
  auto language = [](const std::string& pattern) {
    return R"({"version": "1.0.0.0", "sheets": [{"name": "germany", "patterns": {"1": ")" + pattern + R"("}}]})";
  };
  struct Case {
    std::string pattern;
    const char* expected;  // empty: compiles
  };
  // Offsets count from 0 and point at the construct that is refused: in "[[:alpha:]]+" the class
  // starts at 1, after the outer bracket. For "(x" the offset is 2, the end of the text, where the
  // closing bracket was expected. The last case shows that lookahead and non-capturing groups are
  // ECMAScript and pass.
  const Case cases[] = {
      {R"(\\Qa.b\\E)", ".patterns.1: the pattern is not ECMAScript at offset 0: \\Q..\\E quoting"},
      {"(?<=pass)word", ".patterns.1: the pattern is not ECMAScript at offset 0: lookbehind \"(?<=\""},
      {R"(\\p{L}+)", ".patterns.1: the pattern is not ECMAScript at offset 0: a Unicode property"},
      {"[[:alpha:]]+", ".patterns.1: the pattern is not ECMAScript at offset 1: a POSIX class"},
      {"(x", ".patterns.1: the pattern does not compile at offset 2"},
      {"(?:user|login)(?=.*name).*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const bool compiled = CRulesCompiler::Compile(language(c.pattern), "test.json", bytes, error);
    // One comparison covers both kinds of case: an empty expectation demands success, any other
    // demands failure.
    EXPECT_EQ(compiled, *c.expected == '\0') << error;
    if (!compiled) {
      EXPECT_NE(error.find(std::string("test.json:1: sheets[0] \"germany\"") + c.expected), std::string::npos) << error;
    }
  }
}

// What the compiler writes for the four kinds is what their readers take.
TEST(RulesCompilerTest, TheFourSheetKindsAreWrittenAsTheirReadersReadThem) {
  CRulesFileFixture files;
  // The sheets differ in storage on purpose: two are written as UTF-16, one goes through the body
  // transform and one uses the defaults, so readers meet each form. Names are given in mixed case,
  // such as "Germany" against "GERMANY", because matching ignores case.
  files.InstallSource(R"json({"version": "1.0.0.0", "sheets": [
    {"name": "domains", "encoding": "utf16", "rows": [{"name": "Germany", "strings": ["de", ".DE", ".co.de"]}]},
    {"name": "germany", "transform": true, "words": {"40": ["Vierzig"]}, "patterns": {"40": "vier.*"},
     "rows": [{"row": 266, "strings": ["austria"]}]},
    {"name": "preferences", "encoding": "utf16", "records": [
      {"site": "Shop.de", "languages": ["GERMANY"], "preferences25To26": [80, 160], "minBodySize": [80, 40],
       "browsers": ["firefox"]},
      {"pattern": "shop\\.de/p.*", "preference1": 12}]},
    {"name": "urlbaseddata", "records": [
      {"site": "shop.de/x", "flags": 12}, {"pattern": "shop\\.de/y", "flags": 8}]}]})json");
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  // The store is loaded for browser 2, Firefox, since the "Shop.de" record is limited to that
  // browser and would otherwise be skipped.
  ASSERT_EQ(store->Load(2, nullptr), S_OK);
  uint32_t type = 0;
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"VIERZIG", 0, &type), S_OK);
  EXPECT_EQ(type, 40u);
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"vierundvierzig", 1, &type), S_FALSE);
  EXPECT_EQ(type, 40u);
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  prefs->SetDefaults();
  // Two records act on this URL: the host record gives values 25 to 28 and the language list, and
  // the pattern record adds value 1.
  EXPECT_EQ(store->ApplyPreferences(u"https://www.shop.de/p1", prefs), S_OK);
  EXPECT_EQ(prefs->Value(25), 80u);
  EXPECT_EQ(prefs->Value(26), 160u);
  EXPECT_EQ(prefs->Value(27), 80u);
  EXPECT_EQ(prefs->Value(28), 40u);
  EXPECT_EQ(prefs->Value(1), 12u);
  CComPtr<IStringCollection> languages;
  ASSERT_EQ(prefs->GetStringList(languages.Put()), S_OK);
  uint32_t count = 0;
  languages->GetCount(&count);
  EXPECT_EQ(count, 1u);
  CComPtr<IURLDataItem> item;
  ASSERT_EQ(store->LookupUrlBasedData(u"https://shop.de/x", item.Put()), S_OK);
  EXPECT_EQ(item->GetFlags(nullptr), 12);
  ASSERT_EQ(store->LookupUrlBasedData(u"https://shop.de/y", item.Put()), S_OK);
  // The source says 8, but the compiler sets bit 1 on pattern records, so 8 | 2 = 10 comes back.
  // The site record above keeps its 12.
  EXPECT_EQ(item->GetFlags(nullptr), 10);
}

// The byte layout, checked field by field with a digest computed here.
TEST(RulesCompilerTest, TheFileIsLaidOutByteForByte) {
  const std::vector<uint8_t> bytes = CRulesFileFixture::Compile(
      R"({"version": "1.2.3.4", "reloadMinutes": 300, "sheets": [{"name": "data", "entries": [{"name": "k", "text": "v"}]}]})");
  // Numbers are stored low byte first. The cast to an unsigned type keeps the shift by 16 in the
  // next helper well defined when the upper half has its top bit set.
  auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // A digest covers its whole block, including the size in front of it, with the 16 digest bytes
  // at offset 4 taken as zero. Header and body follow the same scheme, so one helper serves both.
  auto md5Zeroed = [&](size_t start, size_t size) {
    std::vector<uint8_t> copy(bytes.begin() + static_cast<ptrdiff_t>(start),
                              bytes.begin() + static_cast<ptrdiff_t>(start + size));
    std::fill_n(copy.begin() + 4, 16, 0);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(copy.data(), copy.size(), digest, &n, EVP_md5(), nullptr);
    return std::vector<uint8_t>(digest, digest + 16);
  };
  // The reads below use fixed positions, so a shorter file has to end the test here.
  ASSERT_GE(bytes.size(), 42u);
  EXPECT_EQ(u32(0), 42u);                           // header: 32 fixed bytes + one entry of 4+2+4
  EXPECT_EQ(u32(20), 0x00030004u);                  // version, low half
  // The upper half of the version holds 1 and 2 in 16 bits each, with the generation in the top
  // four bits: 3 << 28 | 1 << 16 | 2. That leaves 12 bits for the first number, which is why 4095
  // is its largest value.
  EXPECT_EQ(u32(24), 0x30010002u);                  // generation 3 on top
  EXPECT_EQ(u16(28), 300u);
  EXPECT_EQ(u16(30), 1u);
  EXPECT_EQ(u32(32), 42u);                          // the body follows the header
  EXPECT_EQ(u16(36), 0x8004u);                      // UTF-8 name of 4 bytes
  EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "data");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 20), md5Zeroed(0, 42));
  const uint32_t body = u32(42);
  // The body has a 4-byte size and a 16-byte digest, then the entry count, the name hash, the text
  // length and the single byte "v", 33 bytes in all. With the header the file has 75 bytes, the
  // last one at index 74.
  EXPECT_EQ(body, 20u + 4 + 4 + 4 + 1);
  EXPECT_EQ(bytes.size(), 42u + body);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 46, bytes.begin() + 62), md5Zeroed(42, body));
  EXPECT_EQ(u32(62), 1u);
  EXPECT_EQ(u32(66), HashSheetName(u"k"));
  // The top bit marks the text as UTF-8, as 0x8000 does for the sheet name, and the rest is the
  // length of 1 byte.
  EXPECT_EQ(u32(70), 0x80000001u);
  EXPECT_EQ(bytes[74], 'v');
}

TEST(RulesCompilerTest, ErrorsNameTheLineAndTheEntry) {
  struct Case {
    std::string source;
    const char* expected;
  };
  const Case cases[] = {
      {"{\"version\": \"1.0.0.0\",\n \"sheets\": [{\"name\": \"rules\", \"rules\": [\n {\"id\": 7, \"parts\": {\"10\": "
       "[\"x\"]}}]}]}",
       "test.json:3: sheets[0] \"rules\".rules[0] (id 7).parts: part \"10\" outside 1..9"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"rules\", \"rules\": [\n{\"id\": 2},\n{\"id\": 2}]}]}",
       "test.json:3: sheets[0] \"rules\".rules[1] (id 2): the id is already used by"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"rules\", \"rules\": [{\"id\": 1, \"data\": "
       "[\"nope\"]}]}]}",
       "test.json:1: sheets[0] \"rules\".rules[0] (id 1).data[0]: no data entry has this name"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"global\", \"rows\": [\n\n{\"row\": 17, \"strings\": "
       "[\"a;b\"]}]}]}",
       "test.json:3: sheets[0] \"global\".rows[0]: a global row is numbered 1 to 16"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"global\", \"rows\": [{\"row\": 1, \"strings\": "
       "[\"timeout\"]}]}]}",
       "sheets[0] \"global\".rows[0].strings[0]: a value of global row 1 is \"name;value\""},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"global\", \"rows\": [{\"row\": 1, \"strings\": [\"t;30\", "
       "\"T;45\"]}]}]}",
       "strings[1]: the name is already given a value in this row"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"data\", \"entries\": []},\n{\"name\": \"DATA\", "
       "\"entries\": []}]}",
       "test.json:2: sheets[1] \"DATA\": the same name (ignoring case) as sheets[0] \"data\""},
      {"{\"version\": \"1.0.0\", \"sheets\": [{\"name\": \"data\", \"entries\": []}]}",
       "test.json:1: version: must be"},
      {"{\"version\": \"4096.0.0.0\", \"sheets\": [{\"name\": \"data\", \"entries\": []}]}", "version: must be"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"data\", \"entrys\": []}]}", "unknown key \"entrys\""},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"data\", \"entries\": [{\"name\": \"a\", \"text\": "
       "\"\"}]}]}",
       "entries[0].text: must not be empty"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"preferences\"}]}",
       "a preferences sheet needs the \"domains\" sheet"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [{\"name\": \"rules\", \"rules\": [{\"id\": 1, \"parts\": {\"2\": [\"" +
           std::string(1024, 'x') + "\"]}}]}]}",
       "parts.2[0]: a part text has at most 1023 bytes"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [\n{\"name\": \"germany\", \"rows\": [{\"row\": 1, \"numbers\": []}, "
       "{\"name\": \"x\", \"numbers\": []}]}]}",
       "test.json:2: sheets[0] \"germany\".rows[1]: rows of one sheet are all numbered or all named"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": []}", "sheets: must be a list of at least one sheet"},
      {"{\"version\": \"1.0.0.0\", \"sheets\": [}", "test.json: not valid JSON"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(CRulesCompiler::Compile(c.source, "test.json", bytes, error)) << c.expected;
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error << "\nwanted: " << c.expected;
    // A refused source must not leave a partly written file in the output vector.
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(RulesCompilerTest, AFailedCompileLeavesTheOutputAsItWas) {
  // The fixture serves only to supply a directory for the files here; nothing is installed through
  // it.
  CRulesFileFixture files;
  const std::string dir = std::filesystem::path(files.FilePath()).parent_path().string();
  std::filesystem::create_directories(dir);
  const std::string good = dir + "/good.json", bad = dir + "/bad.json", out = dir + "/out.dat";
  // The stream is a temporary that ends with the statement, so the text is flushed and the file
  // closed before the compiler opens it.
  std::ofstream(good) << ThreeSheetSource();
  std::ofstream(bad) << R"({"version": "1.0.0.0", "sheets": [{"name": "rules", "rules": [{"id": 0}]}]})";
  std::string error;
  ASSERT_TRUE(CRulesCompiler::CompileFile(good, out, error)) << error;
  // The output of the good source is kept to show that the refused one neither empties nor
  // replaces it.
  const std::string before = ReadText(out);
  EXPECT_FALSE(CRulesCompiler::CompileFile(bad, out, error));
  EXPECT_NE(error.find("bad.json:1: sheets[0] \"rules\".rules[0].id: must be 1..4294967295"), std::string::npos)
      << error;
  EXPECT_EQ(ReadText(out), before);
  EXPECT_FALSE(CRulesCompiler::CompileFile(dir + "/missing.json", out, error));
  EXPECT_NE(error.find("missing.json: cannot be read"), std::string::npos) << error;
}

TEST(RulesFileWriterTest, LayoutsThatDoNotFitTheFormatAreRefused) {
  RulesFileLayout layout;
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(CRulesFileWriter::Write(layout, bytes, error));  // no sheets
  // A sheet's header entry takes 6 bytes plus its name, which has 27 characters here. Even at one
  // byte per character that makes 32 + 400 * 33 = 13232 bytes, well past the 8091 in the message.
  for (int i = 0; i < 400; ++i) layout.sheets.push_back({.name = u"a-rather-long-language-name"});
  EXPECT_FALSE(CRulesFileWriter::Write(layout, bytes, error));
  EXPECT_NE(error.find("at most 8091 fit"), std::string::npos) << error;
  uint64_t version = 0;
  EXPECT_TRUE(CRulesFileWriter::ParseVersion("4095.65535.0.1", &version));
  // The four numbers take 16 bits each from the top down: 4095 is 0x0FFF, 65535 is 0xFFFF, and 0
  // and 1 fill the lower half. The generation is not part of the parsed value, so the top four
  // bits stay clear.
  EXPECT_EQ(version, 0x0FFFFFFF00000001ULL);
  // These cover an empty text, too few and too many numbers, an empty place between dots, a
  // letter, and numbers too large for the first and the last place.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..2.3", "65536.0.0.0", "1.2.3.x", "1.2.3.65536"})
    EXPECT_FALSE(CRulesFileWriter::ParseVersion(bad, &version)) << bad;
}

}  // namespace
