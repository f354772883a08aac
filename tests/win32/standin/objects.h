// The stand-in's COM objects: reference counting with a live count, and the small
// objects the program reads (requests, responses, event arguments).
#pragma once

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/com_ptr.h"
#include "runtime.h"
#include "webview2_unimplemented.h"

namespace standin {

using tovik::win32::ComPtr;

/// One COM object implementing `Base` (an Unimplemented_ class) and answering for
/// the interfaces `Base` extends. Counted in g_live while it exists.
template <typename Base>
class Object : public Base {
 public:
  // Counts the object as alive from here to its destructor. The IIDs are kept as pointers, so they
  // must point at constants that outlive the object.
  explicit Object(std::initializer_list<const IID*> iids) : iids_(iids) { ++g_live; }
  // For a list put together at run time, as the web view's is, which depends on the failure modes
  // set for the test.
  explicit Object(std::vector<const IID*> iids) : iids_(std::move(iids)) { ++g_live; }
  // Virtual because Release deletes through this class. The live count falls only here, so a
  // reference that nobody gave back stays visible in the number the "live" command journals.
  virtual ~Object() { --g_live; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // What the object answers for is decided by the list and not by its base class. A class can
    // therefore deny an interface that it inherits, as the web view does in the "no-suspend" mode.
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    // The out pointer was cleared before this, so a caller that ignores the result finds null.
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Base*>(this);
    // The caller owns the returned pointer and has to release it. One pointer serves for all
    // listed interfaces because they extend each other in a single line.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Copied to a local first: after the delete the member no longer exists and could not be
    // returned.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  ULONG references_ = 1;  // one thread only, as WebView2's objects
};

/// A new object with its first reference held by the returned owner.
template <typename T, typename I = T, typename... Args>
ComPtr<I> make(Args&&... args) {
  return ComPtr<I>::adopt(new T(std::forward<Args>(args)...));
}

// The request as the program sees it inside the event. Each getter makes a new copy of its string,
// because the caller frees what it receives.
class Request final : public Object<Unimplemented_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri, std::wstring method = L"GET")
      : Object({&IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_task_copy(method_);
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::wstring method_;
};

/// What CreateWebResourceResponse was given; the body is read at once.
class Response final : public Object<Unimplemented_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object({&IID_ICoreWebView2WebResourceResponse}),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {
    // A response without a stream is valid and has an empty body.
    if (!content) return;
    char buffer[4096];
    ULONG got = 0;
    // Reads in pieces of up to 4096 bytes. A stream may report success at its end too, so the zero
    // byte count is what stops the loop. The stream is not kept afterwards.
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
      body.append(buffer, got);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* code) override {
    *code = status;
    return S_OK;
  }
  // Public so that the web view can read the answer directly, without going through COM getters.
  int status;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

// Carries one request to the handlers and their answer back. The web view builds it, raises the
// event and then looks at response().
class ResourceRequestedArgs final
    : public Object<Unimplemented_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        std::wstring method = L"GET")
      : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(make<Request, ICoreWebView2WebResourceRequest>(std::move(uri), std::move(method))),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    // A getter that hands out an interface adds a reference for the caller, who releases it when
    // done.
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    // Null until a handler has answered, and then the caller gets null with S_OK.
    if (response_) response_->AddRef();
    *response = response_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Holds its own reference, so the handler may release the response right after this call. A
    // second call replaces the first answer.
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = context_;
    return S_OK;
  }
  /// The stand-in's own response object, or nothing.
  Response* response() const { return static_cast<Response*>(response_.get()); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// Goes to the handlers before a navigation loads anything. They may veto it through put_Cancel,
// and the web view reads the result once all of them have run.
class NavigationStartingArgs final
    : public Object<Unimplemented_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id, bool by_user)
      : Object({&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        id_(id),
        by_user_(by_user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = by_user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  // Starts as FALSE, so a navigation goes ahead unless a handler objects. The last handler to set
  // it decides.
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
  UINT64 id_;
  bool by_user_;
};

// The end of a navigation. Its id is the one given out at the start, which lets the program tell
// the completions of overlapping navigations apart.
class NavigationCompletedArgs final
    : public Object<Unimplemented_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Object({&IID_ICoreWebView2NavigationCompletedEventArgs}),
        success_(success),
        status_(status),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

// Records what the handlers did with a request for a new window. Both results start as false,
// meaning that nobody dealt with it.
class NewWindowArgs final : public Object<Unimplemented_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Only whether a window was supplied matters here, so the pointer is neither kept nor
    // referenced.
    new_window = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  BOOL handled = FALSE;
  bool new_window = false;

 private:
  std::wstring uri_;
};

class MessageArgs final : public Object<Unimplemented_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  /// `text`: the posted string; `json`, when given, the message as JSON (a posted
  /// object has no string form: `text` is then absent).
  MessageArgs(std::wstring source, std::optional<std::wstring> text,
              std::optional<std::wstring> json = std::nullopt)
      : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        text_(std::move(text)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_task_copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // The pointer is checked and then cleared before the failure below, so a caller that frees it
    // after an error frees null and not a leftover value.
    if (!text) return E_POINTER;
    *text = nullptr;
    if (!text_) return E_INVALIDARG;  // what WebView2 answers for a posted object
    *text = co_task_copy(*text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    // Without a JSON form the caller still gets an allocated empty string and never a null
    // pointer.
    if (!json) return E_POINTER;
    *json = co_task_copy(json_ ? *json_ : L"");
    return S_OK;
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> text_;
  std::optional<std::wstring> json_;
};

// Tells the handlers which process ended; the kind is passed through as the test or the relay gave
// it.
class ProcessFailedArgs final : public Object<Unimplemented_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace standin
