// The environment, controller, web view and settings of the stand-in runtime, and the
// loader's one export the program calls. Completions and events are raised from the
// runtime's message loop, never inside the call that caused them.
#include <windows.h>

#include <map>
#include <memory>
#include <regex>
#include <set>

#include "engine.h"
#include "objects.h"
#include "runtime.h"

namespace standin {
namespace {

// "http://host:port" of a URI; empty when it has none.
std::wstring origin_of(const std::wstring& uri) {
  const std::size_t scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return {};
  const std::size_t end = uri.find_first_of(L"/?#", scheme + 3);
  return uri.substr(0, end);
}

// A filter pattern of WebView2: '*' stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // The recursion ends here: a pattern that is used up matches only when the text is used up too.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  // Every character but the star is compared literally and with its case, '?' included.
  return !text.empty() && pattern.front() == text.front() &&
         matches(pattern.substr(1), text.substr(1));
}

// The same-origin files an HTML document names in src= and href=, in order.
std::vector<std::wstring> subresources(const std::string& html, const std::wstring& document) {
  std::vector<std::wstring> found;
  const std::wstring origin = origin_of(document);
  // Static because building a regex is slow. It takes single or double quotes and any case of the
  // attribute name; a value without quotes is not found.
  static const std::regex attribute(R"((?:src|href)\s*=\s*["']([^"']+)["'])", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute);
       it != std::sregex_iterator(); ++it) {
    std::wstring target = widen((*it)[1].str());
    if (target.starts_with(L"./")) target = target.substr(1);
    if (target.find(L"://") == std::wstring::npos && !target.starts_with(L"//")) {
      if (!target.starts_with(L"/")) {
        target = document.substr(0, document.find_last_of(L'/') + 1) + target;
      } else {
        target = origin + target;
      }
    }
    // Drops other origins and links back to the document, which would request it again. A target
    // starting with "//" has no scheme, so its origin is empty and it is dropped as well. A file
    // named twice is listed twice.
    if (origin_of(target) == origin && target != document) found.push_back(target);
  }
  return found;
}

// Looks up one header in a block of "Name: value" lines. The first match wins, and an absent
// header reads as an empty string.
std::wstring header_value(const std::wstring& headers, const std::wstring& name) {
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find(L"\r\n", at);
    // The last line may come without a line break.
    if (end == std::wstring::npos) end = headers.size();
    const std::wstring line = headers.substr(at, end - at);
    // Header names ignore case. The colon must follow the name directly, so that a search for
    // "Content" does not stop at "Content-Type:".
    if (line.size() > name.size() && _wcsnicmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == L':') {
      std::wstring value = line.substr(name.size() + 1);
      // Strips the spaces after the colon. A value made only of spaces becomes empty, since substr
      // may start at the very end but not at npos.
      return value.substr(value.find_first_not_of(L' ') == std::wstring::npos
                              ? value.size()
                              : value.find_first_not_of(L' '));
    }
    at = end + 2;
  }
  return {};
}

