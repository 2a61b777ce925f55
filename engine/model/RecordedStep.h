// The recorded step: how the rules file and the replay scripts name a page element and an action
// on it, one line of text:
//   two characters not read, then the description: name:=value properties joined by "," (each in
//   double quotes) or, when the description holds "!!" in double quotes anywhere, by that;
//   then the method marker: a double quote, ")." and the method name;
//   then, for most methods, the argument after the next double quote (or blank), to the end.
// For example  x("tagname:=INPUT","name:=user").Type "abc
//
// Shared by the replay engine, the rules engine's commands and the form-filling helper.
#pragma once

#include <map>
#include <string>

#include "platform/page/PageObjects.h"
#include "platform/win32/StringT.h"

// Property names lower-cased, ordered by code unit; the first value of a name stays.
using ElementPropertyMap = std::map<std::u16string, std::u16string>;

// Splits a step into its method, its argument and the properties of its description (the map is
// emptied first). S_OK when at least one property was found; E_INVALIDARG for a null step, a step
// without properties, or a method that takes a quoted argument but is followed by neither a double
// quote nor a blank. Method and argument are empty when the step has no method marker. The
// argument may be a value to type: pass a wiping string.
HRESULT ParseRecordedStep(const char16_t* step, CStringW& method, CStringW& argument, ElementPropertyMap& properties);

// The live element a description designates: by "id", else (in Chrome) through the page function
// "zuzFindElement", else by tag and attributes, taking the candidate at `index` (the first when
// there are fewer). The map is empty after a search through the page objects.
// E_INVALIDARG for a null document, an empty map, no "tagname" (and no "id"), an empty or unknown
// "id", or a tag the page has none of; E_FAIL when no element matches or the page's lists fail.
HRESULT FindElementByDescription(ElementPropertyMap& properties, ULONG index, IPageDocument* document,
                                 IPageElement** element);

void ClearElementPropertyMap(ElementPropertyMap& properties);

// The description of a live element: "id:=..." in double quotes when it has an id, else
// "tagname:=..." followed by its attributes but style, value and jquery ones.
HRESULT DescribeElement(IPageElement* element, BSTR* description);
