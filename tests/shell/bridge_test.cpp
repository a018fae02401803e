// The bridge's request handler on the simulated machine: origins, the access-control list of the
// built-in commands, statuses and bodies, and replies to pages that have gone.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "app/permission_set.hpp"
#include "commands/command_line.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/shell/shell_commands.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::bridge {
namespace {

// Puts a Bridge over a simulated machine, with the real command table and permission list. post()
// builds a front-end call and hands it to send(), which gives the request to the bridge and
// returns the reply if it came before handle() returned.
class BridgeTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so bridge_ comes after the table, app handle and
  // permissions it is given, and after hold_main_ and held_, which its last callback uses.
  BridgeTest()
      : table_(runtime_),
        permissions_(app::resolve_desktop_capability()),
        bridge_(
            table_, app_, sim_.shell(),
            [this](const BuiltInCall& call) {
              return app::check_permission(
                  permissions_, {call.command, call.window, call.webview,
                                 call.local ? app::CallOrigin::kLocal : app::CallOrigin::kRemote});
            },
            [](std::string_view path) -> std::optional<Response> {
              // Knows a single page; an empty result is what the bridge turns into a 404.
              if (path != "/index.html") return std::nullopt;
              return Response{200, {{"Content-Type", "text/html"}}, "<p>page</p>"};
            },
            AppIdentity{"pelmor", "0.2.4", "app.pelmor.desktop"},
            [this](std::function<void()> job) {
              // Stands in for the main thread. Running the job at once lets send() return with the
              // answer; with hold_main_ set, the test decides when each job runs.
              if (hold_main_) {
                held_.push_back(std::move(job));
              } else {
                job();
              }
            }) {
    pelmor::testing::manage_machine(app_, sim_.machine());
    // Both installers return a list of failures, so empty means that the commands were registered.
    EXPECT_TRUE(commands::install_builtin_commands(table_, app_).empty());
    EXPECT_TRUE(shell::install_shell(table_, app_).empty());
    // Calls are accepted only from a view that shows the page, so the default view has to navigate
    // before a test posts anything.
    view_->navigated("http://pelmor.localhost/index.html");
  }
  // This body runs before the members are destroyed, so the runtime stops while the table, app
  // handle and bridge still exist.
  ~BridgeTest() override { runtime_.shutdown(); }

  struct Answer {
    int status = 0;
    std::string body;
    std::optional<std::string> allow_origin;
  };

  // Posts a command from the main window's page, as the front end's invoke does.
  std::optional<Answer> post(std::string_view command, std::string body,
                             std::string origin = std::string(kPageOrigin),
                             const std::shared_ptr<ViewState>& view = nullptr) {
    // The command goes into the URL as given, with no escaping, so tests can pass "open%5Furl" or
    // "a%2Fb" to see how the bridge decodes it.
    Request request{"POST", std::string(kIpcOrigin) + "/" + std::string(command), {}, body};
    // An empty origin leaves the header out altogether, which differs from sending "null".
    if (!origin.empty()) request.headers.push_back({"Origin", origin});
    request.headers.push_back({std::string(kWindowHeader), "main"});
    return send(request, view ? view : view_);
  }

  // An empty result means no reply yet. The callback writes to a local of this call, so a test
  // that holds the job must make sure its reply is dropped, as by navigating the view first.
  std::optional<Answer> send(const Request& request, const std::shared_ptr<ViewState>& view) {
    std::optional<Answer> answer;
    bridge_.handle(request, view, [&answer](Response response) {
      // Copied into a string because the response ends with the callback.
      auto allow = response.header("Access-Control-Allow-Origin");
      answer = Answer{response.status, response.body,
                      allow ? std::optional<std::string>(std::string(*allow)) : std::nullopt};
    });
    return answer;
  }

  windows::sim::SimMachine sim_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  app::PermissionSet permissions_;
  bool hold_main_ = false;
  // Jobs wait here in the order they were posted, oldest at the front.
  std::deque<std::function<void()>> held_;
  Bridge bridge_;
  // The label has to equal the window name post() sends in its header, or the call is refused.
  std::shared_ptr<ViewState> view_ = std::make_shared<ViewState>("main");
};