// Derives the kind from the ending of the URI alone. With a query behind it, as in "app.js?v=1", a
// script counts as OTHER and only filters for OTHER or for all contexts take it.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::wstring& uri, bool document) {
  if (document) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (uri.ends_with(L".js")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (uri.ends_with(L".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (uri.ends_with(L".png") || uri.ends_with(L".svg") || uri.ends_with(L".ico"))
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// Handlers registered for one event, each held (AddRef) until removed or closed.
template <typename Handler>
class Registry {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    // Tokens start at 1 and are not reused, so a token that was already removed can never hit a
    // later handler.
    token->value = ++next_;
    handlers_.emplace(token->value, ComPtr<Handler>::share(handler));
    return S_OK;
  }
  // Removing an unknown token is not an error. The erased entry gives up its reference to the
  // handler.
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  void clear() { handlers_.clear(); }
  std::size_t size() const { return handlers_.size(); }
  template <typename Args>
  void raise(ICoreWebView2* sender, Args* args) {
    // A handler may remove itself (or others) while it runs.
    std::vector<Handler*> now;
    for (auto& [token, handler] : handlers_) now.push_back(handler.get());
    for (Handler* handler : now) {
      // The reference is held around the call so that a handler which removes itself is not
      // destroyed while its own code still runs.
      handler->AddRef();
      handler->Invoke(sender, args);
      handler->Release();
    }
  }

 private:
  // Ordered by token, so handlers are raised in the order they were added.
  std::map<INT64, ComPtr<Handler>> handlers_;
  INT64 next_ = 0;
};

class Settings final : public Object<Unimplemented_ICoreWebView2Settings6> {
 public:
  Settings()
      : Object({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6}) {}
// Defines one setter per setting name; put_IsScriptEnabled(TRUE), for example, journals
// "put_IsScriptEnabled 1".
#define STANDIN_SETTING(name)                                     \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {     \
    journal(std::string("put_" #name " ") + (value ? "1" : "0")); \
    return S_OK;                                                  \
  }
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
  STANDIN_SETTING(IsPasswordAutosaveEnabled)
  STANDIN_SETTING(IsGeneralAutofillEnabled)
  STANDIN_SETTING(IsPinchZoomEnabled)
  STANDIN_SETTING(IsSwipeNavigationEnabled)
#undef STANDIN_SETTING
};

class WebView;

// The factory the program gets first: it makes the controller, and with it the web view, and the
// responses that handlers answer requests with.
class Environment final : public Object<Unimplemented_ICoreWebView2Environment> {
 public:
  Environment() : Object({&IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = nullptr;
    // The mode names the status, so "response-404" makes only the 404 responses fail and leaves
    // all others working.
    if (failing("response-" + std::to_string(status))) {
      journal("CreateWebResourceResponse " + std::to_string(status) + " failed");
      return E_OUTOFMEMORY;
    }
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
};

// What the web view answers for: a runtime of today has ICoreWebView2_19 (and with it
// TrySuspend, from _3); "no-suspend" plays a runtime older than both.
std::vector<const IID*> view_interfaces() {
  std::vector<const IID*> iids{&IID_ICoreWebView2};
  if (failing("no-suspend")) return iids;
  // QueryInterface compares exact ids and does not infer an older interface from a newer one, so
  // each version in between has to be named.
  for (const IID* iid :
       {&IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4, &IID_ICoreWebView2_5,
        &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
        &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13,
        &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16, &IID_ICoreWebView2_17,
        &IID_ICoreWebView2_18}) {
    iids.push_back(iid);
  }
  iids.push_back(&IID_ICoreWebView2_19);
  return iids;
}

// Plays the web view in two ways. Without the engine it runs navigations itself from posted work;
// with the engine it sends each call to the relay and turns the relay's reports into the same
// events. Both ways share the handler registries, the navigation counter and the closed and
// suspended flags.
class WebView final : public Object<Unimplemented_ICoreWebView2_19> {
 public:
  // The view keeps the environment alive through its own reference. The child window belongs to
  // the controller, which destroys it.
  WebView(ICoreWebView2Environment* environment, HWND child)
      : Object(view_interfaces()),
        environment_(ComPtr<ICoreWebView2Environment>::share(environment)),
        child_(child),
        settings_(make<Settings, ICoreWebView2Settings>()) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_task_copy(document_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // After close() the view may still be held by the program, so calls on it must fail cleanly
    // instead of starting new work.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    journal("Navigate " + narrow(uri));
    if (engine_mode()) {
      engine_send({{"op", "navigate"}, {"uri", narrow(uri)}});
    } else {
      // False marks the navigation as started by the program, which handlers read through
      // get_IsUserInitiated.
      navigate(uri, false);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    journal("Reload");
    if (engine_mode()) {
      engine_send({{"op", "reload"}});
    } else {
      // Loads the last document that succeeded, as document_ does not change on a failed
      // navigation.
      navigate(document_, false);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // Only the length is journalled. Without the engine the script goes no further and is never
    // run.
    journal("AddScriptToExecuteOnDocumentCreated " + std::to_string(wcslen(script)) + " chars");
    // The relay takes its calls in order: the script is in place before any later
    // navigation starts.
    if (engine_mode()) engine_send({{"op", "add_script"}, {"script", narrow(script)}});
    auto held =
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    // post() takes a std::function, which needs a callable that can be copied. The shared pointer
    // gives the lambda that, whatever ComPtr itself allows. It also keeps the handler alive until
    // the work runs.
    post([held = std::make_shared<decltype(held)>(std::move(held))] {
      if (*held) (*held)->Invoke(S_OK, L"script-1");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    journal("PostWebMessageAsJson " + narrow(json));
    // Without the engine there is no page to receive the message, and the journal entry is all
    // that remains of it.
    if (engine_mode()) engine_send({{"op", "post"}, {"json", narrow(json)}});
    return S_OK;
  }

  // ICoreWebView2_3: only an invisible web view may be suspended; a suspended one
  // wakes when it is shown again or resumed.
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
    // Journalled before the checks, so refused attempts show up in the journal as well.
    journal(std::string("TrySuspend visible=") + (controller_visible ? "1" : "0"));
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (controller_visible) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    auto held = std::make_shared<ComPtr<ICoreWebView2TrySuspendCompletedHandler>>(
        ComPtr<ICoreWebView2TrySuspendCompletedHandler>::share(handler));
    if (engine_mode()) {
      // The relay answers later with a "suspended" event. The handlers wait here in the order of
      // their calls, and each answer goes to the oldest.
      suspending_.push_back(held);
      engine_send({{"op", "suspend"}});
      return S_OK;
    }
    // The posted work uses this object, and the program may release the view before it runs.
    AddRef();
    // Visibility is looked at again when the work runs: the host may have shown the view since the
    // call, and then the handler is told FALSE.
    post([this, held] {
      // "suspend-refused" plays a runtime that turns every suspension down (a page
      // with audio, or a browser that keeps it busy).
      suspended_ = !controller_visible && !failing("suspend-refused");
      journal(suspended_ ? "suspended" : "suspension refused");
      if (*held) (*held)->Invoke(S_OK, suspended_ ? TRUE : FALSE);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resume() override {
    journal("Resume");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    wake();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = suspended_ ? TRUE : FALSE;
    return S_OK;
  }
  // ICoreWebView2_19. The runtime ignores a level set while suspended.
  HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) override {
    if (!level) return E_POINTER;
    *level = memory_level_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    journal(std::string("put_MemoryUsageTargetLevel ") + (level ? "low" : "normal") +
            (suspended_ ? " ignored: suspended" : ""));
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Reports success although nothing changed. The program can notice it only by reading the
    // level back.
    if (suspended_) return S_OK;
    memory_level_ = level;
    if (engine_mode()) engine_send({{"op", "memory_level"}, {"level", static_cast<int>(level)}});
    return S_OK;
  }

  /// The controller was shown: a suspended web view wakes by itself.
  void wake() {
    // Both Resume and showing the controller end up here; an awake view ignores it, so "resumed"
    // is journalled once per suspension.
    if (!suspended_) return;
    suspended_ = false;
    journal("resumed");
    if (engine_mode()) engine_send({{"op", "resume"}});
  }

  /// Whether the controller is visible now; the controller keeps it.
  bool controller_visible = true;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    journal("AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
    // Filters are only ever added, and a request is taken when any one of them covers it.
    filters_.push_back({uri, context});
    return S_OK;
  }

// Defines the add and remove methods of one event over its registry. Both are journalled, so a
// test can see whether the program took back every handler it had added.
#define STANDIN_EVENT(name, handler_type, registry)                                          \
  HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) \
      override {                                                                             \
    journal("add_" #name);                                                                   \
    return registry.add(handler, token);                                                     \
  }                                                                                          \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {           \
    journal("remove_" #name);                                                                \
    return registry.remove(token);                                                           \
  }
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, starting_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, requested_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
#undef STANDIN_EVENT

  /// The controller closed: every handler goes, nothing is raised any more.
  void close() {
    // Set before the handlers go, because posted navigations may still be waiting: they check this
    // flag and end without raising anything. Clearing the registries releases the program's
    // handlers even while the view itself is still referenced.
    closed_ = true;
    starting_.clear();
    completed_.clear();
    requested_.clear();
    new_window_.clear();
    message_.clear();
    process_failed_.clear();
  }

  /// A navigation the page or the program started; its events come later.
  void navigate(std::wstring uri, bool by_page) {
    // Taken when the call is made and not when the work runs, so ids follow the order of the
    // calls. The first navigation is 1, which is the number that modes such as "navigation-1"
    // refer to.
    const UINT64 id = ++next_navigation_;
    // Held by the posted work: the program may release the view meanwhile.
    AddRef();
    post([this, uri = std::move(uri), id, by_page] {
      run_navigation(uri, id, by_page);
      // Has to be the last step: this may drop the final reference and delete the object.
      Release();
    });
  }

  /// The test's commands, as the page or the runtime would raise them.
  void command(const std::string& name, const std::string& rest);

  /// What the engine reports, on the runtime's thread.
  void engine_event(const Json& message);

 private:
  // One registered pattern, with the kind of resource it applies to.
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  // A copy of what a handler answered, which stays valid after the event arguments and the
  // response are gone.
  struct Served {
    int status = 0;
    std::wstring headers;
    std::string body;
  };

  // Both halves must fit: the filter names this context or all contexts, and its pattern matches
  // the URI. Order and duplicates make no difference.
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const Filter& f : filters_) {
      if ((f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
          matches(f.uri, uri))
        return true;
    }
    return false;
  }

  // One request through WebResourceRequested; nothing when no filter takes it (the
  // request would go to the network, where the page's host does not exist) or when
  // no handler answered it.
  std::optional<Served> request(const std::wstring& uri,
                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!filtered(uri, context)) {
      journal("request " + narrow(uri) + " unfiltered");
      return std::nullopt;
    }
    auto args = make<ResourceRequestedArgs, ResourceRequestedArgs>(uri, context);
    // The handlers run inside this call, so their answer is either there when it returns or
    // treated as not given.
    requested_.raise(this, args.get());
    const Response* response = args->response();
    if (!response) {
      journal("request " + narrow(uri) + " no-response");
      return std::nullopt;
    }
    // The type and the policy go into the journal beside the size, so a test can check the headers
    // that each file was served with.
    const std::wstring policy = header_value(response->headers, L"Content-Security-Policy");
    journal("served " + narrow(uri) + " " + std::to_string(response->status) +
            " type=" + narrow(header_value(response->headers, L"Content-Type")) +
            " policy=" + narrow(policy) + " bytes=" + std::to_string(response->body.size()));
    return Served{response->status, response->headers, response->body};
  }

  void complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    journal("NavigationCompleted id=" + std::to_string(id) + " success=" + (success ? "1" : "0") +
            " status=" + std::to_string(status));
    auto args = make<NavigationCompletedArgs, NavigationCompletedArgs>(success, status, id);
    completed_.raise(this, args.get());
  }

  void run_navigation(const std::wstring& uri, UINT64 id, bool by_page) {
    // Closed since the work was posted: the navigation ends without an event, as no handler is
    // left to hear one.
    if (closed_) return;
    auto starting = make<NavigationStartingArgs, NavigationStartingArgs>(uri, id, by_page);
    starting_.raise(this, starting.get());
    // Written after the handlers have run, so the line shows their decision and not the starting
    // value.
    journal("NavigationStarting id=" + std::to_string(id) + " uri=" + narrow(uri) +
            " cancel=" + (starting->cancel ? "1" : "0"));
    // From here on each way out calls complete() exactly once, so a started navigation always ends
    // in one completion with the same id.
    if (starting->cancel) {
      complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return;
    }
    // The number picks one navigation: "navigation-2" lets the first load and fails the second,
    // which suits a test of a retry.
    if (failing("navigation-" + std::to_string(id))) {
      // The renderer went away before the document committed.
      complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET);
      return;
    }
    auto document = request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (!document) {
      complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
      return;
    }
    // An error page the program served itself still counts as a failed navigation, and document_
    // keeps the document from before.
    if (document->status >= 400) {
      complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
      return;
    }
    document_ = uri;
    // The files are requested after the document is in place. Their results are not looked at: an
    // unanswered file shows in the journal but does not fail the navigation.
    for (const std::wstring& file : subresources(document->body, uri)) {
      (void)request(file, context_of(file, false));
    }
    complete(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  }

  ComPtr<ICoreWebView2Environment> environment_;
  HWND child_;
  ComPtr<ICoreWebView2Settings> settings_;
  std::vector<Filter> filters_;
  // The address of the last document that loaded. Empty until the first success; get_Source and
  // Reload use it.
  std::wstring document_;
  void engine_request(const Json& message);
  void engine_message(const Json& message);
  void engine_new_window(const Json& message);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  UINT64 next_navigation_ = 0;
  bool closed_ = false;
  bool suspended_ = false;
  // The end of the browser can be reported by a message and again by the closed connection. This
  // flag lets only the first report reach the program.
  bool browser_gone_ = false;
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_level_ =
      COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  // Used only with the engine: handlers of TrySuspend calls that the relay has not answered yet,
  // oldest first.
  std::vector<std::shared_ptr<ComPtr<ICoreWebView2TrySuspendCompletedHandler>>> suspending_;
  Registry<ICoreWebView2NavigationStartingEventHandler> starting_;
  Registry<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Registry<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  Registry<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Registry<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Registry<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// The web view of the one controller, for the test's commands.
WebView* g_view = nullptr;
// The controller's child window, and the engine's last frame painted into it.
HWND g_child = nullptr;
// Either empty, with a width of 0, or complete with width × height × 4 bytes of pixels. on_engine
// throws away any frame that does not fit this.
struct Frame {
  int width = 0;
  int height = 0;
  std::string bgra;
  bool fresh = false;  // came from the engine since the child was last shown
};
Frame g_frame;
// Whether the first frame since the child was shown is still to be painted; its
// painting is journalled with the time (for the figures: show -> painted).
bool g_first_frame_due = true;

std::string now_seconds() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  // The high half is widened before the shift, since a 32-bit value would lose all its bits. One
  // second is 10,000,000 ticks, so 116444736010000000 gives 1.000000.
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  char text[32];
  // FILETIME counts 100 ns from 1601; the figures read seconds since 1970.
  snprintf(text, sizeof text, "%.6f", (ticks - 116444736000000000ULL) / 1e7);
  return text;
}

// A private message with no effect of its own. It is posted to the child window before a page
// message is raised, and view_proc notes its arrival.
constexpr UINT kProbe = WM_APP + 2;
bool g_probe_seen = false;
// Set by the hook when a window move begins while a page message is being handled, and cleared
// before each such message.
bool g_move_started = false;

// Sees every message sent to a window of this thread while a page message's handler
// runs: the start of a window move there is a modal loop inside a WebView2 event.
LRESULT CALLBACK watch_sent(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    // The low four bits of a WM_SYSCOMMAND value belong to the system and must be masked off.
    // Dragging by the title bar sends 0xF012, which becomes 0xF010, the value of SC_MOVE.
    if (sent->message == WM_NCLBUTTONDOWN || sent->message == WM_ENTERSIZEMOVE ||
        (sent->message == WM_SYSCOMMAND && (sent->wParam & 0xFFF0) == SC_MOVE)) {
      g_move_started = true;
    }
  }
  // The hook only watches: every message goes on to the next hook, whatever was noted here.
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// The key names the engine's input takes, by virtual key.
std::string key_name(WPARAM key) {
  // The virtual keys of letters and digits equal their upper-case ASCII codes, so 0x41 gives
  // "KeyA". Lower-case codes must not be accepted, as 0x61 is the 1 of the number pad.
  if (key >= 'A' && key <= 'Z') return std::string("Key") + static_cast<char>(key);
  if (key >= '0' && key <= '9') return std::string("Digit") + static_cast<char>(key);
  switch (key) {
    case VK_MENU:
      return "Alt";
    case VK_CONTROL:
      return "Control";
    case VK_SHIFT:
      return "Shift";
    case VK_RETURN:
      return "Enter";
    case VK_ESCAPE:
      return "Escape";
    case VK_TAB:
      return "Tab";
    case VK_BACK:
      return "Backspace";
    case VK_SPACE:
      return "Space";
    case VK_LEFT:
      return "ArrowLeft";
    case VK_RIGHT:
      return "ArrowRight";
    case VK_UP:
      return "ArrowUp";
    case VK_DOWN:
      return "ArrowDown";
    default:
      // An empty name means the key is not passed on; forward_input then journals it as "?".
      return {};
  }
}

// Mouse and keys of the child window go to the page, as the runtime's input does.
std::optional<LRESULT> forward_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The cast to a signed 16-bit value matters while the mouse is captured: left of the window the
  // word 0xFFFB must be read as -5 and not as 65531.
  const int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
  auto mouse = [&](const char* type, int button) {
    engine_send({{"op", "mouse"}, {"type", type}, {"x", x}, {"y", y}, {"button", button}});
  };
  switch (message) {
    // A press takes the focus, so that the keys come here, and the capture, so that moves and the
    // release still arrive when the pointer leaves the child during a drag.
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      ::SetFocus(window);
      ::SetCapture(window);
      // Buttons are numbered as in the DOM: 0 is left, 1 is middle and 2 is right.
      mouse("down", message == WM_LBUTTONDOWN ? 0 : message == WM_MBUTTONDOWN ? 1 : 2);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      // The handler of the press may have started something that took the capture away, and a
      // capture held by another window must not be released here.
      if (::GetCapture() == window) ::ReleaseCapture();
      mouse("up", message == WM_LBUTTONUP ? 0 : message == WM_MBUTTONUP ? 1 : 2);
      return 0;
    case WM_MOUSEMOVE:
      mouse("move", 0);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const std::string key = key_name(wparam);
      const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      if (!key.empty()) engine_send({{"op", "key"}, {"type", down ? "down" : "up"}, {"key", key}});
      journal(std::string("key ") + (down ? "down " : "up ") + (key.empty() ? "?" : key));
      return 0;  // the page has the keys, not the window's menu
    }
    // The page gets its input from the key messages above. Passed on, WM_SYSCHAR would make the
    // default procedure look for a menu.
    case WM_CHAR:
    case WM_SYSCHAR:
      return 0;
    default:
      // No value means the message was not used here, and view_proc leaves it to the default
      // procedure.
      return std::nullopt;
  }
}

// The window procedure of the controller's child. It paints the background colour and the engine's
// last frame, notes the probe message and, with the engine, turns input into messages for the
// page.
LRESULT CALLBACK view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kProbe) {
    g_probe_seen = true;
    return 0;
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window, &paint);
    // The controller keeps the background colour in the window's user data. It is painted first,
    // so it shows until a frame arrives and wherever a frame is smaller than the window.
    const auto colour = static_cast<COLORREF>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &paint.rcPaint, brush);
    ::DeleteObject(brush);
    if (g_frame.width > 0) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = g_frame.width;
      info.bmiHeader.biHeight = -g_frame.height;  // top row first
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      ::SetDIBitsToDevice(dc, 0, 0, g_frame.width, g_frame.height, 0, 0, 0, g_frame.height,
                          g_frame.bgra.data(), &info, DIB_RGB_COLORS);
      // A frame left from before the window was hidden is painted again but is not fresh, so it
      // does not count as the first one since the window was shown.
      if (g_first_frame_due && g_frame.fresh) {
        g_first_frame_due = false;
        journal("painted first frame since shown at " + now_seconds());
      }
    }
    ::EndPaint(window, &paint);
    return 0;
  }
  // Without the engine there is no page to take input, so the default procedure gets it all.
  if (engine_mode()) {
    if (auto handled = forward_input(window, message, wparam, lparam)) return *handled;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void WebView::command(const std::string& name, const std::string& rest) {
  if (closed_) {
    journal("command " + name + " ignored: closed");
    return;
  }
  const std::size_t space = rest.find(' ');
  if (name == "message") {
    // "message <source> <text>": the page (or a frame of another origin) posts a string.
    const std::wstring source = widen(rest.substr(0, space));
    // Everything after the second word is the text, with its own spaces. If there is none, the
    // text is empty.
    const std::wstring text = space == std::string::npos ? L"" : widen(rest.substr(space + 1));
    // The JSON form is a fixed empty string whatever the text is, so in this mode only
    // TryGetWebMessageAsString carries the message.
    auto args = make<MessageArgs, MessageArgs>(source, text, L"\"\"");
    // A message posted to our own window before the handler runs is dispatched only
    // by a message loop: seen when the handler returns means one ran inside it.
    g_probe_seen = false;
    g_move_started = false;
    ::PostMessageW(child_, kProbe, 0, 0);
    // Limited to this thread and to the time the handlers take, so other window messages are not
    // mistaken for a move started by the page.
    const HHOOK hook =
        ::SetWindowsHookExW(WH_CALLWNDPROC, watch_sent, nullptr, ::GetCurrentThreadId());
    message_.raise(this, args.get());
    if (hook) ::UnhookWindowsHookEx(hook);
    // The probe normally still waits in the queue at this point and arrives afterwards. That is
    // why both flags are cleared before every message and read only here.
    journal(std::string("WebMessageReceived handled nested-loop=") + (g_probe_seen ? "1" : "0") +
            " move=" + (g_move_started ? "1" : "0"));
  } else if (name == "navigate") {
    // True marks the navigation as the page's own. It runs later from posted work, while a message
    // or new-window command raises its event at once.
    navigate(widen(rest), true);
  } else if (name == "new-window") {
    auto args = make<NewWindowArgs, NewWindowArgs>(widen(rest));
    new_window_.raise(this, args.get());
    journal(std::string("NewWindowRequested handled=") + (args->handled ? "1" : "0") +
            " new-window=" + (args->new_window ? "1" : "0"));
  } else if (name == "process-failed") {
    // The rest of the command has to be the number of a kind, since std::stoi throws on anything
    // that does not start with one.
    process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(rest)));
  } else if (engine_mode()) {
    // What the user or the system does to the engine itself.
    engine_send({{"op", "test"}, {"name", name}, {"rest", rest}});
  } else {
    journal("command " + name + " unknown");
  }
}

void WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = make<ProcessFailedArgs, ProcessFailedArgs>(kind);
  // Journalled before the handlers run, so the line stands ahead of whatever the program does in
  // answer.
  journal("ProcessFailed kind=" + std::to_string(kind));
  // The renderer that was suspended is gone: nothing sleeps until the host asks again.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) suspended_ = false;
  process_failed_.raise(this, args.get());
}

