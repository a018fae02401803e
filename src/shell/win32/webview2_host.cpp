/*
 * Hosts a WebView2 view inside an existing window and routes the page's requests to the bridge.
 * Construction starts a chain of callbacks, from environment to controller to `ready`, which
 * configures the view, subscribes to its events and only then navigates. A request is parked under
 * a number with its deferral until the bridge answers, from whatever thread. The view is used on
 * the window's thread: work from other threads goes through a mailbox that a window subclass
 * empties. A shared flag tells callbacks that outlive the host to leave it alone.
 */
#include "shell/win32/webview2_host.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <shlwapi.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/try.hpp"
#include "core/log/log.hpp"
#include "core/windows/win32/com_object.hpp"
#include "core/windows/win32/wide.hpp"
#include "shell/web_view_rules.hpp"
#include "shell/win32/webview2/callback.hpp"
#include "shell/win32/webview2/interfaces.hpp"

namespace pelmor::shell::webview2 {
namespace {

using base::Unexpected;
using windows::ShellResult;
using windows::WindowsError;
using windows::win32::from_wide;
using windows::win32::to_wide;
using webview::bridge_request;
using webview::event_message;
using webview::kResourceFilters;
using webview::kStartUrl;
using webview::navigation_allowed;
using webview::reason_phrase;
using webview::response_header_block;

constexpr std::string_view kTarget = "pelmor::shell::webview2";
// The procedure and this id together name the subclass, so installing and removing it must use the
// same pair.
constexpr UINT_PTR kSubclassId = 0x70656c6d;  // one subclass of ours per window
// A request body larger than this is refused rather than read.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
             ICoreWebView2Environment*>;
using ControllerCompleted = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>;
using NavigationStarting = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed = Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                               ICoreWebView2ProcessFailedEventArgs*>;
using ScriptCompleted = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

// HRESULT is signed, so the cast recovers the usual unsigned code: E_INVALIDARG, which is
// -2147024809 as a signed number, becomes 0x80070057.
std::string hresult_text(HRESULT hr) {
  return windows::windows_error(static_cast<std::uint32_t>(hr)).display();
}

// A getter that failed leaves the string null, which becomes empty text here, so callers need not
// test for it.
std::string text_of(const TaskString& text) {
  return text.get() == nullptr ? std::string() : from_wide(text.get());
}

// The whole body of a request; nullopt when it cannot be read or is too large.
std::optional<std::string> read_body(IStream* stream) {
  // No stream means a request without a body, which gives an empty string and not nullopt.
  std::string body;
  if (stream == nullptr) return body;
  char chunk[16 * 1024];
  while (true) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof(chunk), &got);
    if (FAILED(hr)) return std::nullopt;
    // Appended before the end is tested, because a stream may return its last bytes together with
    // S_FALSE.
    body.append(chunk, got);
    // Tested after each chunk, so at most 16 KiB beyond the limit is ever held. A body of exactly
    // 67108864 bytes passes; one byte more is refused.
    if (body.size() > kMaxBody) return std::nullopt;
    if (hr == S_FALSE || got == 0) return body;
  }
}

// Jobs for the window's thread from any other: queued here, and the window is woken to run them.
// Once the host has gone the mailbox is closed and whatever arrives is dropped.
struct Mailbox {
  // Guards `jobs` and `open`. `window` is set by the host's constructor before the mailbox is
  // given to others and does not change afterwards.
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  HWND window = nullptr;
  bool open = true;
};

UINT mailbox_message() {
  // Windows gives the same number for the same string throughout a session. It is known only at
  // run time, so it cannot be a case label in the window procedure.
  static const UINT message = RegisterWindowMessageW(L"pelmor-webview2-mailbox");
  return message;
}

// Takes a weak pointer because the sender may outlive the host; an expired mailbox simply drops
// the job.
void post(const std::weak_ptr<Mailbox>& to, std::function<void()> job) {
  const std::shared_ptr<Mailbox> mailbox = to.lock();
  if (mailbox == nullptr) return;
  // Held from the test of `open` to the push, so the host cannot close the mailbox in between and
  // leave a job behind.
  std::lock_guard lock(mailbox->mutex);
  if (!mailbox->open) return;
  mailbox->jobs.push_back(std::move(job));
  // The wake is sent after the job is queued, so the window finds it. Several wakes may be pending
  // for jobs that one drain already ran; the later ones then find an empty queue.
  PostMessageW(mailbox->window, mailbox_message(), 0, 0);
}

