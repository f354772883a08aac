/*
 * Shows the program's page in a WebView2 control inside a parent window and answers the page's
 * requests from a PageBackend. Start-up is a chain of asynchronous steps: begin loads the loader
 * DLL and asks for an environment, on_environment asks for a controller, and on_controller
 * prepares the view and adds the bridge script, whose completion starts the first navigation. Once
 * that load succeeds, become_ready shows the view. WebViewHost is a thin front on a shared State,
 * which the runtime's callbacks reach through weak references. A failed creation step or page load
 * ends in State::fail, which gives one notice and leaves the host failed for good.
 */
#include "platform/win32/webview2_backend.h"

// clang-format off: WebView2.h needs the COM declarations of <windows.h> first.
#include <WebView2.h>
// clang-format on
#include <fmt/format.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <optional>

#include "core/base/logging.h"
#include "core/page/bridge_script.h"
#include "core/page/page_server.h"
#include "core/page/shell_description.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/handles.h"
#include "platform/win32/system_error.h"
#include "platform/win32/webview_page.h"
#include "platform/win32/webview_sleep.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A plain function to serve as the deleter in Owned; the BOOL that FreeLibrary returns is dropped.
inline void free_module(HMODULE module) { ::FreeLibrary(module); }
using UniqueModule = Owned<HMODULE, free_module>;

using EnvironmentCreated = ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      HRESULT, ICoreWebView2Environment*>;
using ControllerCreated = ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = ComHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting = ComHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = ComHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                       ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = ComHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs*>;
using MessageReceived = ComHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using ProcessFailed = ComHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                 ICoreWebView2ProcessFailedEventArgs*>;

// Built into the bridge script as the function through which the page sends its text; each call
// arrives in State::on_message.
constexpr char kPostFunction[] = "window.chrome.webview.postMessage";
// The runtime reads this variable as hex digits in the order alpha, red, green, blue, so begin
// must set it before it asks for the environment.
constexpr wchar_t kPageBackgroundVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
// The object on which the page hears the messages that post_json sends: WebView2 raises its
// "message" event there, not on `window`.
constexpr char kMessageTarget[] = "window.chrome.webview";

// The folder of tovik.exe, with its trailing backslash.
std::wstring program_folder() {
  // MAX_PATH is only the first guess, since a path may be longer; the loop below grows the buffer
  // until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A name that does not fit is cut and the buffer's size is returned. With 260 characters of
    // room, a result of 260 means cut, so the buffer doubles to 520 and the call is repeated; a
    // result of 40 is the whole name.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps everything up to and including the last backslash: C:\Apps\tovik\tovik.exe becomes
  // C:\Apps\tovik\, so a file name can be appended directly.
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Text that cannot be widened becomes an empty string, and the caller gets no sign of it.
std::wstring wide_or_empty(const std::string& text) { return widen(text).value_or(L""); }

}  // namespace

// The folder is named by the program's identifier below the user's local application data: with
// the identifier "demo" it ends in \demo\WebView2. The path is only put together here; nothing is
// created on disk.
std::expected<std::wstring, HRESULT> webview_data_folder() {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  // Takes ownership before the result is checked, because the shell asks for the buffer to be
  // freed whether or not the call succeeded.
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(folder, ::CoTaskMemFree);
  if (FAILED(result)) return std::unexpected(result);
  std::wstring path(folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + wide_or_empty(std::string(app_identity().identifier)) + L"\\WebView2";
}

// All that the asynchronous callbacks need. The host holds the lasting strong reference and a
// callback takes one only while it runs, so destroying the host also ends the state, at the latest
// when a running callback returns. It must be owned by a shared_ptr before begin is called, or
// weak() would give an empty reference and the callbacks would do nothing.
struct WebViewHost::State : std::enable_shared_from_this<WebViewHost::State> {
  State(HWND parent, EventLoop& loop, PageBackend& backend, Handlers handlers)
      : parent(parent),
        loop(loop),
        backend(backend),
        description(backend.description),
        handlers(std::move(handlers)) {}

  HWND parent;
  // The loop and the backend are borrowed, not owned: both must outlive this state.
  EventLoop& loop;
  PageBackend& backend;
  // Refers into `backend`, so a change to the backend's description is seen here too, though most
  // of it is read only during start-up.
  const ShellDescription& description;
  Handlers handlers;

  // Declared before the interfaces on purpose: members are destroyed in reverse order, so the
  // interface pointers are released before the DLL is unloaded.
  UniqueModule loader;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // True from the first completed load until fail or close. A later reload does not clear it, so
  // the view stays visible while the page loads again.
  bool ready = false;
  // Set by fail and by close, and never cleared. Callbacks that arrive late test it before they
  // touch `view` or `controller`, which may be gone by then.
  bool failed = false;
  /// The navigation of the page itself now under way: only its end counts.
  std::optional<UINT64> page_navigation;
  // Changed by sleep, wake, reload and the end of the renderer. The callback of a suspension
  // compares it to learn whether it was overtaken.
  WebViewSleep sleeping = WebViewSleep::Awake;

  std::weak_ptr<State> weak() { return weak_from_this(); }

  void begin();
  void fail(WebViewStage stage, HRESULT result);
  void fail(const std::string& notice);
  void become_ready();
  void sync_visibility();
  void close();
  HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, IStream* body, int status,
                  const wchar_t* reason, const std::wstring& headers);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created);
  void configure();
  void subscribe();
  HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigated(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  std::expected<void, std::string> post_json(const std::string& json);
  void fit();
};

