// Where the page model's objects live: in the arena of the scope open on their thread, else on the
// heap, and for as long as any of them is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/FormImpl.h"
#include "engine/model/HorizontalInputGroupImpl.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/ModelArena.h"
#include "engine/model/TextElementImpl.h"
#include "tests/model/PageModelFixtures.h"

namespace {

CComPtr<CInputElementImpl> NewInput(LONG row) {
  CComPtr<CInputElementImpl> input;
  EXPECT_EQ(CreateInputElement(1, 1, input), S_OK);
  input->SetRect(Rect(100, 40 * row, 300, 40 * row + 24));
  return input;
}

CComPtr<CTextElementImpl> NewText(const char16_t* text, LONG row) {
  CComPtr<CTextElementImpl> made;
  EXPECT_EQ(CTextElementImpl::Create(1, Rect(10, 40 * row, 90, 40 * row + 20), text, made), S_OK);
  return made;
}

// Forms of a whole document, with their default group, as the detection results make them.
class CFormBed {
 public:
  CFormBed() {
    PageDescription page;
    page.url = u"https://forms.example/";
    page.root = Node(u"BODY", {}, Rect(0, 0, 1280, 100000));
    document_ = MakeDocument(page);
  }
  CComPtr<CFormImpl> Form() {
    CComPtr<CFormImpl> form;
    EXPECT_EQ(CreateForm(3, document_.Get(), DefaultPreferences(), form), S_OK);
    return form;
  }

 private:
  CComPtr<CPageDocument> document_;
};

bool Aligned(const void* object) { return reinterpret_cast<std::uintptr_t>(object) % alignof(std::max_align_t) == 0; }

TEST(ModelArenaTest, WithoutAScopeEveryModelObjectIsMadeOnTheHeap) {
  EXPECT_EQ(CModelArena::Current(), std::pmr::new_delete_resource());
  CComPtr<CInputElementImpl> input = NewInput(1);
  CComPtr<CTextElementImpl> text = NewText(u"Name", 1);
  CComPtr<CHorizontalInputGroupImpl> row;
  ASSERT_EQ(CHorizontalInputGroupImpl::Create(row), S_OK);
  EXPECT_EQ(CModelArena::Placed::ArenaOf(input.Get()), nullptr);
  EXPECT_EQ(CModelArena::Placed::ArenaOf(text.Get()), nullptr);
  EXPECT_EQ(CModelArena::Placed::ArenaOf(row.Get()), nullptr);
  EXPECT_TRUE(Aligned(input.Get()));
}

TEST(ModelArenaTest, ObjectsMadeInAScopeShareItsArenaAndKeepItPastTheScope) {
  CComPtr<CInputElementImpl> input;
  CComPtr<CTextElementImpl> text;
  CComPtr<IElementCollection> list;
  CModelArena* arena = nullptr;
  {
    CModelArena::Scope scope;
    arena = scope.Arena();
    EXPECT_EQ(CModelArena::Current(), arena);
    input = NewInput(1);
    text = NewText(u"Name", 1);
    std::vector<CComPtr<IInputElement>> members{CComPtr<IInputElement>(input.Get())};
    ASSERT_EQ(CCollectionImpl::Create(members, list.Put()), S_OK);
    EXPECT_EQ(CModelArena::Placed::ArenaOf(input.Get()), arena);
    EXPECT_EQ(CModelArena::Placed::ArenaOf(text.Get()), arena);
    EXPECT_EQ(CModelArena::Placed::ArenaOf(static_cast<CCollectionImpl*>(list.Get())), arena);
    EXPECT_TRUE(Aligned(input.Get()) && Aligned(text.Get()) && Aligned(list.Get()));
    EXPECT_EQ(arena->Users(), 4u);  // the scope and three objects
  }
  EXPECT_EQ(CModelArena::Current(), std::pmr::new_delete_resource());
  // The scope is gone, its objects are whole: under the address checker a freed arena shows here.
  ASSERT_EQ(arena->Users(), 3u);
  EXPECT_EQ(text->Text(), u"Name");
  RECT rect{};
  input->GetRect(&rect);
  EXPECT_EQ(rect, Rect(100, 40, 300, 64));
  uint32_t count = 0;
  EXPECT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 1u);
  list.Reset();
  text.Reset();
  EXPECT_EQ(arena->Users(), 1u);  // the collection's count on the input went with it
  input.Reset();
}