// Turns each report of the relay into the event the program would get from the real runtime.
// Reports that arrive after close() change no more than the journal and the view's own state.
void WebView::engine_event(const Json& message) {
  const std::string event = message.value("ev", "");
  if (event == "request") {
    engine_request(message);
  } else if (event == "message") {
    engine_message(message);
  } else if (event == "new_window") {
    engine_new_window(message);
  } else if (event == "navigation_completed") {
    const bool success = message.value("success", false);
    // A failed navigation leaves the old address in place, so Reload still leads back to the last
    // good document.
    if (success) document_ = widen(message.value("uri", ""));
    // The nid is the id that engine_request put into its reply, which ties this completion to its
    // NavigationStarting.
    complete(message.value("nid", UINT64{0}), success,
             static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(message.value("status", 0)));
  } else if (event == "process_failed") {
    const int kind = message.value("kind", 0);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // A second report of the browser's end is dropped here, so the program does not recover
      // twice from one failure.
      if (browser_gone_) return;
      browser_gone_ = true;
    }
    if (!closed_) process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
  } else if (event == "suspended") {
    const bool ok = message.value("ok", false);
    // The engine may have frozen the page after the host showed it again. Then the view counts as
    // awake, and the handler is told that the suspension failed.
    suspended_ = ok && !controller_visible;
    // Shown again while the engine froze it: awake at once, as the runtime keeps it.
    if (ok && controller_visible) engine_send({{"op", "resume"}});
    journal(suspended_ ? "suspended" : "not suspended");
    if (!suspending_.empty()) {
      auto held = suspending_.front();
      // Removed from the queue before it is called, so a handler that asks for another suspension
      // adds to a queue that is already in order.
      suspending_.erase(suspending_.begin());
      if (*held) (*held)->Invoke(S_OK, suspended_ ? TRUE : FALSE);
    }
  } else if (event == "closed") {
    // The relay, and the browser with it, went away.
    if (!browser_gone_ && !closed_) {
      browser_gone_ = true;
      journal("engine connection ended");
      process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }
  }
}