// Every COM callback reaches the state through a weak reference: WebView2 may call
// late, after the window and the host are gone.
template <typename Handler, typename Method>
auto callback(const std::weak_ptr<WebViewHost::State>& weak, const IID& iid, Method method) {
  return Handler::make(iid, [weak, method](auto... args) -> HRESULT {
    // The locked pointer keeps the state alive for the whole call, even if the method leads to the
    // host being destroyed.
    if (auto state = weak.lock()) return ((*state).*method)(args...);
    return S_OK;
  });
}

// Like `callback`, but for events, whose first argument is the sending view: it is dropped, since
// the state has its own pointer to it.
template <typename Handler, typename Method>
auto event_handler(const std::weak_ptr<WebViewHost::State>& weak, const IID& iid, Method method) {
  return Handler::make(iid, [weak, method](ICoreWebView2*, auto* args) -> HRESULT {
    if (auto state = weak.lock()) return ((*state).*method)(args);
    return S_OK;
  });
}

// Runs the synchronous part of start-up. A failure here reaches on_unavailable before
// WebViewHost::start has returned; otherwise the work goes on in on_environment.
void WebViewHost::State::begin() {
  const std::wstring dll = program_folder() + L"WebView2Loader.dll";
  // By its full path; what it needs itself comes from the system folder only.
  loader.reset(::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!loader) return fail(WebViewStage::Loader, HRESULT_FROM_WIN32(::GetLastError()));
  // Through void(*)(): the one function type GCC lets any function pointer become.
  const auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(loader.get(), "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return fail(WebViewStage::Loader, HRESULT_FROM_WIN32(::GetLastError()));
  auto folder = webview_data_folder();
  if (!folder) return fail(WebViewStage::Environment, folder.error());
  // Read when the runtime makes the controller: no white frame before the page paints.
  const RgbColour& bg = description.background;
  // Always eight digits with full opacity: red 16, green 32, blue 48 gives FF102030. The zero
  // padding matters, as a shorter text would shift the channels.
  const std::wstring colour =
      wide_or_empty(fmt::format("FF{:02X}{:02X}{:02X}", bg.red, bg.green, bg.blue));
  ::SetEnvironmentVariableW(kPageBackgroundVariable, colour.c_str());
  auto done = callback<EnvironmentCreated>(
      weak(), IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      &State::on_environment);
  // The null browser folder selects the installed runtime and the null options its defaults. The
  // result tells only whether the request was started; the outcome itself comes to on_environment.
  const HRESULT result = create(nullptr, folder->c_str(), nullptr, done.get());
  if (FAILED(result)) fail(WebViewStage::Environment, result);
}

void WebViewHost::State::fail(WebViewStage stage, HRESULT result) {
  fail(webview_unavailable_notice(stage, static_cast<std::uint32_t>(result),
                                  hresult_message(result)));
}

void WebViewHost::State::fail(const std::string& notice) {
  // The first failure wins: one broken step often causes others, and the user should get a single
  // notice. The flag is set before anything outside is called, so a nested call returns here.
  if (failed) return;
  failed = true;
  ready = false;
  backend.load_failed();
  view.reset();
  if (controller) {
    controller->put_IsVisible(FALSE);
    // Often called from inside one of the controller's own events: closed from the
    // loop, after the event has returned.
    auto closing = std::make_shared<ComPtr<ICoreWebView2Controller>>(std::move(controller));
    // The posted function owns the controller from here on, so it can still be closed if this
    // state is destroyed before the loop gets to it.
    loop.post([closing] { (*closing)->Close(); });
  }
  // Comes last, so the handler finds things settled: ready() is already false and sleep() answers
  // Unsupported.
  if (handlers.on_unavailable) handlers.on_unavailable(notice);
}

// The first load of the page has completed: from now on the page is what the user sees.
void WebViewHost::State::become_ready() {
  ready = true;
  fit();
  sync_visibility();
  // Into the page, so that its keys work without a click first.
  if (::IsWindowVisible(parent)) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  if (handlers.on_ready) handlers.on_ready();
}

// Visible only while there is a page and the window shows: a hidden or minimised web
// view stops painting and its timers slow down.
void WebViewHost::State::sync_visibility() {
  if (!controller) return;
  // All three are needed: a minimised window still counts as visible for IsWindowVisible, so
  // IsIconic is asked as well.
  const bool shown = ready && ::IsWindowVisible(parent) && !::IsIconic(parent);
  controller->put_IsVisible(shown ? TRUE : FALSE);
}

// The quiet end, wanted by the owner: no notice is given, and with `failed` set a later fail gives
// none either. The controller is closed at once instead of through the loop. A second call finds
// no controller and does nothing.
void WebViewHost::State::close() {
  failed = true;
  ready = false;
  view.reset();
  if (controller) std::exchange(controller, {})->Close();
}

HRESULT WebViewHost::State::on_environment(HRESULT result, ICoreWebView2Environment* created) {
  if (failed) return S_OK;
  if (FAILED(result) || !created) {
    // A success code without an object is treated as a failure too, and E_POINTER stands in, so
    // the notice does not carry a code that means success.
    fail(WebViewStage::Environment, FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  // The pointer is lent for this call only. A reference is kept because respond needs the
  // environment for each answer, long after start-up.
  environment = ComPtr<ICoreWebView2Environment>::share(created);
  auto done = callback<ControllerCreated>(
      weak(), IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, &State::on_controller);
  const HRESULT started = environment->CreateCoreWebView2Controller(parent, done.get());
  if (FAILED(started)) fail(WebViewStage::Controller, started);
  return S_OK;
}

// The order matters: the view is hidden, then set up, then the events are subscribed, and only
// then is the script added, whose completion navigates. Were the navigation started earlier,
// on_request could miss the page's first request and on_navigation would not record the load that
// makes the host ready.
HRESULT WebViewHost::State::on_controller(HRESULT result, ICoreWebView2Controller* created) {
  if (failed) return S_OK;
  if (FAILED(result) || !created) {
    fail(WebViewStage::Controller, FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  controller = ComPtr<ICoreWebView2Controller>::share(created);
  // The card stays until the page has loaded.
  controller->put_IsVisible(FALSE);
  const HRESULT got = controller->get_CoreWebView2(view.put());
  if (FAILED(got) || !view) {
    fail(WebViewStage::Controller, FAILED(got) ? got : E_POINTER);
    return S_OK;
  }
  configure();
  subscribe();
  // The bridge script must be in place before the page's first document starts.
  const std::wstring script = wide_or_empty(bridge_script(kPostFunction, kMessageTarget));
  auto added = ScriptAdded::make(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [weak = weak()](HRESULT result, LPCWSTR) -> HRESULT {
        auto state = weak.lock();
        // The host may have been closed or have failed while the script was being added; `view` is
        // empty then, and the navigation below would go through a null pointer.
        if (!state || state->failed) return S_OK;
        if (FAILED(result)) {
          state->fail(WebViewStage::Controller, result);
          return S_OK;
        }
        const std::wstring start = wide_or_empty(std::string(state->description.origins.page) +
                                                 state->description.start_path);
        // Ready once this navigation has completed, not when it has started.
        const HRESULT navigated = state->view->Navigate(start.c_str());
        if (FAILED(navigated)) state->fail(WebViewStage::Controller, navigated);
        return S_OK;
      });
  const HRESULT adding = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
  if (FAILED(adding)) fail(WebViewStage::Controller, adding);
  return S_OK;
}

void WebViewHost::State::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  // The page gets no native objects; it talks to the program through string messages and requests
  // alone.
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(description.window.zoom_hotkeys ? TRUE : FALSE);
  settings->put_AreDevToolsEnabled(description.developer_tools ? TRUE : FALSE);
  // A failed load is turned into a notice by on_navigated, so the browser's own error page must
  // not show in its place.
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  // The numbered interfaces came with later runtimes. An older one does not know them, the query
  // gives null, and that setting keeps its default while start-up goes on.
  if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    // Reload, find, print, history keys: none belongs in a status card.
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  // A setting apart from the zoom control above: pinching stays off even when zoom_hotkeys is on.
  if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
  // Swiping sideways would otherwise move back or forward through the history, away from the
  // current page.
  if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
  if (auto drops = controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    drops->put_AllowExternalDrop(description.window.drag_drop_handling ? TRUE : FALSE);
  }
  if (auto colour = controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    // The page's own background, so no white flash comes before it.
    const RgbColour& bg = description.background;
    colour->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, bg.red, bg.green, bg.blue});
  }
}

void WebViewHost::State::subscribe() {
  // One token is reused for all events and not kept: no handler is removed singly, they stay for
  // the life of the view.
  EventRegistrationToken token{};
  // Requests for the page's own host reach the core; its content policy keeps the page
  // from asking any other origin.
  const std::wstring own = wide_or_empty(std::string(description.origins.page) + "/*");
  // WebResourceRequested is raised only for addresses that match a filter, so without this line
  // on_request would never be called.
  view->AddWebResourceRequestedFilter(own.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // The view takes its own reference to a handler, so the temporary one made here may go at the
  // end of the statement; the same holds for the events below.
  view->add_WebResourceRequested(
      event_handler<ResourceRequested>(weak(), IID_ICoreWebView2WebResourceRequestedEventHandler,
                                       &State::on_request)
          .get(),
      &token);
  view->add_NavigationStarting(
      event_handler<NavigationStarting>(weak(), IID_ICoreWebView2NavigationStartingEventHandler,
                                        &State::on_navigation)
          .get(),
      &token);
  view->add_NavigationCompleted(
      event_handler<NavigationCompleted>(weak(), IID_ICoreWebView2NavigationCompletedEventHandler,
                                         &State::on_navigated)
          .get(),
      &token);
  view->add_NewWindowRequested(
      NewWindowRequested::make(IID_ICoreWebView2NewWindowRequestedEventHandler,
                               [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                 // Handled without a window given: nothing opens.
                                 return args->put_Handled(TRUE);
                               })
          .get(),
      &token);
  view->add_WebMessageReceived(
      event_handler<MessageReceived>(weak(), IID_ICoreWebView2WebMessageReceivedEventHandler,
                                     &State::on_message)
          .get(),
      &token);
  view->add_ProcessFailed(
      event_handler<ProcessFailed>(weak(), IID_ICoreWebView2ProcessFailedEventHandler,
                                   &State::on_process_failed)
          .get(),
      &token);
}

HRESULT WebViewHost::State::on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  CoTaskText uri;
  if (FAILED(request->get_Uri(uri.put()))) return S_OK;
  // The core decides on the address alone; its refusal brings the status and reason that are sent
  // back as they are.
  const auto answer = backend.page_request(narrow_lossy(uri.value()));
  if (!answer) {
    const std::wstring reason = wide_or_empty(std::string(answer.error().reason));
    return respond(args, nullptr, answer.error().status, reason.c_str(), L"");
  }
  // The stream copies the bytes, so it does not depend on `answer`, which ends with this method
  // while the runtime may read the body later.
  ComPtr<IStream> body = ComPtr<IStream>::adopt(::SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer->body.data()), static_cast<UINT>(answer->body.size())));
  if (!body) return respond(args, nullptr, 500, L"Internal Server Error", L"");
  return respond(args, body.get(), 200, L"OK", wide_or_empty(response_header_lines(*answer)));
}