// Must be created on the thread that owns the parent window: that thread is recorded as the UI
// thread, and a window can be subclassed only from its own thread. The host exists before its view
// does, so its methods have to cope with an empty `view_`.
class WebView2Host final : public windows::WebViewHost {
 public:
  // Members are initialised in the order they are declared, so `options_` is already filled when
  // its label is read for `view_state_`.
  WebView2Host(HWND parent, HostOptions options)
      : parent_(parent),
        ui_thread_(GetCurrentThreadId()),
        options_(std::move(options)),
        view_state_(std::make_shared<bridge::ViewState>(options_.label)),
        mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->window = parent_;
    SetWindowSubclass(parent_, &WebView2Host::subclass_procedure, kSubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
    // Comes last, when the mailbox and the subclass are in place for the callbacks and messages
    // that creation sets off.
    start();
  }

  ~WebView2Host() override {
    // Cleared first, so that a runtime callback arriving during the steps below returns without
    // touching the host.
    alive_->store(false);
    {
      std::lock_guard lock(mailbox_->mutex);
      mailbox_->open = false;
      mailbox_->jobs.clear();
    }
    // After this the window no longer calls into the host. It comes before Close, so a late
    // WM_SIZE cannot reach a closed controller.
    RemoveWindowSubclass(parent_, &WebView2Host::subclass_procedure, kSubclassId);
    // Requests still waiting are let go: the page that made them goes with the view.
    abandon_pending();
    if (controller_) controller_->Close(controller_.get());
  }

  // Success means the script was accepted, not that it ran: nothing after the hand-over to the
  // window's thread affects the result. Later failures are only logged.
  ShellResult evaluate_script(std::string_view script) override {
    std::wstring wide = PELMOR_TRY(to_wide(script));
    on_ui([this, wide = std::move(wide)] {
      // Tested on the window's thread, where `view_` is also set, so neither it nor `waiting_`
      // needs a lock. Scripts that come too early are kept in order and run by `ready`.
      if (!view_) {
        waiting_.push_back([this, wide] { run_script(wide); });
        return;
      }
      run_script(wide);
    });
    return {};
  }

  ShellResult with_settings(const std::function<void(windows::WebViewSettings&)>& job) override {
    windows::WebViewSettings changed;
    {
      std::lock_guard lock(settings_mutex_);
      // Runs on the caller's thread with the mutex held. The mutex is not recursive, so `job` must
      // not call with_settings on the same host.
      job(settings_);
      changed = settings_;
    }
    on_ui([this, changed] {
      // Without a view there is nothing to do: the change is already in `settings_`, and `ready`
      // applies that when the view arrives.
      if (view_) apply_settings(changed);
    });
    return {};
  }

  // Unlike scripts, events are not kept for later: one that arrives before the view exists is
  // dropped, and the caller still gets success.
  ShellResult deliver_event(std::string_view name, std::string_view payload) override {
    auto message = event_message(name, payload);
    if (!message) return Unexpected(windows::layer_error(windows::kEInvalidArg, message.error()));
    std::wstring wide = PELMOR_TRY(to_wide(*message));
    on_ui([this, wide = std::move(wide)] {
      // A message posted before the page is there would be lost with the first navigation.
      if (!view_) return;
      const HRESULT hr = view_->PostWebMessageAsJson(view_.get(), wide.c_str());
      if (FAILED(hr)) {
        PELMOR_LOG_WARN(kTarget, "Failed to post an event to the page",
                        log::field("error", hresult_text(hr)));
      }
    });
    return {};
  }

 private:
  // Both references are needed until the answer: the arguments to set the response on, the
  // deferral to hold the request open after the handler has returned.
  struct Pending {
    Ref<ICoreWebView2WebResourceRequestedEventArgs> args;
    Ref<ICoreWebView2Deferral> deferral;
  };

  // Runs `job` on the window's thread: now when called there, otherwise through the mailbox.
  void on_ui(std::function<void()> job) {
    // On the window's thread the job runs before this returns, and so may overtake jobs from other
    // threads that are still in the mailbox.
    if (GetCurrentThreadId() == ui_thread_) return job();
    post(mailbox_, std::move(job));
  }

