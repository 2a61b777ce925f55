// Form categorisation: what kind of page form each form of a detection result is (a login or part
// of one, a change of password, a registration or data-entry form, or nothing known), written as
// category bits on the form, and the role each input plays in it, written on the inputs. The
// classification pass makes one categoriser per form results; field mapping makes one only for
// its element predicates. Positions are indexes into an element collection, -1 for none.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "engine/model/GroupCategorizationIndex.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElement.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"

// What one scan of a collection learns of its login layout. The three button records carry
// kTypedSubmitFlag while the scan runs when the button's data type is 6; ResolveSubmitButton
// leaves a plain position in submitRecord.
struct LoginLayoutState {
  static constexpr int32_t kTypedSubmitFlag = 0x40000000;

  int32_t userIndex = -1;
  int32_t passwordIndex = -1;
  int32_t companionIndex = -1;
  int32_t submitRecord = -1;
  int32_t imageRecord = -1;
  int32_t eventRecord = -1;
  int32_t typeSevenIndex = -1;    // the last data-type-7 input after a new password
  int32_t lastButtonIndex = -1;   // only the compact scan sets it
  int32_t untypedSubmitIndex = -1;
  int32_t newPasswordIndex = -1;
  int32_t changeSubmitIndex = -1;
  uint32_t recordCount = 0;
  int32_t textsUntilPassword = 0;
  int32_t textsFromPassword = 0;
  int32_t lastTextBeforePassword = -1;
  uint16_t nonLoginCount = 0;
  bool nonLogin = false;
};

class CGroupCategorization {
 public:
  CGroupCategorization() = default;
  ~CGroupCategorization();
  CGroupCategorization(const CGroupCategorization&) = delete;
  CGroupCategorization& operator=(const CGroupCategorization&) = delete;

  HRESULT Init(IFormResults* results, IParsePreferences* preferences, IRulesDataStore* store);
  HRESULT SetPreferences(IParsePreferences* preferences);
  // Writes the form's category (once: a categorised form is left alone) and its inputs' roles.
  HRESULT CategorizeForm(IForm* form);
  // The page as one form: the page-wide form is committed when it is a login or change of password,
  // else every listed form is categorised again from 0.
  HRESULT CategorizePage(IFormResults* results);

  bool IsGroupableField(IInputElement* element) const;
  bool IsPasswordLikeField(IInputElement* element) const;
  bool IsCompanionDataType(IInputElement* element) const;
  // Whether the input counts toward a data form; `hasRole` tells a login role other than submit.
  bool IsSignificantField(IInputElement* element, const char16_t* language, bool* hasRole) const;
  // Off with preference flag 0x2000 or the page's URL data flag 0x8; asked once per categoriser.
  bool IsPatternMatchingEnabled();
  HRESULT ResetResultsCategories(IFormResults* results);
  HRESULT ResetFormCategory(IForm* form);
  // The data form's own submit: the last typed-7 Submit or Button, else the last such image.
  HRESULT FindOtherFormSubmit(IForm* form, IInputElement** element);
  // Step 7 of CategorizeForm: the field-set rows, the roles spread over rows and, for a partial
  // login, user name, password and submit close together in element order.
  void RefineLoginFamily(IForm* form, uint32_t count, uint32_t& category);
  // Step 9: the bits that a stronger bit makes redundant are cleared.
  void NormalizeCategory(uint32_t& category) const;

  // Field groups: candidate groups around each password (or groupable input), classified and merged.
  uint32_t CategorizeByGroups(IForm* form, IElementCollection* elements);
  int32_t FindPasswordField(IElementCollection* elements, uint32_t from, uint32_t to, IInputElement** element);
  // Reads the collection's inputs once for the group scans and indexes them, as CategorizeByGroups
  // does first, so that BuildLoginGroup scans it as CategorizeByGroups does; until
  // ForgetScannedInputs or the end of the next CategorizeByGroups.
  void ReadScannedInputs(IElementCollection* elements);
  void ForgetScannedInputs();
  HRESULT BuildLoginGroup(uint32_t anchor, IForm* form, IElementCollection* elements, bool strict,
                          IElementCollection** group);
  // The positions of the loose group around each password, in order (empty where none is built),
  // scanned one after the other as the password groups scan them where no role changes between
  // them; nothing is read or written.
  std::vector<std::vector<uint32_t>> ScanLooseGroups(IForm* form, IElementCollection* elements);
  // `group` is the running rectangle of the group being built.
  bool BelongsToGroup(IInputElement* element, const RECT& anchor, const RECT& rect, RECT group, bool strict);
  int32_t PickContainingElement(IElementCollection* elements, int32_t a, int32_t b);
  HRESULT FilterFormFields(IElementCollection* elements, IElementCollection** reduced);
  HRESULT ClassifyRowGroup(IHorizontalInputGroup* rowGroup, bool* isUser);
  HRESULT CategorizeByFieldSetRows(IForm* form, uint32_t* category);
  HRESULT CategorizeByRowLayouts(IForm* form, uint32_t* category);
  HRESULT SpreadRoleOverRow(uint32_t role, IForm* form, uint32_t count);
  bool UnionElementRects(IElementCollection* elements, int32_t a, int32_t b, int32_t c, RECT* rect);
  bool GetRoleRect(IForm* form, uint32_t category, RECT* rect);
  // A submit button of another form near `rect`: login buttons in login mode, else change buttons.
  HRESULT FindExternalSubmit(const RECT& rect, bool loginMode, IInputElement** element);
  // Empties `candidates`.
  HRESULT FindNearestCandidate(std::vector<CComPtr<IInputElement>>& candidates, const RECT& rect,
                               IInputElement** element);