// A request left without a response goes on to the network: one whose response cannot
// be made is answered with an error instead.
HRESULT WebViewHost::State::respond(ICoreWebView2WebResourceRequestedEventArgs* args, IStream* body,
                                    int status, const wchar_t* reason,
                                    const std::wstring& headers) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT made =
      environment->CreateWebResourceResponse(body, status, reason, headers.c_str(), response.put());
  if (FAILED(made) || !response) {
    log_debug("webview.response", std::nullopt,
              fmt::format("a page response could not be made ({}); answered 500 instead",
                          hresult_message(made)));
    // The second try has neither body nor headers, so whatever was refused in those cannot make it
    // fail again.
    made = environment->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"",
                                                  response.put());
  }
  if (FAILED(made) || !response) return made;
  return args->put_Response(response.get());
}

HRESULT WebViewHost::State::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskText uri;
  // An address that cannot be read is cancelled like one the core refuses. Neither touches
  // page_navigation, so a page load already under way still counts.
  if (FAILED(args->get_Uri(uri.put())) || !backend.navigation_allowed(narrow_lossy(uri.value()))) {
    return args->put_Cancel(TRUE);
  }
  UINT64 id = 0;
  args->get_NavigationId(&id);
  // A newer navigation replaces the older one: if load 5 is still running when 6 starts, the end
  // of 5 no longer matches and only 6 decides.
  page_navigation = id;
  backend.load_started();
  return S_OK;
}