TEST_F(BridgeTest, OnlyThePageOriginFromAViewShowingItMayCall) {
  struct Case {
    std::string origin;
    std::string view_url;
    int status;
  };
  // The origin must match exactly: another scheme, an explicit default port, capitals or a longer
  // host name with the right beginning are each refused.
  const Case cases[] = {
      {"http://pelmor.localhost", "http://pelmor.localhost/index.html", 200},
      {"", "http://pelmor.localhost/index.html", 403},
      {"null", "http://pelmor.localhost/index.html", 403},
      {"https://pelmor.localhost", "http://pelmor.localhost/index.html", 403},
      {"http://pelmor.localhost:80", "http://pelmor.localhost/index.html", 403},
      {"http://pelmor.localhost.evil.example", "http://pelmor.localhost/index.html", 403},
      {"http://evil.example", "http://pelmor.localhost/index.html", 403},
      {"HTTP://PELMOR.LOCALHOST", "http://pelmor.localhost/index.html", 403},
      {"http://ipc.localhost", "http://pelmor.localhost/index.html", 403},
      // The right header from a view that shows another page is still refused.
      {"http://pelmor.localhost", "https://evil.example/", 403},
      {"http://pelmor.localhost", "about:blank", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + " from " + c.view_url);
    // A view for each case keeps one case's navigation from deciding the next.
    auto view = std::make_shared<ViewState>("main");
    view->navigated(c.view_url);
    // The simulated machine keeps its list of opened URLs across cases, so only the growth is
    // compared: one more for an accepted call, none for a refused one.
    const std::size_t before = sim_.child_processes().shell_opens().size();
    auto answer = post("open_url", R"({"url":"https://example.com"})", c.origin, view);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // Nothing runs for a refused caller.
    EXPECT_EQ(sim_.child_processes().shell_opens().size(), before + (c.status == 200 ? 1 : 0));
    if (c.status == 200) {
      EXPECT_EQ(answer->allow_origin, "http://pelmor.localhost");
    } else {
      // A refused page is not given the header that would let it read the reply.
      EXPECT_EQ(answer->allow_origin, std::nullopt);
    }
  }
}

TEST_F(BridgeTest, StatusesAndBodiesOfCommandCalls) {
  // Spaces around the URL do not make the command fail.
  auto reply = post("open_url", R"({"url":" https://example.com "})");
  EXPECT_EQ(reply->status, kStatusReply);
  EXPECT_EQ(reply->body, "null");

  // The command itself ran and failed, so the body is its structured error. The refusals below
  // come from outside the command and have a plain JSON string as body.
  auto error = post("open_url", R"({"url":"http://example.com"})");
  EXPECT_EQ(error->status, kStatusCommandError);
  EXPECT_EQ(error->body, R"({"type":"Operation","message":{"message":"Unsupported URL scheme for )"
                         R"(http://example.com"}})");

  // An argument is missing, so the call is refused before the command can run.
  auto refused = post("open_url", R"({})");
  EXPECT_EQ(refused->status, kStatusRefused);
  EXPECT_TRUE(refused->body.starts_with("\"")) << refused->body;

  auto not_json = post("open_url", "{");
  EXPECT_EQ(not_json->status, kStatusRefused);

  auto unknown = post("no_such_command", "{}");
  EXPECT_EQ(unknown->status, kStatusRefused);
  EXPECT_EQ(unknown->body,
            nlohmann::json(commands::command_not_found_text("no_such_command")).dump());

  // %5F is an underscore: the name is decoded before the command is looked up.
  auto escaped = post("open%5Furl", R"({"url":"https://example.com/e"})");
  EXPECT_EQ(escaped->status, kStatusReply);
  EXPECT_EQ(sim_.child_processes().shell_opens().back(), "https://example.com/e");

  // %2F decodes to a slash, and a name with a slash is not found, whether the slash came escaped
  // or plain.
  EXPECT_EQ(post("a%2Fb", "{}")->status, kStatusNotFound);
  EXPECT_EQ(post("open_url/x", "{}")->status, kStatusNotFound);

  // The origin is right, but the header names "settings" while the view is labelled "main", and
  // that mismatch alone is enough to refuse.
  Request other_window{"POST", "http://ipc.localhost/get_build_info", {}, "{}"};
  other_window.headers = {{"Origin", "http://pelmor.localhost"}, {"Pelmor-Window", "settings"}};
  EXPECT_EQ(send(other_window, view_)->status, kStatusForbidden);

  Request get{
      "GET", "http://ipc.localhost/get_build_info", {{"Origin", "http://pelmor.localhost"}}, ""};
  EXPECT_EQ(send(get, view_)->status, kStatusMethodNotAllowed);
  // A preflight is answered without running the command, and its origin is checked as for a call.
  Request preflight{"OPTIONS",
                    "http://ipc.localhost/get_build_info",
                    {{"Origin", "http://pelmor.localhost"}},
                    ""};
  auto allowed = send(preflight, view_);
  EXPECT_EQ(allowed->status, 204);
  EXPECT_EQ(allowed->allow_origin, "http://pelmor.localhost");
  preflight.headers = {{"Origin", "http://evil.example"}};
  EXPECT_EQ(send(preflight, view_)->status, kStatusForbidden);
}

TEST_F(BridgeTest, BuiltInCommandsPassTheAccessControlList) {
  struct Case {
    std::string command;
    std::string body;
    int status;
    std::string reply;  // empty: not compared
  };
  // The cases share one bridge and run in order: maximize makes the first is_maximized true, and
  // the toggle makes the second false. A 403 is a command outside the list; a 400 is one that
  // passes the list but has nothing behind it in this shell.
  const Case cases[] = {
      {"plugin:window|start_dragging", "{}", 200, "null"},
      {"plugin:window|maximize", "{}", 200, "null"},
      {"plugin:window|is_maximized", "{}", 200, "true"},
      {"plugin:window|internal_toggle_maximize", "{}", 200, "null"},
      {"plugin:window|is_maximized", "{}", 200, "false"},
      {"plugin:app|version", "{}", 200, "\"0.2.4\""},
      {"plugin:app|name", "{}", 200, "\"pelmor\""},
      {"plugin:app|identifier", "{}", 200, "\"app.pelmor.desktop\""},
      {"plugin:window|set_size", "{}", 403,
       "\"plugin:window|set_size not allowed by the access-control list\""},
      {"plugin:webview|clear_all_browsing_data", "{}", 403, ""},
      {"plugin:store|set", "{}", 400, "\"plugin:store|set is not provided by this shell\""},
      {"plugin:updater|download_and_install", "{}", 400, ""},
      {"plugin:event|listen", R"({"event":"startup-progress-event"})", 200, "1"},
      {"plugin:event|emit", R"({"event":"ping","payload":{"n":1}})", 200, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = post(c.command, c.body);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (!c.reply.empty()) {
      EXPECT_EQ(answer->body, c.reply);
    }
  }
  // The id 1 is the number that listen returned above, and the one unlisten has to pass back.
  EXPECT_EQ(bridge_.listeners("main"),
            (std::map<std::string, std::set<std::uint64_t>>{{"startup-progress-event", {1}}}));
  EXPECT_EQ(
      post("plugin:event|unlisten", R"({"event":"startup-progress-event","eventId":1})")->status,
      200);
  EXPECT_TRUE(bridge_.listeners("main").empty());
  // Emitted events end up at the window's web view, with the payload as compact JSON text.
  auto* web_view = sim_.shell().recording_web_view("main");
  ASSERT_NE(web_view, nullptr);
  ASSERT_FALSE(web_view->events().empty());
  EXPECT_EQ(web_view->events().back().name, "ping");
  EXPECT_EQ(web_view->events().back().payload, R"({"n":1})");

  // A built-in from a view with another label is refused, even one the list allows.
  auto other = std::make_shared<ViewState>("settings");
  // This view shows the page, and the request below carries no window header, so the label is the
  // only thing left to refuse it for. %7C in its URL is the "|" of the command name.
  other->navigated("http://pelmor.localhost/");
  Request drag{"POST",
               "http://ipc.localhost/plugin:window%7Cstart_dragging",
               {{"Origin", "http://pelmor.localhost"}},
               "{}"};
  EXPECT_EQ(send(drag, other)->status, kStatusForbidden);
}

TEST_F(BridgeTest, RefusedBuiltInsChangeNoWindow) {
  struct Case {
    std::string command;
    std::string origin;
    std::string label;
    std::string view_url;
    std::string body;  // empty: not compared
  };
  const Case cases[] = {
      // Another window's page, though the list allows the command from the main window.
      {"plugin:window|minimize", "http://pelmor.localhost", "settings", "http://pelmor.localhost/",
       "\"plugin:window|minimize not allowed by the access-control list\""},
      {"plugin:window|close", "http://pelmor.localhost", "settings", "http://pelmor.localhost/",
       ""},
      // A remote page, whatever the command.
      {"plugin:window|maximize", "https://evil.example", "main", "https://evil.example/", ""},
      {"plugin:window|close", "http://pelmor.localhost", "main", "https://evil.example/", ""},
      {"plugin:event|emit", "http://evil.example", "main", "http://pelmor.localhost/", ""},
  };
  // The window has to exist, so that a command wrongly let through would have something to change
  // and would show in the recorded operations.
  ASSERT_TRUE(sim_.shell().create_window({.label = "settings", .title = "Settings"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label + " at " + c.view_url);
    auto view = std::make_shared<ViewState>(c.label);
    view->navigated(c.view_url);
    // Taken anew for each case, after the window creation above, so the comparison covers just
    // this request.
    const std::vector<std::string> before = sim_.shell().operations();
    const std::size_t delivered = sim_.shell().recording_web_view("main")->events().size();
    // One body serves all the cases; it has the fields emit needs, so a refused emit cannot be
    // blamed on its arguments.
    Request request{"POST",
                    "http://ipc.localhost/" + c.command,
                    {{"Origin", c.origin}},
                    R"({"event":"ping","payload":1})"};
    auto answer = send(request, view);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, kStatusForbidden);
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body);
    }
    EXPECT_EQ(sim_.shell().operations(), before);
    EXPECT_EQ(sim_.shell().recording_web_view("main")->events().size(), delivered);
  }
  // The same call from the main window's page runs.
  EXPECT_EQ(post("plugin:window|minimize", "{}")->status, kStatusReply);
  EXPECT_EQ(sim_.shell().operations().back(), "minimize main");
}