// One request of the page: a top-level navigation raises NavigationStarting first
// (its Cancel aborts it), a request the filters cover WebResourceRequested; what the
// program answered goes to the engine, anything else goes on to the network.
void WebView::engine_request(const Json& message) {
  // The reply starts as "continue", so every early return that changes nothing lets the request go
  // to the network. The rid names the request that the relay is holding.
  Json reply{{"rid", message.value("rid", 0)}, {"op", "continue"}};
  const std::wstring uri = widen(message.value("uri", ""));
  // Even a closed view has to answer, or the request would stay held in the engine.
  if (closed_) return engine_send(reply);
  if (message.value("navigation", false)) {
    // Drawn from the same counter that navigate() uses, so ids stay unique within the view.
    const UINT64 id = ++next_navigation_;
    reply["nid"] = id;
    auto starting = make<NavigationStartingArgs, NavigationStartingArgs>(uri, id, false);
    starting_.raise(this, starting.get());
    journal("NavigationStarting id=" + std::to_string(id) + " uri=" + narrow(uri) +
            " cancel=" + (starting->cancel ? "1" : "0"));
    // A cancelled navigation is not offered to the resource handlers at all. Its completion is not
    // raised here but comes with the relay's own report.
    if (starting->cancel) {
      reply["op"] = "cancel";
      return engine_send(reply);
    }
  }
  const auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(message.value("context", 16));
  if (!filtered(uri, context)) {
    journal("request " + narrow(uri) + " unfiltered");
    return engine_send(reply);
  }
  auto args = make<ResourceRequestedArgs, ResourceRequestedArgs>(
      uri, context, widen(message.value("method", "GET")));
  requested_.raise(this, args.get());
  const Response* response = args->response();
  if (!response) {
    journal("request " + narrow(uri) + " no-response");
    return engine_send(reply);
  }
  journal("served " + narrow(uri) + " " + std::to_string(response->status) +
          " type=" + narrow(header_value(response->headers, L"Content-Type")) +
          " policy=" + narrow(header_value(response->headers, L"Content-Security-Policy")) +
          " bytes=" + std::to_string(response->body.size()));
  reply["op"] = "respond";
  reply["status"] = response->status;
  reply["reason"] = narrow(response->reason);
  reply["headers"] = narrow(response->headers);
  // A body may be an image or other binary data, which a JSON string cannot hold as it is.
  reply["body"] = base64_encode(response->body);
  engine_send(reply);
}