HRESULT WebViewHost::State::on_navigated(ICoreWebView2NavigationCompletedEventArgs* args) {
  // Only the end of the page's own navigation counts: one this host cancelled (a link
  // to elsewhere) ends too, unsuccessfully, and changes nothing.
  UINT64 id = 0;
  // An empty page_navigation differs from every id, so an end that comes when no page load is
  // awaited is ignored as well.
  if (failed || FAILED(args->get_NavigationId(&id)) || id != page_navigation) return S_OK;
  page_navigation.reset();
  BOOL success = FALSE;
  if (SUCCEEDED(args->get_IsSuccess(&success)) && success) {
    backend.load_finished();
    // Only the first success makes the host ready; after a reload `ready` is still true and
    // on_ready is not called again.
    if (!ready) become_ready();
    return S_OK;
  }
  backend.load_failed();
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  // This holds for a later load as well as the first: a reload that fails takes the page away for
  // good and shows the notice.
  fail(page_load_failed_notice(static_cast<int>(status)));
  return S_OK;
}

HRESULT WebViewHost::State::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskText source;
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  CoTaskText text;
  // A message that is not a string reaches the core as an empty text, which it refuses.
  const std::string body =
      SUCCEEDED(args->TryGetWebMessageAsString(text.put())) ? narrow_lossy(text.value()) : "";
  // The source goes along so that the core can judge who is asking. The reply may come at any
  // later time: it holds only a weak reference and is dropped when the host is gone.
  backend.page_message(narrow_lossy(source.value()), body,
                       [weak = weak()](const std::string& reply) {
                         if (auto state = weak.lock()) (void)state->post_json(reply);
                       });
  return S_OK;
}