TEST_F(BridgeTest, AReplyToAPageThatHasGoneIsDropped) {
  hold_main_ = true;
  auto first = post("open_url", R"({"url":"https://example.com/late"})");
  EXPECT_FALSE(first);  // not answered yet: the job waits for the main thread
  // The URL is the same as before, yet this counts as a new page: replies are tied to the
  // navigation, not to the address.
  view_->navigated("http://pelmor.localhost/index.html");
  ASSERT_EQ(held_.size(), 1u);
  bool answered = false;
  // The job runs (the command does its work) but its reply finds another page and goes nowhere.
  bridge_.handle(Request{"POST",
                         "http://ipc.localhost/get_build_info",
                         {{"Origin", "http://pelmor.localhost"}},
                         "{}"},
                 view_, [&answered](Response) { answered = true; });
  // The front job is the post from before the navigation. It must not set the flag, which belongs
  // to the call made after it; the second job does.
  held_.front()();
  held_.pop_front();
  EXPECT_FALSE(answered);
  held_.front()();
  EXPECT_TRUE(answered);

  // A view that is gone altogether gets nothing either.
  auto gone = std::make_shared<ViewState>("main");
  gone->navigated("http://pelmor.localhost/");
  // The last job was run but not removed, so the queue is emptied to put the next request's job at
  // the front.
  held_.clear();
  bool late = false;
  bridge_.handle(Request{"POST",
                         "http://ipc.localhost/get_build_info",
                         {{"Origin", "http://pelmor.localhost"}},
                         "{}"},
                 gone, [&late](Response) { late = true; });
  // Drops the test's only reference while the job waits. If the bridge kept the view alive for the
  // job, the reply would still arrive.
  gone.reset();
  held_.front()();
  EXPECT_FALSE(late);
}

TEST_F(BridgeTest, PagesComeFromTheAssetsAndUnknownPathsAre404) {
  // The asset callback knows only "/index.html", so this is served only if the query is cut off
  // before the lookup.
  Request page{"GET", "http://pelmor.localhost/index.html?x=1", {}, ""};
  auto served = send(page, view_);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "<p>page</p>");
  page.url = "http://pelmor.localhost/missing.js";
  EXPECT_EQ(send(page, view_)->status, kStatusNotFound);
  // An address on neither the page's origin nor the command origin gets a 404, with no asset
  // served.
  page.url = "https://elsewhere.example/";
  EXPECT_EQ(send(page, view_)->status, kStatusNotFound);
  // The path exists, so the 405 is for the method: pages are not served to a POST.
  page.method = "POST";
  page.url = "http://pelmor.localhost/index.html";
  EXPECT_EQ(send(page, view_)->status, kStatusMethodNotAllowed);
}

}  // namespace
}  // namespace pelmor::bridge