  void start() {
    // WebView2 lives in a single-threaded apartment; the window's thread joins one for good.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, meaning the thread was already in such an apartment, counts as success. A thread
    // already in a multithreaded apartment gets an error, and no view is created.
    if (FAILED(com)) return fail("Failed to enter a single-threaded apartment", com);
    auto user_data = to_wide(options_.user_data_folder);
    if (!user_data) return fail("The web view's data folder is not valid text", E_INVALIDARG);
    // The lambda holds its own copy of the shared flag, because reading `alive_` through `this`
    // would already touch a host that may be gone.
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto completed = EnvironmentCompleted::make(
        [this, alive](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          if (!alive->load()) return S_OK;
          if (FAILED(hr) || environment == nullptr) {
            // A success code with no object would be logged as if nothing were wrong, so E_POINTER
            // stands in for it.
            fail("Failed to create the WebView2 environment", FAILED(hr) ? hr : E_POINTER);
            return S_OK;
          }
          // The runtime only lends the pointer for this call; share adds the reference that keeps
          // the environment.
          environment_ = Ref<ICoreWebView2Environment>::share(environment);
          log_version();
          create_controller();
          return S_OK;
        });
    // No options object: the runtime then takes this program for one built against the newest
    // interfaces it knows, and every interface declared here is older than any runtime that has
    // this export.
    const HRESULT hr = options_.library->create_environment()(
        true, kRuntimeEvergreen, user_data->c_str(), nullptr, completed.get());
    if (FAILED(hr)) fail("Failed to start creating the WebView2 environment", hr);
  }

  void log_version() {
    TaskString version;
    if (SUCCEEDED(environment_->get_BrowserVersionString(environment_.get(), version.put()))) {
      PELMOR_LOG_INFO(kTarget, "WebView2 environment created",
                      log::field("version", text_of(version)));
    }
  }

  // Second step of the chain; needs `environment_`. It has the same shape as `start`: begin the
  // creation, then go on in a handler that checks the flag first.
  void create_controller() {
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto completed = ControllerCompleted::make(
        [this, alive](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          if (!alive->load()) return S_OK;
          if (FAILED(hr) || controller == nullptr) {
            fail("Failed to create the WebView2 controller", FAILED(hr) ? hr : E_POINTER);
            return S_OK;
          }
          controller_ = Ref<ICoreWebView2Controller>::share(controller);
          // The view is returned with a reference already counted, so put takes it over, where the
          // lent controller above needed share.
          if (FAILED(controller_->get_CoreWebView2(controller_.get(), view_.put())) || !view_) {
            fail("The WebView2 controller has no web view", E_NOINTERFACE);
            return S_OK;
          }
          ready();
          return S_OK;
        });
    const HRESULT hr = environment_->CreateCoreWebView2Controller(environment_.get(), parent_,
                                                                  completed.get());
    if (FAILED(hr)) fail("Failed to start creating the WebView2 controller", hr);
  }

  // The order matters: settings, handlers and filters must be in place before Navigate, or the
  // first page would load without them.
  void ready() {
    // Any WM_SIZE that came before the controller existed was ignored, so the size is taken from
    // the window now.
    fit();
    windows::WebViewSettings settings;
    {
      std::lock_guard lock(settings_mutex_);
      settings = settings_;
    }
    apply_settings(settings);
    if (Ref<ICoreWebView2Settings> raw; SUCCEEDED(view_->get_Settings(view_.get(), raw.put()))) {
      // The page talks to the back end by fetch alone; no object of ours is handed to scripts.
      raw->put_AreHostObjectsAllowed(raw.get(), FALSE);
      raw->put_IsWebMessageEnabled(raw.get(), TRUE);
    }
    subscribe();
    for (const std::string_view filter : kResourceFilters) {
      const std::wstring wide = to_wide(filter).value();
      const HRESULT hr = view_->AddWebResourceRequestedFilter(
          view_.get(), wide.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      // Leaves before Navigate, so the page is not opened with a filter missing.
      if (FAILED(hr)) return fail("Failed to add a resource filter", hr);
    }
    const std::wstring start = to_wide(kStartUrl).value();
    if (const HRESULT hr = view_->Navigate(view_.get(), start.c_str()); FAILED(hr)) {
      return fail("Failed to open the page", hr);
    }
    // The scripts are moved out first, so the list being walked cannot change if a script's job
    // reaches `waiting_` again; clear gives the moved-from vector a definite empty state.
    std::vector<std::function<void()>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& job : waiting) job();
  }