HRESULT WebViewHost::State::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  if (failed) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The end of the browser process takes the whole view with it, so there is nothing to
      // reload. The event is read only for its kind, so E_ABORT serves as the code in the notice.
      fail(WebViewStage::Process, E_ABORT);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // A suspended renderer that ends is no longer asleep; the core's rule reloads the
      // page or gives it up.
      sleeping = WebViewSleep::Awake;
      (void)backend.renderer_gone();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // The runtime says so again while it lasts; a reload would lose the page's state
      // and most hangs pass.
      log_info("webview.unresponsive", std::nullopt, "the page's renderer is not responding");
      break;
    default:
      log_info(
          "webview.process", std::nullopt,
          fmt::format("a helper process of the web view failed (kind {})", static_cast<int>(kind)));
      break;
  }
  return S_OK;
}

std::expected<void, std::string> WebViewHost::State::post_json(const std::string& json) {
  // Not only once the first load has completed: the page's scripts run, and ask, while
  // the document is still loading, and their replies must reach them.
  if (failed || !view) return std::unexpected(std::string("the page is not loaded"));
  const std::wstring wide = wide_or_empty(json);
  // The text must be valid JSON, which the page receives already parsed; the runtime refuses
  // anything else, and its error text goes back to the caller.
  const HRESULT result = view->PostWebMessageAsJson(wide.c_str());
  if (FAILED(result)) return std::unexpected(hresult_message(result));
  return {};
}