// A text element keeps its texts in its arena: set while the scope is open or after it ended,
// they are read back whole once the scope is gone and go with the arena's last user.
TEST(ModelArenaTest, ATextElementKeepsItsTextsInItsArenaPastTheScope) {
  const std::u16string shown = u"A label long enough to be no short string";
  const std::u16string target = u"an-input-named-at-length";
  CComPtr<CTextElementImpl> text;
  CModelArena* arena = nullptr;
  {
    CModelArena::Scope scope;
    arena = scope.Arena();
    ASSERT_EQ(CTextElementImpl::Create(1, Rect(0, 0, 10, 10), std::u16string_view(shown), text), S_OK);
    ASSERT_EQ(text->SetForText(std::u16string_view(target)), S_OK);
  }
  EXPECT_EQ(CModelArena::Placed::ArenaOf(text.Get()), arena);
  ASSERT_EQ(text->SetAltText(u"unitedstates-and-canada"), S_OK);  // no scope open now
  BSTR value = nullptr;
  ASSERT_EQ(text->GetText(&value), S_OK);
  EXPECT_EQ(Taken(value), shown);
  ASSERT_EQ(text->GetForText(&value), S_OK);
  EXPECT_EQ(Taken(value), target);
  ASSERT_EQ(text->GetAltText(&value), S_OK);
  EXPECT_EQ(Taken(value), u"unitedstates-and-canada");
  EXPECT_EQ(arena->Users(), 1u);  // the scope's count went with it: the arena goes with the text
  text.Reset();
}

TEST(ModelArenaTest, AnInnerScopeHasAnArenaOfItsOwnAndGivesTheOuterOneBack) {
  CModelArena::Scope outer;
  CComPtr<CInputElementImpl> before = NewInput(1);
  CComPtr<CInputElementImpl> inside;
  {
    CModelArena::Scope inner;
    inside = NewInput(2);
    EXPECT_EQ(CModelArena::Placed::ArenaOf(inside.Get()), inner.Arena());
    EXPECT_NE(inner.Arena(), outer.Arena());
  }
  CComPtr<CInputElementImpl> after = NewInput(3);
  EXPECT_EQ(CModelArena::Placed::ArenaOf(before.Get()), outer.Arena());
  EXPECT_EQ(CModelArena::Placed::ArenaOf(after.Get()), outer.Arena());
  EXPECT_EQ(CModelArena::Current(), outer.Arena());
}

// A form's text index and a field set's row index take their nodes from the arena, and a
// collection its list: a long page's model grows the arena, not the heap's count of blocks.
TEST(ModelArenaTest, TheIndexesOfFormsAndFieldSetsAndTheListsOfCollectionsGrowTheArena) {
  CFormBed bed;
  CModelArena::Scope scope;
  CComPtr<CFormImpl> form = bed.Form();
  const size_t empty = scope.Arena()->Reserved();
  std::vector<CComPtr<CTextElementImpl>> texts;
  std::vector<std::u16string> names;
  for (int i = 0; i < 2000; ++i) names.push_back(u"Field " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                 std::u16string(static_cast<size_t>(i / 26 + 1), u'x'));
  for (int i = 0; i < 2000; ++i) {
    texts.push_back(NewText(names[i].c_str(), i));
    ASSERT_EQ(form->AddTextElement(names[i].c_str(), texts.back().Get()), S_OK);
    ASSERT_EQ(form->AddElement(NewInput(i).Get()), S_OK);
  }
  CComPtr<IElementCollection> inputs, textList;
  ASSERT_EQ(form->GetElements(inputs.Put()), S_OK);
  ASSERT_EQ(form->GetTextElements(textList.Put()), S_OK);
  uint32_t count = 0;
  inputs->Count(&count);
  EXPECT_EQ(count, 2000u);
  textList->Count(&count);
  EXPECT_EQ(count, 2000u);
  // 4,000 objects alone take far less than what the indexes and lists add on top of them.
  const size_t objects = 2000 * (sizeof(CInputElementImpl) + sizeof(CTextElementImpl));
  EXPECT_GT(scope.Arena()->Reserved() - empty, objects + 2000 * 2 * sizeof(void*));
}

