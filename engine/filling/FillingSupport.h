// Small pieces the form-filling helper's parts share: the site rules engine of a form, the
// number getters of a model input, and text trimming of option texts.
#pragma once

#include <string_view>

#include "engine/model/Form.h"
#include "engine/model/InputElement.h"
#include "engine/model/RulesEngineImpl.h"
#include "platform/win32/ComString.h"
#include "platform/win32/StringT.h"

// The form's site rules engine through its preferences; null when there is none. `holder` keeps it.
CRulesEngineImpl* SiteRulesEngineOf(IForm* form, CComPtr<IRulesEngine>& holder);

inline uint32_t InputTypeOf(IInputElement* element) { return element->GetInputType(nullptr); }
inline uint32_t FieldTypeOf(IInputElement* element) { return element->GetFieldType(nullptr); }
inline uint32_t RoleOf(IInputElement* element) { return element->GetRole(nullptr); }

// The password check the model element was made with.
bool PasswordCheckOf(IInputElement* element);

// 70, 155 and 156: the gender type and its two values fill each other's fields.
inline bool IsGenderType(uint32_t dataType) { return dataType == 70 || dataType == 155 || dataType == 156; }

// The data types a field write accepts: 6, 7, 8 and 98 are never written.
inline bool AdmitsDataType(uint32_t dataType) {
  if (dataType == 155 || dataType == 156) return true;
  if (dataType == 0 || dataType > 156) return false;
  return dataType != 6 && dataType != 7 && dataType != 8 && dataType != 98;
}

// White space off both ends.
std::u16string_view TrimWideSpace(std::u16string_view text);

// White space off both ends, then trailing "." and ":".
std::u16string_view TrimOptionText(std::u16string_view text);

// Whether the lower-case `value` is one of the ";"-separated alternatives of `entry` (any case).
bool ListsAlternative(std::u16string_view entry, std::u16string_view value);

// Lower-cases the text where it lies: it may be a value of the vault.
void LowerInPlace(CStringW& text);
