// Runs of inputs for the group matchers: boxes 60 wide on one row, in one collection.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "tests/model/PageModelFixtures.h"

// One input of a run: its kind, type, left edge and label position code, 60 wide on one row.
struct Box {
  uint32_t dataType = 0;
  LONG left = 0;
  uint32_t labelCode = 0;
  uint32_t inputType = kTextInput;
};

inline std::vector<CComPtr<CInputElementImpl>> Boxes(const std::vector<Box>& boxes) {
  std::vector<CComPtr<CInputElementImpl>> inputs;
  for (const Box& box : boxes) {
    const LONG right = box.left > INT32_MAX - 60 ? INT32_MAX : box.left + 60;
    CComPtr<CInputElementImpl> input = MakeInput(Rect(box.left, 100, right, 124), 0, box.inputType);
    input->SetFieldType(box.dataType);
    input->SetLabelPosition(box.labelCode);
    inputs.push_back(input);
  }
  return inputs;
}

// Boxes 10 pixels apart.
inline std::vector<CComPtr<CInputElementImpl>> Row(const std::vector<uint32_t>& types, uint32_t inputType = kTextInput) {
  std::vector<Box> boxes;
  for (size_t i = 0; i < types.size(); ++i) boxes.push_back({types[i], LONG(100 + 70 * i), 0, inputType});
  return Boxes(boxes);
}

inline CComPtr<IElementCollection> GroupOf(const std::vector<CComPtr<CInputElementImpl>>& inputs) {
  std::vector<CComPtr<IInputElement>> members(inputs.begin(), inputs.end());
  CComPtr<IElementCollection> group;
  EXPECT_EQ(CCollectionImpl::Create(members, group.Put()), S_OK);
  return group;
}

inline std::vector<uint32_t> TypesOf(const std::vector<CComPtr<CInputElementImpl>>& inputs) {
  std::vector<uint32_t> types;
  for (const auto& input : inputs) types.push_back(input->GetFieldType(nullptr));
  return types;
}