  // Login layouts.
  uint32_t ClassifyCompactLogin(IElementCollection* elements);
  uint32_t ClassifyLoginLayout(IForm* form, IElementCollection* elements);
  HRESULT ResolveSubmitButton(IElementCollection* elements, LoginLayoutState& state);
  uint32_t DecideLoginLayout(IForm* form, IElementCollection* elements, LoginLayoutState& state);
  bool IsNonLoginField(IInputElement* element, uint32_t previousDataType, bool* strong) const;
  bool IsRoleCandidate(IInputElement* element, uint32_t role, bool strict) const;
  HRESULT SetElementRole(IElementCollection* elements, int32_t index, uint32_t role);
  bool AreVerticallyClose(IElementCollection* elements, int32_t a, int32_t b);
  HRESULT GetInputElementAt(IElementCollection* elements, int32_t index, IInputElement** element);
  int32_t FindTextInputBefore(IElementCollection* elements, int32_t index);

  // Change-password layouts.
  uint32_t ClassifyChangePassword(IForm* form, IElementCollection* elements, LoginLayoutState& state);
  int32_t FindPasswordBetween(IElementCollection* elements, int32_t from, int32_t to);

 private:
  struct GroupScan;
  struct RoleChange;
  struct DeferredFlags;
  struct DeferredScans;
  struct LooseChain;
  enum class GroupBuild { kNone, kTooLarge, kBuilt };

  // BelongsToGroup without writing: the loose test's grouping flag goes to `flag`, left alone when
  // the test takes none.
  bool TestGroupMembership(IInputElement* element, const RECT& anchor, const RECT& r, RECT group, bool strict,
                           uint8_t* flag);
  // The anchor input of a login group and the rectangle its scans start from; E_FAIL where
  // BuildLoginGroup builds nothing.
  HRESULT GetGroupAnchor(uint32_t anchor, IForm* form, IElementCollection* elements, CComPtr<IInputElement>& input,
                         RECT& rect);
  // One element of a group's scan; what joins goes to `members` when given. The grouping flag is
  // written, or reported in `flag` when given (kNoFlag: none taken). `inputs` are those of
  // `elements`, position for position (null where an item is no input).
  // True when the element itself joins.
  bool ScanGroupElement(GroupScan& scan, IElementCollection* elements, const std::vector<CComPtr<IInputElement>>& inputs,
                        std::vector<CComPtr<IInputElement>>* members, uint8_t* flag);
  // The inputs of `elements` as the scans read them: those read when CategorizeByGroups began for
  // the same collection, else read now into `local`.
  const std::vector<CComPtr<IInputElement>>& ScanInputs(IElementCollection* elements,
                                                        std::vector<CComPtr<IInputElement>>& local) const;
  // Moves the scan past the elements it would test without effect, where the collection is the
  // one CategorizeByGroups indexed.
  void SkipInert(GroupScan& scan, IElementCollection* elements) const;
  // Indexes scannedInputs_ for SkipInert.
  void IndexScannedInputs();
  // How far above or below its rectangles a scan can still meet an element.
  int64_t ScanSlack() const;
  // Step 2 with passwords: a strict and, where that is no whole login or change, a loose group
  // around every password.
  uint32_t CategorizeByPasswordGroups(IForm* form, IElementCollection* elements, uint32_t count);
  // Step 2 without a password: a group around every input that could be a user name.
  uint32_t CategorizeByUserGroups(IForm* form, IElementCollection* elements, uint32_t count);
  // A login group, built as BuildLoginGroup does but without grouping flags (WriteDeferredFlags
  // writes them) and, with `cutAtRecords`, given up once it holds more user names than any login
  // layout: kTooLarge.
  GroupBuild BuildGroup(uint32_t anchor, IInputElement* anchorInput, const RECT& anchorRect,
                        IElementCollection* elements, uint32_t count, bool strict, bool cutAtRecords,
                        IElementCollection** group);
  GroupBuild CollectGroup(uint32_t anchor, IInputElement* anchorInput, const RECT& anchorRect,
                          IElementCollection* elements, uint32_t count, bool strict, bool cutAtRecords,
                          IElementCollection** group);
  // The loose group around a password, built as BuildGroup builds it, and read into `wider`;
  // false where no group is built. Scanned only where it can differ from the last one `chain`
  // holds, and read only where that one's reading cannot stand; `log` is the role log.
  bool ReadLooseGroup(LooseChain& chain, uint32_t anchor, IInputElement* anchorInput, const RECT& anchorRect,
                      IForm* form, IElementCollection* elements, uint32_t count, const std::vector<RoleChange>& log,
                      uint32_t& wider);
  // The scan of ReadLooseGroup into `chain`, with `changes` the role log's count of changes; false
  // where it failed. `same`: the group holds what the last one held.
  bool ScanLooseGroup(LooseChain& chain, uint32_t anchor, const RECT& anchorRect, IElementCollection* elements,
                      uint32_t count, size_t changes, bool& same);
  // Whether the loose group around a password is surely no login and no change of password, as
  // ClassifyGroup would read it, without writing a role: nothing in the collection can be a user
  // name, and the first steps of the group's scans meet two fields that rule a login out.
  bool IsLooseGroupNoLogin(uint32_t anchor, IInputElement* anchorInput, const RECT& anchorRect,
                           IElementCollection* elements, uint32_t count);
  // A field that counts against a login in the layout scan whatever stands before it.
  bool IsSureNonLoginField(IInputElement* element) const;
  // Whether no group of a collection without a password can be a login or part of one, as
  // ClassifyLoginLayout would read it, and no reading writes a role: nothing can be a password or
  // a login button.
  bool CanUserGroupsLogIn(IElementCollection* elements) const;
  // Whether the layout scan counts the input as a user name whatever stands beside it, in a form
  // without a password.
  bool CountsAsUserRecord(IInputElement* element) const;
  // The grouping flags the loose scans of CategorizeByUserGroups would have left, written last
  // scan first: an input takes the flag of the last scan that tested it.
  void WriteDeferredFlags(IElementCollection* elements, uint32_t count, const std::vector<DeferredFlags>& scans,
                          std::vector<RoleChange>& changes);