// A form's group list stays with the form: made in a scope, it grows in that arena once the scope
// has ended; made on the heap, it grows on the heap while another scope is open, and reads whole
// after that scope's arena is gone (the address checker shows a list taken from it). Either way
// the field sets stay in order with the default group last and place inputs by their rectangles.
TEST(ModelArenaTest, AFormsGroupListGrowsWhereTheFormWasMadeWhicheverScopeIsOpen) {
  constexpr LONG kSets = 40;
  for (const bool madeInScope : {true, false}) {
    SCOPED_TRACE(madeInScope ? "made in a scope" : "made on the heap");
    CFormBed bed;
    std::vector<CComPtr<CFieldSetGroupImpl>> sets;  // the heap's, whatever scope is open later
    for (LONG i = 0; i < kSets; ++i)
      sets.push_back(CreateFrameworkObject<CFieldSetGroupImpl>(Rect(0, 100 * i, 400, 100 * i + 80), nullptr, 0));
    CComPtr<CFormImpl> form;
    if (madeInScope) {
      CModelArena::Scope scope;
      form = bed.Form();
    } else {
      form = bed.Form();
    }
    {
      std::optional<CModelArena::Scope> other;
      if (!madeInScope) other.emplace();
      for (const CComPtr<CFieldSetGroupImpl>& set : sets) ASSERT_EQ(form->AddGroup(set.Get()), S_OK);
    }
    const std::vector<CComPtr<CFieldSetGroupImpl>> groups = form->Groups();
    ASSERT_EQ(groups.size(), static_cast<size_t>(kSets) + 1);
    for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(groups[i].Get(), sets[i].Get()) << i;
    EXPECT_EQ(groups.back().Get(), form->DefaultFieldSet());
    CComPtr<CInputElementImpl> inside = NewInput(0), outside = NewInput(200);
    inside->SetRect(Rect(10, 3010, 200, 3040));  // in the field set of row 30
    ASSERT_EQ(form->AddElement(inside.Get()), S_OK);
    ASSERT_EQ(form->AddElement(outside.Get()), S_OK);
    EXPECT_EQ(sets[30]->MemberCount(), 1u);
    EXPECT_EQ(form->DefaultFieldSet()->MemberCount(), 1u);
    CComPtr<IElementCollection> listed;
    ASSERT_EQ(form->GetGroups(listed.Put()), S_OK);
    uint32_t count = 0;
    EXPECT_EQ(listed->Count(&count), S_OK);
    EXPECT_EQ(count, static_cast<uint32_t>(kSets) + 1);
  }
}

// An index store hands out places that never overlap, on any alignment asked, also for no bytes;
// made in a scope it takes them from that arena, else from the heap, and after a release it serves
// again from fresh memory.
TEST(ModelArenaTest, AnIndexStoreHandsOutPlacesOfItsArenaOrOfTheHeap) {
  for (const bool inArena : {true, false}) {
    SCOPED_TRACE(inArena ? "in an arena" : "on the heap");
    std::optional<CModelArena::Scope> scope;
    if (inArena) scope.emplace();
    const size_t before = inArena ? scope->Arena()->Reserved() : 0;
    CModelArena::Store store;
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::pair<unsigned char*, size_t>> taken;
      for (int i = 0; i < 3000; ++i) {
        const size_t bytes = i % 500 == 7 ? 20000 : static_cast<size_t>(i * 37) % 300;
        const size_t alignment = i % 5 == 0 ? 64 : (i % 2 ? 2 : 8);
        auto* place = static_cast<unsigned char*>(store.allocate(bytes, alignment));
        ASSERT_NE(place, nullptr) << i;
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(place) % alignment, 0u) << i;
        std::memset(place, 'A' + i % 26, bytes);
        taken.emplace_back(place, bytes);
      }
      for (size_t i = 0; i < taken.size(); ++i)
        ASSERT_TRUE(std::all_of(taken[i].first, taken[i].first + taken[i].second,
                                [i](unsigned char c) { return c == 'A' + i % 26; }))
            << "pass " << pass << " place " << i;
      if (inArena) {
        EXPECT_GT(scope->Arena()->Reserved() - before, size_t{300000});
      }
      store.release();
    }
  }
}

// The blocks of an arena that is gone serve the arenas after it, and what is kept stays bounded
// however large an arena grew: two blocks of each size.
TEST(ModelArenaTest, BlocksOfAnArenaGoneServeTheNextOnesWithinTheirBound) {
  auto fill = [](CModelArena* arena, size_t bytes) {
    for (size_t taken = 0; taken < bytes; taken += 4000) std::memset(arena->allocate(4000, 16), 0x5A, 4000);
  };
  for (int round = 0; round < 3; ++round) {
    CModelArena::Scope large;
    fill(large.Arena(), 3 * CModelArena::kMostKeptBytes);
  }
  EXPECT_LE(CModelArena::KeptBytes(), CModelArena::kMostKeptBytes);
  const size_t kept = CModelArena::KeptBytes();
  ASSERT_GT(kept, 0u);
  {
    // A page of a few hundred kilobytes finds a kept block of every size it takes.
    CModelArena::Scope next;
    fill(next.Arena(), 200 * 1024);
    EXPECT_EQ(CModelArena::KeptBytes(), kept - next.Arena()->Reserved());
    CComPtr<CInputElementImpl> input = NewInput(1);
    EXPECT_EQ(CModelArena::Placed::ArenaOf(input.Get()), next.Arena());
    EXPECT_TRUE(Aligned(input.Get()));
  }
  EXPECT_EQ(CModelArena::KeptBytes(), kept);
}

