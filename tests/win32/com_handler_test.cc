// The hand-written COM objects the WebView2 host passes to the runtime: what the
// runtime does with them (query, reference, invoke, release) done here by hand.
// clang-format off: WebView2.h needs the COM declarations of <windows.h> first.
#include <WebView2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/win32/com_ptr.h"

namespace tovik::win32 {
namespace {

using EnvironmentCreated = ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      HRESULT, ICoreWebView2Environment*>;

TEST(ComHandler, AnswersForItsInterfaceAndIUnknownOnly) {
  auto handler =
      EnvironmentCreated::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  void* same = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    &same),
            S_OK);
  // The same address shows that the answer is the object itself, not a wrapper.
  EXPECT_EQ(same, handler.get());
  // A successful query adds a reference, which the caller has to give back or the handler would
  // leak.
  static_cast<IUnknown*>(same)->Release();
  void* unknown = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &unknown), S_OK);
  static_cast<IUnknown*>(unknown)->Release();
  // Starts as a non-null value, so the check below proves that a failed query writes null.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2Controller, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComHandler, InvokeCallsTheFunctionAndAnExceptionBecomesEFail) {
  HRESULT seen = S_OK;
  auto handler = EnvironmentCreated::make(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        seen = result;
        // An exception must not cross a COM call into the runtime, so Invoke has to turn it into a
        // result code.
        if (environment == nullptr && result == E_ABORT) throw std::runtime_error("boom");
        return S_FALSE;
      });
  // S_FALSE rather than S_OK, to show that the function's own result is passed through unchanged.
  EXPECT_EQ(handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr), S_FALSE);
  EXPECT_EQ(seen, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(handler->Invoke(E_ABORT, nullptr), E_FAIL);
}

TEST(ComHandler, TheLastReleaseDestroysItAndWhatTheFunctionHeld) {
  auto held = std::make_shared<int>(1);
  // Once held is moved into the function, that copy is the sole owner, so the weak pointer expires
  // exactly when the function is destroyed.
  std::weak_ptr<int> watch = held;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* raw = nullptr;
  {
    auto handler = EnvironmentCreated::make(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [held = std::move(held)](HRESULT, ICoreWebView2Environment*) { return S_OK; });
    raw = handler.get();
    EXPECT_EQ(raw->AddRef(), 2u);  // as the runtime keeps it while it works
  }
  EXPECT_FALSE(watch.expired()) << "the runtime's reference keeps it";
  // Leaving the block dropped the handler's own reference, 2 to 1, so this release is the last.
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST(ComPtr, AdoptsSharesAndReleasesOnce) {
  auto made =
      EnvironmentCreated::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  auto* raw = made.get();
  // share() adds a reference of its own: made holds one, shared the second.
  auto shared = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(raw);
  auto moved = std::move(made);
  EXPECT_FALSE(made);
  // Moving adds no reference, so the count goes from 2 to 3. It is read through raw because made
  // is empty by now.
  EXPECT_EQ(raw->AddRef(), 3u);
  EXPECT_EQ(raw->Release(), 2u);
  auto unknown = moved.query<IUnknown>(IID_IUnknown);
  ASSERT_TRUE(unknown);
  // An interface the object doesn't have gives an empty pointer.
  EXPECT_FALSE(moved.query<ICoreWebView2>(IID_ICoreWebView2));
  unknown.reset();
  shared.reset();
  // Only moved still holds a reference, so the count goes from 1 to 2 and back. Any other number
  // means a leak or a double release.
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
}

}  // namespace
}  // namespace tovik::win32