void WebView::engine_message(const Json& message) {
  const std::string json = message.value("json", "");
  std::optional<std::wstring> text;
  if (message.value("is_string", false)) {
    // The relay sends the JSON form, quotes included, so the string is decoded once here: "\"hi\""
    // becomes hi. Anything that is not a JSON string leaves the text absent, and
    // TryGetWebMessageAsString then fails as it does for a posted object.
    const Json value = Json::parse(json, nullptr, false);
    if (value.is_string()) text = widen(value.get<std::string>());
  }
  const std::string source = message.value("source", "");
  journal("WebMessageReceived source=" + source + " string=" + (text ? "1" : "0") + " " + json);
  // A message that arrives after the close is still journalled but no longer raised.
  if (closed_) return;
  auto args = make<MessageArgs, MessageArgs>(widen(source), text, widen(json));
  message_.raise(this, args.get());
}

void WebView::engine_new_window(const Json& message) {
  auto args = make<NewWindowArgs, NewWindowArgs>(widen(message.value("uri", "")));
  // With the view closed nobody is asked, and the arguments keep their starting values: not
  // handled, no window.
  if (!closed_) new_window_.raise(this, args.get());
  journal(std::string("NewWindowRequested uri=") + message.value("uri", "") + " handled=" +
          (args->handled ? "1" : "0") + " new-window=" + (args->new_window ? "1" : "0"));
  // Sent in either case, because the relay waits for the decision that belongs to this rid.
  engine_send({{"op", "new_window"},
               {"rid", message.value("rid", 0)},
               {"handled", args->handled != FALSE},
               {"opened", args->new_window}});
}