  // Step 4 of CategorizeForm: true when a whole-form pattern decided the form.
  bool ApplyGroupPatterns(IForm* form, IElementCollection* elements, bool* isLogin);
  // Step 5: a login pattern's partial result completed by a button outside the form.
  void CompleteWithExternalSubmit(IForm* form, uint32_t& category);
  // Step 8: the data-form bits by the count of significant fields.
  void AddDataFormCategory(IForm* form, IElementCollection* elements, uint32_t& category);
  // A compact layout first, then a layout scan, as each group is tried.
  uint32_t ClassifyGroup(IForm* form, IElementCollection* group);
  // The three ends of DecideLoginLayout: user and password, one of them with a button, and the
  // change-password rule when no login was found.
  uint32_t DecideFullLogin(IForm* form, IElementCollection* elements, const LoginLayoutState& state);
  uint32_t DecideLoginHalf(IElementCollection* elements, const LoginLayoutState& state);
  uint32_t DecideChangeFallback(IElementCollection* elements, const LoginLayoutState& state);
  // Text and Password inputs from `from` up to `to` (excluded), as the layout scan counts them.
  int32_t CountTextsBetween(IElementCollection* elements, int32_t from, int32_t to) const;

  std::map<std::u16string, std::set<uint32_t>, std::less<>> exclusions_;
  std::set<uint32_t> companionTypes_;
  CComPtr<IParsePreferences> preferences_;
  CComPtr<IFormResults> results_;
  CComPtr<IRulesDataStore> store_;
  uint32_t horizontalMargin_ = 92;
  uint32_t verticalMargin_ = 140;
  bool groupMode_ = true;
  uint32_t flags_ = 0;
  uint8_t patternMatching_ = 0xFF;
  std::vector<RoleChange>* roleLog_ = nullptr;  // the roles written while groups are read
  // The inputs of the collection CategorizeByGroups groups, read once for all its scans (each group
  // scans the whole collection).
  CComPtr<IElementCollection> scannedElements_;
  std::vector<CComPtr<IInputElement>> scannedInputs_;
  CGroupCategorizationIndex scanIndex_;  // of scannedInputs_
  // Whether an input of scannedInputs_ could be a user name; a role's type can make one so.
  bool groupableSeen_ = true;
  // The row that holds each input of ownersForm_ (null where its field set holds it directly), by
  // identity, as the form's GetGroup finds it: read once while scannedInputs_ are, for the anchors
  // of every group, instead of a search through the field sets for each.
  CComPtr<IForm> ownersForm_;
  std::unordered_map<IUnknown*, CComPtr<IHorizontalInputGroup>> rowOwners_;
  bool ownersRead_ = false;
  // The row that holds `input` in `form`, as form->GetGroup gives it; null where none does.
  CComPtr<IHorizontalInputGroup> RowOf(IForm* form, IInputElement* input);
  bool ReadRowOwners(IForm* form);
};
