/*
 * Tests the registry that maps class ids to creator functions and the factory object that serves
 * it. A test registers a lambda for one class id, asks the factory for an object by class and
 * interface, and checks the result or the error. Registrations and the availability switch outlive
 * a single test, so TearDown resets both.
 */
#include <gtest/gtest.h>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

constexpr CLSID kStringClass = MakeGuid("E3B31026-E8AB-4D85-8648-833D59A2520A");

class ObjectFactoryTest : public testing::Test {
 protected:
  // Runs even for tests that registered nothing or had already unregistered the class.
  void TearDown() override {
    UnregisterFrameworkClass(kStringClass);
    SetObjectFactoryAvailable(true);
  }
};

// The local pointer gives up its reference on return, so the object lives on through the one
// QueryInterface hands out. If the interface is not supported, the string is released here.
HRESULT MakeString(const char16_t* text, REFIID iid, void** out) {
  CComPtr<IFrameworkString> s = CreateFrameworkString(text);
  if (!s) return FW_E_OUTOFMEMORY;
  return s->QueryInterface(iid, out);
}

TEST_F(ObjectFactoryTest, CreatesARegisteredClassByClassAndInterfaceId) {
  RegisterFrameworkClass(kStringClass, [](REFIID iid, void** out) { return MakeString(u"one", iid, out); });
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  ASSERT_TRUE(factory);
  CComPtr<IFrameworkString> made;
  ASSERT_EQ(factory->CreateObject(kStringClass, IFrameworkString::iid, made.Out()), FW_S_OK);
  EXPECT_EQ(std::u16string(made->GetText()), u"one");

  // Registering again replaces the creator.
  RegisterFrameworkClass(kStringClass, [](REFIID iid, void** out) { return MakeString(u"two", iid, out); });
  // The factory was obtained before the second registration and still uses the new creator, so
  // creators are looked up at each call.
  ASSERT_EQ(factory->CreateObject(kStringClass, IFrameworkString::iid, made.Out()), FW_S_OK);
  EXPECT_EQ(std::u16string(made->GetText()), u"two");

  // The class answers only its interfaces.
  void* out = reinterpret_cast<void*>(0x1);
  // Starting from a non-null value proves that a failed call clears the output pointer.
  EXPECT_EQ(factory->CreateObject(kStringClass, IObjectFactory::iid, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectFactoryTest, UnknownClassesNullOutsAndAMissingLibraryFail) {
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateObject(kStringClass, IFrameworkString::iid, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The class is not registered at this point either, but the null output is reported first.
  EXPECT_EQ(factory->CreateObject(kStringClass, IFrameworkString::iid, nullptr), FW_E_INVALIDARG);
  RegisterFrameworkClass(kStringClass, [](REFIID iid, void** o) { return MakeString(u"x", iid, o); });
  UnregisterFrameworkClass(kStringClass);
  // After removal the class answers exactly like one that was never registered.
  EXPECT_EQ(factory->CreateObject(kStringClass, IFrameworkString::iid, &out), FW_E_NOINTERFACE);
  // Simulates a system without the library: callers get an empty factory pointer and must check it
  // before use.
  SetObjectFactoryAvailable(false);
  EXPECT_FALSE(GetObjectFactory());
}

}  // namespace