// Owns the child window and the web view, and passes the host's visibility, size and background on
// to them. The latest controller also publishes its view and window in g_view and g_child, where
// commands, frames and reports of the engine find them.
class Controller final : public Object<Unimplemented_ICoreWebView2Controller2> {
 public:
  Controller(ICoreWebView2Environment* environment, HWND parent)
      : Object({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}), parent_(parent) {
    // The window class can be registered only once per process. The static initializer runs for
    // the first controller, and later ones reuse the class.
    static const bool registered = [] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = view_proc;
      window_class.hInstance = ::GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"TovikWebView2StandInView";
      return ::RegisterClassW(&window_class) != 0;
    }();
    (void)registered;
    // Created with no size and without WS_VISIBLE, so nothing can be seen until the host sets the
    // bounds and the visibility.
    child_ = ::CreateWindowExW(0, L"TovikWebView2StandInView", L"", WS_CHILD | WS_CLIPSIBLINGS, 0,
                               0, 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // White until told otherwise, as the real one.
    ::SetWindowLongPtrW(child_, GWLP_USERDATA, RGB(255, 255, 255));
    auto view = make<WebView, WebView>(environment, child_);
    view_ = std::move(view);
    g_view = view_.get();
    g_child = child_;
  }
  ~Controller() override {
    // A newer controller may have put its own view there, which must stay. Otherwise the pointer
    // has to be cleared, as it holds no reference and would outlive the view.
    if (g_view == view_.get()) g_view = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    journal(std::string("put_IsVisible ") + (visible ? "1" : "0"));
    const bool visible_before = visible_ != FALSE;
    visible_ = visible;
    // The child is destroyed together with its parent, so the handle is checked before use.
    // SW_SHOWNA shows the window without activating it.
    if (child_ && ::IsWindow(child_)) ::ShowWindow(child_, visible ? SW_SHOWNA : SW_HIDE);
    view_->controller_visible = visible != FALSE;
    // Only a change from hidden to shown restarts the measurement. The old frame stays for
    // painting but is marked stale, so that the journal waits for a new one from the engine.
    if (visible && !visible_before) {
      g_first_frame_due = true;
      g_frame.fresh = false;
    }
    if (engine_mode() && !closed_) engine_send({{"op", "visible"}, {"on", visible != FALSE}});
    // A suspended web view that is shown wakes by itself.
    if (visible) view_->wake();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    journal("put_Bounds " + std::to_string(bounds.right - bounds.left) + "x" +
            std::to_string(bounds.bottom - bounds.top));
    // Stored even when the child is gone, so get_Bounds returns the last rectangle the host set.
    bounds_ = bounds;
    if (engine_mode() && !closed_) {
      engine_send({{"op", "bounds"},
                   {"width", bounds.right - bounds.left},
                   {"height", bounds.bottom - bounds.top}});
    }
    if (child_ && ::IsWindow(child_)) {
      ::MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, TRUE);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    journal("MoveFocus " + std::to_string(reason));
    if (child_ && ::IsWindow(child_)) ::SetFocus(child_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    // Eight hex digits in the order alpha, red, green, blue: opaque white reads FFFFFFFF. The
    // alpha shows only in the journal, as the window is painted with the plain colour.
    char text[32];
    wsprintfA(text, "%02X%02X%02X%02X", colour.A, colour.R, colour.G, colour.B);
    journal(std::string("put_DefaultBackgroundColor ") + text);
    ::SetWindowLongPtrW(child_, GWLP_USERDATA, RGB(colour.R, colour.G, colour.B));
    if (::IsWindow(child_)) ::InvalidateRect(child_, nullptr, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view_->AddRef();
    *view = view_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Records whether the host closed the controller while the parent window still existed. A
    // second Close is journalled too, but does nothing more.
    journal(std::string("Close parent=") + (::IsWindow(parent_) ? "alive" : "gone"));
    if (closed_) return S_OK;
    closed_ = true;
    // The handlers go first, so no event can reach the program while the child window is being
    // destroyed.
    view_->close();
    if (::IsWindow(child_)) ::DestroyWindow(child_);
    // Cleared only if it is still this controller's window, so that frames for a newer one keep
    // being painted.
    if (g_child == child_) g_child = nullptr;
    child_ = nullptr;
    return S_OK;
  }

 private:
  HWND parent_;
  HWND child_ = nullptr;
  ComPtr<WebView> view_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
};

// With the engine, each of the two holds the completion of a creation call until the relay answers
// it. There is one slot per kind, so a new call takes the place of one that is still waiting.
std::function<void(bool)> g_controller_pending;
std::function<void(bool)> g_environment_pending;

// Checks the arguments at once but reports the result later through the handler, from the relay's
// answer or from posted work. S_OK here means only that the creation has begun.
HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // The runtime reads the controller's first background from the environment.
  wchar_t background[16] = L"";
  ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background, 16);
  journal(std::string("CreateCoreWebView2Controller parent=") +
          (::IsWindow(parent) ? "ok" : "bad") +
          " background=" + (background[0] ? narrow(background) : std::string("none")));
  if (!handler) return E_POINTER;
  if (!::IsWindow(parent)) return E_INVALIDARG;
  auto held = std::make_shared<ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(
      ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler));
  if (engine_mode()) {
    RECT client{};
    ::GetClientRect(parent, &client);
    // The pending completion needs this environment to build the controller. Both outcomes end in
    // the matching Release.
    AddRef();
    g_controller_pending = [this, held, parent](bool ok) {
      if (!ok) {
        (*held)->Invoke(E_FAIL, nullptr);
      } else {
        // Built only after the relay has agreed. The local reference ends with this block, so the
        // handler has to add its own to keep the controller.
        auto controller = make<Controller, ICoreWebView2Controller>(this, parent);
        (*held)->Invoke(S_OK, controller.get());
      }
      Release();
    };
    // The parent's client size goes along, which gives the engine a size before the first
    // put_Bounds.
    engine_send({{"op", "controller"}, {"width", client.right}, {"height", client.bottom}});
    return S_OK;
  }
  AddRef();
  post([this, held, parent] {
    // Plays a creation that begins well and fails afterwards, so the error reaches the program
    // through the handler and not through the return value.
    if (failing("controller-later")) {
      (*held)->Invoke(E_ABORT, nullptr);
    } else {
      auto controller = make<Controller, ICoreWebView2Controller>(this, parent);
      (*held)->Invoke(S_OK, controller.get());
    }
    Release();
  });
  return S_OK;
}