// Inputs of one detection end their life on many threads at once (the fill engines, the form
// watch, the page flow), and objects that outlived the scope may still grow their indexes there:
// the arena's count and its blocks stay whole.
TEST(ModelArenaStress, ObjectsOfOneArenaReleasedAndGrownOnManyThreads) {
  constexpr int kRounds = 20, kThreads = 4, kPerThread = 200;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::vector<CComPtr<CInputElementImpl>>> inputs(kThreads);
    std::vector<CComPtr<CFormImpl>> forms;
    CFormBed bed;
    CModelArena* arena = nullptr;
    {
      CModelArena::Scope scope;
      arena = scope.Arena();
      for (int t = 0; t < kThreads; ++t) {
        forms.push_back(bed.Form());
        for (int i = 0; i < kPerThread; ++i) inputs[t].push_back(NewInput(i));
      }
    }
    arena->AddRef();  // kept to read its count once every thread is through
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::u16string text = u"Label " + std::u16string(static_cast<size_t>(i % 50 + 1), u'a' + t);
          CComPtr<CTextElementImpl> label = NewText(text.c_str(), i);
          if (FAILED(forms[t]->AddTextElement(text.c_str(), label.Get()))) ++failures;
          if (FAILED(forms[t]->AddElement(inputs[t][i].Get()))) ++failures;
          inputs[t][i].Reset();
        }
        forms[t].Reset();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(arena->Users(), 1u);
    arena->Release();
  }
}

// Arenas opened and gone on many threads at once, their last objects released on other threads,
// share the kept blocks: no block is handed to two arenas, and none is lost.
TEST(ModelArenaStress, ArenasOfManyThreadsShareTheKeptBlocks) {
  constexpr int kRounds = 50, kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::pair<unsigned char*, size_t>> taken;
        CComPtr<CInputElementImpl> kept;
        {
          CModelArena::Scope scope;
          for (int i = 0; i < 40 + 30 * (round % 5); ++i) {
            auto* place = static_cast<unsigned char*>(scope.Arena()->allocate(1000, 16));
            std::memset(place, 'A' + t, 1000);
            taken.emplace_back(place, 1000);
          }
          kept = NewInput(round);
        }
        for (const auto& [place, bytes] : taken)
          if (!std::all_of(place, place + bytes, [t](unsigned char c) { return c == 'A' + t; })) ++failures;
        // The input holds the arena; it goes on another thread.
        std::thread([moved = std::move(kept)]() mutable { moved.Reset(); }).join();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(CModelArena::KeptBytes(), CModelArena::kMostKeptBytes);
}

// Places taken from one arena on many threads at once, across the blocks it adds meanwhile, never
// overlap and keep their alignment: each thread fills its own with its mark and finds them whole.
TEST(ModelArenaStress, PlacesTakenOnManyThreadsNeverOverlap) {
  constexpr int kRounds = 10, kThreads = 4, kPerThread = 2000;
  for (int round = 0; round < kRounds; ++round) {
    CModelArena::Scope scope;
    CModelArena* arena = scope.Arena();
    std::vector<std::vector<std::pair<unsigned char*, size_t>>> taken(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
          const size_t bytes = 1 + static_cast<size_t>(i * 37 + t * 11) % 300;
          const size_t alignment = i % 3 == 0 ? 64 : 16;
          auto* place = static_cast<unsigned char*>(arena->allocate(bytes, alignment));
          ASSERT_EQ(reinterpret_cast<std::uintptr_t>(place) % alignment, 0u);
          std::memset(place, 'A' + t, bytes);
          taken[t].emplace_back(place, bytes);
        }
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
      for (const auto& [place, bytes] : taken[t])
        ASSERT_TRUE(std::all_of(place, place + bytes, [t](unsigned char c) { return c == 'A' + t; }))
            << "round " << round << " thread " << t;
    EXPECT_GT(arena->Reserved(), size_t{kThreads} * kPerThread * 150);
  }
}

}  // namespace