  void subscribe() {
    // Each registration overwrites this token. That is fine because no handler is ever removed by
    // itself.
    EventRegistrationToken token{};
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto starting = NavigationStarting::make(
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          return alive->load() ? on_navigation(args, true) : S_OK;
        });
    view_->add_NavigationStarting(view_.get(), starting.get(), &token);
    auto frame = NavigationStarting::make(
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          return alive->load() ? on_navigation(args, false) : S_OK;
        });
    view_->add_FrameNavigationStarting(view_.get(), frame.get(), &token);
    // Captures nothing of the host, so it needs no check of the flag. The same holds for the
    // process failure handler below.
    auto window = NewWindowRequested::make(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
          TaskString uri;
          args->vtbl->get_Uri(args, uri.put());
          PELMOR_LOG_WARN(kTarget, "Refused a new window", log::field("url", text_of(uri)));
          // Handled with no window given: nothing opens.
          return args->vtbl->put_Handled(args, TRUE);
        });
    view_->add_NewWindowRequested(view_.get(), window.get(), &token);
    auto resource = ResourceRequested::make(
        [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
          if (alive->load()) on_resource(args);
          return S_OK;
        });
    view_->add_WebResourceRequested(view_.get(), resource.get(), &token);
    auto failed = ProcessFailed::make(
        [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          args->vtbl->get_ProcessFailedKind(args, &kind);
          // Logged as a number, so kinds without a name here show up too: 1 is a render process
          // that exited, 2 one that does not respond.
          PELMOR_LOG_ERROR(kTarget, "A WebView2 process failed",
                           log::field("kind", static_cast<std::int64_t>(kind)));
          return S_OK;
        });
    view_->add_ProcessFailed(view_.get(), failed.get(), &token);
    // The view is closed with the host, which removes every handler with it.
  }

  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool top_level) {
    TaskString uri;
    // A destination that cannot be read cannot be checked, so it is cancelled like a refused one.
    if (FAILED(args->vtbl->get_Uri(args, uri.put()))) return args->vtbl->put_Cancel(args, TRUE);
    const std::string url = text_of(uri);
    // Comes before any change of state: a refused navigation leaves the current page, its view
    // state and its waiting requests as they were.
    if (!navigation_allowed(url)) {
      PELMOR_LOG_WARN(kTarget, "Cancelled a navigation away from the page",
                      log::field("url", url), log::field("frame", !top_level));
      return args->vtbl->put_Cancel(args, TRUE);
    }
    // A frame's navigation leaves the page in place, so its requests keep waiting.
    if (top_level) {
      view_state_->navigated(url);
      // The page that asked is going; the bridge answers none of its requests any more.
      abandon_pending();
    }
    return S_OK;
  }

  void on_resource(ICoreWebView2WebResourceRequestedEventArgs* raw_args) {
    // The request is usually answered after this handler has returned, so the arguments need a
    // reference of their own.
    auto args = Ref<ICoreWebView2WebResourceRequestedEventArgs>::share(raw_args);
    Ref<ICoreWebView2WebResourceRequest> request;
    // A request of the filtered origins never goes on to the network (where *.localhost is this
    // machine's loopback): one that cannot be read is answered here.
    if (FAILED(args->get_Request(args.get(), request.put())) || !request) {
      return answer(args, unanswerable());
    }
    TaskString uri, method;
    request->get_Uri(request.get(), uri.put());
    request->get_Method(request.get(), method.put());
    std::vector<std::pair<std::string, std::string>> headers;
    if (Ref<ICoreWebView2HttpRequestHeaders> all;
        SUCCEEDED(request->get_Headers(request.get(), all.put())) && all) {
      Ref<ICoreWebView2HttpHeadersCollectionIterator> it;
      if (SUCCEEDED(all->GetIterator(all.get(), it.put())) && it) {
        // Starts as FALSE, so if the query below fails the request goes on with no headers.
        BOOL has = FALSE;
        it->get_HasCurrentHeader(it.get(), &has);
        while (has) {
          TaskString name, value;
          if (SUCCEEDED(it->GetCurrentHeader(it.get(), name.put(), value.put()))) {
            // Stored as a list of pairs, so a header name that occurs twice stays as two entries
            // in their original order.
            headers.emplace_back(text_of(name), text_of(value));
          }
          // A failed move may leave `has` TRUE, and without the break the loop would read the same
          // header forever.
          if (FAILED(it->MoveNext(it.get(), &has))) break;
        }
      }
    }
    windows::win32::ComPtr<IStream> content;
    request->get_Content(request.get(), content.put());
    // Holds the request open past the end of this handler. If none can be had, a later answer
    // would come too late, so the request is answered on the spot.
    Ref<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(args.get(), deferral.put())) || !deferral) {
      return answer(args, unanswerable());
    }
    const std::uint64_t id = next_request_++;
    // Stored before the bridge is called, because the bridge may answer at once and `complete`
    // looks the number up here. From here on `args` is empty, and the request is reached through
    // `id`.
    pending_[id] = Pending{std::move(args), std::move(deferral)};

    std::optional<std::string> body = read_body(content.get());
    if (!body) {
      // Stands for both outcomes of read_body: a failed read and a body over the limit get the
      // same 413.
      return complete(id, bridge::Response{413, {{"Content-Type", "text/plain; charset=utf-8"}},
                                           "The request's body could not be read"});
    }
    bridge::Request converted =
        bridge_request(text_of(method), text_of(uri), std::move(headers), std::move(*body));
    // The answer may come from any thread, at once or much later; it is carried back here. The
    // bridge gives none for a page that has gone.
    const std::weak_ptr<Mailbox> mailbox = mailbox_;
    // Copied for the callback, which may run after the host has gone and so cannot read the
    // member.
    const DWORD ui_thread = ui_thread_;
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    options_.bridge->handle(
        converted, view_state_,
        [this, mailbox, ui_thread, alive, id](bridge::Response response) {
          // On the window's thread the flag decides whether the host may be used. On other threads
          // `this` is not touched at all; it only travels in a job that a closed mailbox drops.
          if (GetCurrentThreadId() == ui_thread) {
            if (alive->load()) complete(id, std::move(response));
            return;
          }
          // std::function needs a copyable job, and its captures are constant inside the lambda.
          // Through the shared pointer the response, with its body, can still be moved out instead
          // of copied.
          auto carried = std::make_shared<bridge::Response>(std::move(response));
          post(mailbox, [this, id, carried] { complete(id, std::move(*carried)); });
        });
  }

  static bridge::Response unanswerable() {
    return bridge::Response{503, {{"Content-Type", "text/plain; charset=utf-8"}}, ""};
  }

  // The requests move to a local map first, so `pending_` is already empty while they are
  // answered. If the bridge answers request 7 after this, `complete` finds no 7 and ignores it.
  void abandon_pending() {
    std::map<std::uint64_t, Pending> pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, waiting] : pending) {
      answer(waiting.args, unanswerable());
      waiting.deferral->Complete(waiting.deferral.get());
    }
  }

  // Removes the request before answering it, so a second answer for the same number does nothing.
  // Complete is called even if setting the response failed, since otherwise the page would wait
  // on.
  void complete(std::uint64_t id, bridge::Response response) {
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    Pending pending = std::move(found->second);
    pending_.erase(found);
    answer(pending.args, std::move(response));
    pending.deferral->Complete(pending.deferral.get());
  }

  // Sets the response of a request.
  void answer(const Ref<ICoreWebView2WebResourceRequestedEventArgs>& args,
              bridge::Response response) {
    if (!environment_) return;
    // SHCreateMemStream copies the bytes into the stream and returns an owned reference, which put
    // stores. `response` may therefore go while the runtime is still reading.
    windows::win32::ComPtr<IStream> stream;
    *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                      static_cast<UINT>(response.body.size()));
    // Text that cannot be converted becomes empty, so the page still gets its status and body. The
    // same goes for the headers.
    const std::wstring reason = to_wide(reason_phrase(response.status)).value_or(L"");
    const std::wstring headers =
        to_wide(response_header_block(response.headers)).value_or(std::wstring());
    Ref<ICoreWebView2WebResourceResponse> made;
    // The null test matters because a failed stream creation gives no error code, only a null
    // pointer. From here `hr` carries the first failure to the single log line below.
    HRESULT hr = stream ? environment_->CreateWebResourceResponse(
                              environment_.get(), stream.get(), response.status, reason.c_str(),
                              headers.c_str(), made.put())
                        : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = args->put_Response(args.get(), made.get());
    if (FAILED(hr)) {
      PELMOR_LOG_ERROR(kTarget, "Failed to answer a request of the page",
                       log::field("error", hresult_text(hr)));
    }
  }

  // Needs `view_`; both callers make sure of it. Failure can show in two places: at once from
  // ExecuteScript, or later in the handler, which uses nothing of the host and so may run after it
  // has gone.
  void run_script(const std::wstring& script) {
    auto done = ScriptCompleted::make([](HRESULT hr, LPCWSTR) -> HRESULT {
      if (FAILED(hr)) {
        PELMOR_LOG_WARN(kTarget, "A script of the back end failed",
                        log::field("error", hresult_text(hr)));
      }
      return S_OK;
    });
    const HRESULT hr = view_->ExecuteScript(view_.get(), script.c_str(), done.get());
    if (FAILED(hr)) {
      PELMOR_LOG_WARN(kTarget, "Failed to run a script of the back end",
                      log::field("error", hresult_text(hr)));
    }
  }

  // Each setting is set on its own and a failure is ignored, so one that is refused does not hold
  // back the others.
  void apply_settings(const windows::WebViewSettings& settings) {
    Ref<ICoreWebView2Settings> raw;
    if (FAILED(view_->get_Settings(view_.get(), raw.put())) || !raw) return;
    raw->put_AreDefaultContextMenusEnabled(raw.get(), settings.default_context_menus);
    raw->put_AreDevToolsEnabled(raw.get(), settings.dev_tools);
    raw->put_IsZoomControlEnabled(raw.get(), settings.zoom_control);
    raw->put_IsStatusBarEnabled(raw.get(), settings.status_bar);
  }

  // The web view fills the window's client area; hidden while the window is minimized.
  void fit() {
    // The window can be resized before the controller arrives; `ready` calls this again when it
    // has.
    if (!controller_) return;
    RECT client{};
    GetClientRect(parent_, &client);
    const bool visible = IsIconic(parent_) == FALSE;
    controller_->put_IsVisible(controller_.get(), visible ? TRUE : FALSE);
    // The client area of a minimized window is empty, so the old bounds are kept. A 1280 by 720
    // client area gives the rectangle 0, 0, 1280, 720, and restoring the window sends WM_SIZE,
    // which shows the view and measures again.
    if (visible) controller_->put_Bounds(controller_.get(), client);
  }

  // Only logs. There is no retry, and the host stays usable as an object.
  void fail(std::string_view what, HRESULT hr) {
    PELMOR_LOG_ERROR(kTarget, "{}", what, log::field("error", hresult_text(hr)),
                     log::field("window", options_.label));
  }

  void drain() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mailbox_->mutex);
      // Swapped out under the lock and run without it, because a job may lead to another post,
      // which takes the same mutex. Jobs run in the order they were queued.
      jobs.swap(mailbox_->jobs);
    }
    for (auto& job : jobs) job();
  }

  static LRESULT CALLBACK subclass_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR, DWORD_PTR data) {
    // This is the `this` pointer given to SetWindowSubclass. It is valid because the destructor
    // removes the subclass.
    auto* host = reinterpret_cast<WebView2Host*>(data);
    if (message == mailbox_message()) {
      // The message is ours alone, so it ends here and is not passed on like the others.
      host->drain();
      return 0;
    }
    switch (message) {
      case WM_SIZE:
        host->fit();
        break;
      case WM_MOVE:
        if (host->controller_) {
          // The view's position on the screen changes with the window although its bounds in the
          // parent do not, so the runtime has to be told.
          host->controller_->NotifyParentWindowPositionChanged(host->controller_.get());
        }
        break;
      case WM_NCDESTROY:
        // The last message a window gets; a subclass has to be removed before its window is gone.
        RemoveWindowSubclass(hwnd, &WebView2Host::subclass_procedure, kSubclassId);
        break;
      default:
        break;
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }

  // Not owned: the host neither creates nor destroys the window.
  HWND parent_;
  DWORD ui_thread_;
  HostOptions options_;
  std::shared_ptr<bridge::ViewState> view_state_;
  std::shared_ptr<Mailbox> mailbox_;
  // Cleared when the host goes, for callbacks the runtime still holds.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Members go in reverse order of declaration, so the view is released first, then the
  // controller, then the environment that made them.
  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  // Guards `settings_` alone, the one member that with_settings touches from the calling thread.
  std::mutex settings_mutex_;
  windows::WebViewSettings settings_;
  std::vector<std::function<void()>> waiting_;  // until the view is there
  // Requests whose deferral is still open, by number. Numbers start at 1 and are not reused, so a
  // late answer cannot hit a newer request.
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_request_ = 1;
};

}  // namespace

// Returns while the view is still being created. Failures in creating it are logged and do not
// show in the result.
std::unique_ptr<windows::WebViewHost> make_webview2_host(HWND parent, HostOptions options) {
  return std::make_unique<WebView2Host>(parent, std::move(options));
}

}  // namespace pelmor::shell::webview2