// What the relay reports, on the runtime's thread.
void on_engine(const Json& message) {
  const std::string event = message.value("ev", "");
  if (event == "journal") {
    journal(message.value("line", ""));
  } else if (event == "environment" || event == "controller") {
    // The two answers differ only in the slot they complete.
    auto& pending = event == "environment" ? g_environment_pending : g_controller_pending;
    // The slot is emptied before the call, so a repeated answer finds nothing to complete and the
    // completion may start a new request of the same kind.
    if (auto done = std::exchange(pending, {})) done(message.value("ok", false));
  } else if (event == "frame") {
    g_frame.width = message.value("width", 0);
    g_frame.height = message.value("height", 0);
    g_frame.bgra = base64_decode(message.value("bgra", ""));
    g_frame.fresh = true;
    // Painting reads width × height × 4 bytes from this buffer: 320 × 156 needs 199,680. A frame
    // with any other length is replaced by an empty one, which leaves only the background.
    if (g_frame.bgra.size() != std::size_t(g_frame.width) * g_frame.height * 4) g_frame = {};
    if (g_child && ::IsWindow(g_child)) ::InvalidateRect(g_child, nullptr, FALSE);
  } else if (g_view) {
    g_view->engine_event(message);
  } else if (event == "request") {
    // No web view any more: the request goes on, and fails.
    engine_send({{"op", "continue"}, {"rid", message.value("rid", 0)}});
  }
}