// Bounds are in the parent's client coordinates, so the whole client area is covered. Call it
// after each change of the parent's size; before there is a controller it does nothing, and
// become_ready catches up.
void WebViewHost::State::fit() {
  if (!controller) return;
  RECT bounds{};
  ::GetClientRect(parent, &bounds);
  controller->put_Bounds(bounds);
}

std::shared_ptr<WebViewHost> WebViewHost::start(HWND parent, EventLoop& loop, PageBackend& backend,
                                                Handlers handlers) {
  auto state = std::make_shared<State>(parent, loop, backend, std::move(handlers));
  std::shared_ptr<WebViewHost> host(new WebViewHost(state));
  // Only now, with the state owned by a shared_ptr, can begin hand out weak references. The host
  // may come back already failed, so a handler must not rely on the caller having stored it yet.
  state->begin();
  return host;
}

WebViewHost::WebViewHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebViewHost::~WebViewHost() { state_->close(); }

void WebViewHost::close() { state_->close(); }

// Unsupported means that asking again is of no use, because the host has failed or the runtime
// cannot suspend. Refused is for the moment only: the page is not ready yet, or it is already
// asleep or on its way there.
SleepStart WebViewHost::sleep(std::function<void(bool)> done) {
  State& s = *state_;
  if (s.failed) return SleepStart::Unsupported;
  if (!s.ready || !s.view || s.sleeping != WebViewSleep::Awake) return SleepStart::Refused;
  if (!can_sleep(s.view.get())) return SleepStart::Unsupported;
  s.sleeping = put_to_sleep(s.view.get(), [weak = s.weak(), done](bool asleep) {
    auto state = weak.lock();
    if (!state) return;
    // Normal course: Suspending becomes Suspended, or Awake if the runtime declined. If wake()
    // came in between, the state is already Awake; should the suspension still succeed, the view
    // would sleep while marked awake, so it is woken again at once.
    if (state->sleeping == WebViewSleep::Suspending) {
      state->sleeping = asleep ? WebViewSleep::Suspended : WebViewSleep::Awake;
    } else if (asleep && state->view) {
      // Woken while the suspension was under way: it has no say any more.
      wake_up(state->view.get(), WebViewSleep::Suspended);
    }
    // Reports how the suspension itself ended, so `true` can arrive although the view has just
    // been woken again. It is not called if the host is gone.
    if (done) done(asleep);
  });
  return s.sleeping != WebViewSleep::Awake ? SleepStart::Started : SleepStart::Refused;
}

void WebViewHost::wake() {
  State& s = *state_;
  // The mark is set to Awake before wake_up runs, while the old state is passed on to it; a
  // suspension still under way then sees that it was overtaken.
  wake_up(s.view.get(), std::exchange(s.sleeping, WebViewSleep::Awake));
}

void WebViewHost::reload() {
  State& s = *state_;
  // A suspension still under way counts as overtaken from here, and its callback wakes the view if
  // it succeeds after all.
  s.sleeping = WebViewSleep::Awake;
  if (!s.failed && s.view) s.view->Reload();
}

// Ends the page just as an internal failure does; if the host has already failed or been closed,
// the notice is not passed on.
void WebViewHost::give_up(const std::string& notice) { state_->fail(notice); }

void WebViewHost::sync_visibility() { state_->sync_visibility(); }

bool WebViewHost::ready() const { return state_->ready; }

std::expected<void, std::string> WebViewHost::post_json(const std::string& json) {
  return state_->post_json(json);
}

void WebViewHost::fit() { state_->fit(); }

// To be called when the parent window moves: WebView2 places its popups, such as drop-down lists,
// in screen coordinates and does not notice the move by itself.
void WebViewHost::moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

// Unlike become_ready, this does not ask whether the parent is visible; that is left to the
// caller.
void WebViewHost::focus() {
  if (state_->controller)
    state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace tovik::win32