void on_command(const std::string& text) {
  const std::size_t space = text.find(' ');
  const std::string name = text.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
  // Answered before the web view is looked for, because the count of live objects matters most
  // after everything has been closed and released.
  if (name == "live") {
    journal("live " + std::to_string(g_live.load()));
    return;
  }
  if (!g_view) {
    journal("command " + name + " ignored: no web view");
    return;
  }
  g_view->command(name, rest);
}

}  // namespace
}  // namespace standin

// The entry point the program reaches through the loader. It starts the runtime on the calling
// thread, then delivers the environment later through the handler. A failure known at once comes
// back as the return value, and the handler is not called then.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  (void)browser_folder;
  (void)options;
  // Has to come first: posted work and the relay's messages run on the thread that is set up here.
  start_runtime(on_command);
  journal("CreateCoreWebView2EnvironmentWithOptions data=" +
          (data_folder ? narrow(data_folder) : std::string("(default)")));
  if (!handler) return E_POINTER;
  if (failing("environment-now")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto held = std::make_shared<ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(
      ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler));
  if (engine_mode()) {
    // An unreachable relay gives the same error as a runtime that is not installed, so the program
    // takes a path it already knows.
    if (!engine_connect(on_engine)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    g_environment_pending = [held](bool ok) {
      if (!ok) {
        (*held)->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
        return;
      }
      auto environment = make<Environment, ICoreWebView2Environment>();
      (*held)->Invoke(S_OK, environment.get());
    };
    // Sent only after the slot is filled, so the relay's answer always finds a completion waiting.
    engine_send({{"op", "environment"}});
    return S_OK;
  }
  post([held] {
    // Unlike "environment-now", this failure follows a call that returned S_OK, and the program
    // learns of it only in its handler.
    if (failing("environment-later")) {
      (*held)->Invoke(E_ACCESSDENIED, nullptr);
      return;
    }
    auto environment = make<Environment, ICoreWebView2Environment>();
    (*held)->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
