// vantrel-floor: the least a GTK 3 + WebKitGTK 4.1 tray window can cost. A
// GtkApplication with a hidden window holding one web view, made with the
// tray's own web context and view settings and served from memory on the
// tray's app:// scheme; no tray icon, no bridge to native code, no CLI.
// The probes under tools/ run it beside vantrel-tray and print both.
//
//   vantrel-floor [--page=line|pulse|ours] [--report=FILE] [--show] [--engine-defaults]
//
// --page=line  (default) a one-line page;
// --page=pulse the one-line page and two small dots stepped through the
//              levels of the tray's pulse (a live dot every 1.8 s, the health
//              dot every 2.4 s, both on one 300 ms clock, so each tick is one
//              repaint), only while the window is shown and has the focus:
//              what the least page repainting as often as the tray's costs;
// --page=ours  the tray's own page, the content built into vantrel-tray,
//              served with its security policy; its agents reads are
//              answered in the page from FILE (an agents report, such as
//              tests/fixtures/green-three-agents.json) without native code;
// --show       shows the window at start instead of keeping it hidden;
// --engine-defaults  leaves WebKit's environment alone instead of setting
//              what the tray sets for its web engine (JSC_useJIT, ...).
//
// A second start, or org.freedesktop.Application.Activate on its
// application id, shows the window; closing it only hides it; SIGTERM or
// SIGINT ends the program. Standard output gets one line when the page has
// loaded ("loaded") and one each time the window is mapped ("mapped"), for
// the probes to time.
#include <brotli/encode.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app_config.h"
#include "content_scheme.h"
#include "content_table.h"
#include "locked_down_view.h"
#include "web_engine_environment.h"

namespace {

using vantrel::shell::ContentEntry;

constexpr const char* kApplicationId = "dev.vantrel.floor";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kStartUri = "app://localhost/index.html";

enum class Page { line, pulse, ours };

struct Options {
  Page page = Page::line;
  bool show_at_start = false;
  bool engine_defaults = false;
  std::string report_file;
};

// The one-line page, Brotli-compressed at start like the tray's content is
// at build time, so both pages go through the same scheme handler.
class OneLinePage {
 public:
  OneLinePage() {
    static constexpr char kPage[] =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vantrel floor</title>"
        "</head><body><p>Vantrel floor</p></body></html>";
    const std::size_t size = std::strlen(kPage);
    std::size_t compressed_size = BrotliEncoderMaxCompressedSize(size);
    compressed_.resize(compressed_size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, size,
                          reinterpret_cast<const uint8_t*>(kPage), &compressed_size,
                          compressed_.data());
    compressed_.resize(compressed_size);
    entry_ = ContentEntry{"/index.html", compressed_.data(), compressed_.size(), size};
  }
  std::span<const ContentEntry> table() const { return {&entry_, 1}; }

 private:
  std::vector<unsigned char> compressed_;
  ContentEntry entry_{};
};

// Stands in for the tray's bridge in the page: agents reads answer the
// report given on the command line, everything else fails, all without a
// call into native code (so the program's process keeps no script engine
// of its own, unlike the tray's reply-based bridge).
std::string stand_in_bridge_script(const std::string& report_file) {
  std::string report;
  gchar* text = nullptr;
  if (!report_file.empty() && g_file_get_contents(report_file.c_str(), &text, nullptr, nullptr)) {
    report = text;
    g_free(text);
  }
  std::string result;
  if (report.empty()) {
    result = "{health: 'red', report: null, error: 'vantrel-floor: no --report given', "
             "command: 'vantrel agents --json', cli_path: null, cli_resolved_via: 'floor'}";
  } else {
    // A JSON document is a script expression as it stands.
    result = "{health: 'green', report: " + report +
             ", error: null, command: 'vantrel agents --json', cli_path: '/usr/bin/vantrel', "
             "cli_resolved_via: 'floor'}";
  }
  return "(() => {\n'use strict';\nconst result = JSON.stringify(" + result +
         ");\n"
         "const invoke = (command) => (command === 'get_agents' || command === "
         "'get_agents_federated')\n"
         "  ? Promise.resolve(JSON.parse(result))\n"
         "  : Promise.reject(new Error(command + ': not in the floor program'));\n"
         "Object.defineProperty(window, 'vantrelBridge', {value: Object.freeze({invoke, listen() "
         "{}})});\n"
         "})();\n";
}

// Adds the two dots to the one-line page and steps them on one clock, the
// way the tray's page draws its pulse: every 300 ms each dot takes the next
// of the levels that styles.css gives the tray's steps (the design's curve
// at each step; six steps for a live dot's 1.8 s, eight for the health
// dot's 2.4 s, which has a halo that fades with it). A user script, so the
// page and its security policy stay those of the one-line page.
constexpr const char kPulseScript[] = R"js((() => {
'use strict';
const startedAt = Date.now();
const tickMs = 300;
const dot = (px) => {
  const d = document.createElement('span');
  d.style.cssText = `display:inline-block;width:${px}px;height:${px}px;border-radius:50%;` +
    'margin:0 6px;background-color:rgb(34, 160, 90)';
  document.body.appendChild(d);
  return d;
};
const pulses = [
  { dot: dot(6), halo: false, levels: [1, 0.524, 0.38, 0.35, 0.826, 0.97] },
  { dot: dot(7), halo: true, levels: [1, 0.605, 0.429, 0.366, 0.35, 0.745, 0.921, 0.984] },
];
let timeout = null;
const step = () => {
  clearTimeout(timeout);
  timeout = null;
  const run = !document.hidden && document.hasFocus();
  const since = Math.max(0, Date.now() - startedAt);
  const tick = Math.floor(since / tickMs);
  for (const pulse of pulses) {
    const level = run ? pulse.levels[tick % pulse.levels.length] : 1;
    pulse.dot.style.backgroundColor = `rgba(34, 160, 90, ${level})`;
    if (pulse.halo) pulse.dot.style.boxShadow = `0 0 0 2px rgba(34, 160, 90, ${0.18 * level})`;
  }
  if (run) timeout = setTimeout(step, (tick + 1) * tickMs - since);
};
window.addEventListener('focus', step);
window.addEventListener('blur', step);
document.addEventListener('visibilitychange', step);
step();
})();
)js";

class Floor {
 public:
  explicit Floor(Options options) : options_(std::move(options)) {
    application_ = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  }
  ~Floor() {
    if (window_) gtk_widget_destroy(window_);
    if (context_) g_object_unref(context_);
    g_object_unref(application_);
  }

  int run(char* program) {
    for (int signal_number : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            g_application_quit(G_APPLICATION(data));
            return G_SOURCE_CONTINUE;
          },
          application_);
    }
    char* program_only[] = {program, nullptr};
    return g_application_run(G_APPLICATION(application_), 1, program_only);
  }

 private:
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Floor*>(data);
    if (self->window_) {
      self->show();  // a second start
      return;
    }
    g_application_hold(G_APPLICATION(self->application_));  // no visible window keeps it alive
    self->create_window();
    if (self->options_.show_at_start) self->show();
  }

  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;
  }

  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer) {
    std::puts("mapped");
    std::fflush(stdout);
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::puts("loaded");
    std::fflush(stdout);
  }

  void create_window() {
    // The tray's web context, settings and policies, made by the same
    // functions as the tray's.
    context_ = vantrel::shell::new_web_context();
    if (options_.page == Page::ours) {
      content_ = std::make_unique<vantrel::shell::ContentScheme>(
          vantrel::shell::embedded_content(), "localhost", vantrel::shell::kContentSecurityPolicy);
    } else {
      content_ = std::make_unique<vantrel::shell::ContentScheme>(
          one_line_page_.table(), "localhost", vantrel::shell::kContentSecurityPolicy);
    }
    content_->register_on(context_, "app");

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    if (options_.page == Page::ours) {
      add_user_script(manager, stand_in_bridge_script(options_.report_file),
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    } else if (options_.page == Page::pulse) {
      add_user_script(manager, kPulseScript, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    }
    WebKitWebView* view = vantrel::shell::new_locked_down_view(context_, manager, kOrigin);
    g_object_unref(manager);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

    // The tray window's size and hints, without its icon and appearance.
    const vantrel::shell::WindowDefinition definition;
    window_ = gtk_application_window_new(application_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_role(window, "main");
    gtk_window_set_title(window, "Vantrel floor");
    gtk_window_set_default_size(window, definition.width, definition.height);
    GdkGeometry hints{};
    hints.min_width = definition.min_width;
    hints.min_height = definition.min_height;
    hints.max_width = definition.max_width;
    hints.max_height = G_MAXSHORT;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, kStartUri);
    gtk_widget_realize(window_);
  }

  static void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                              WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  void show() {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  Options options_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  OneLinePage one_line_page_;
  std::unique_ptr<vantrel::shell::ContentScheme> content_;
  GtkWidget* window_ = nullptr;
};

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--page=line") {
      options->page = Page::line;
    } else if (arg == "--page=pulse") {
      options->page = Page::pulse;
    } else if (arg == "--page=ours") {
      options->page = Page::ours;
    } else if (arg.rfind("--report=", 0) == 0) {
      options->report_file = arg.substr(std::strlen("--report="));
    } else if (arg == "--show") {
      options->show_at_start = true;
    } else if (arg == "--engine-defaults") {
      options->engine_defaults = true;
    } else {
      std::fprintf(stderr, "vantrel-floor: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fputs("usage: vantrel-floor [--page=line|pulse|ours] [--report=FILE] [--show] "
               "[--engine-defaults]\n",
               stderr);
    return 2;
  }
  // Before WebKit starts and before any thread exists, like the tray does.
  if (!options.engine_defaults) vantrel::shell::prefer_light_web_engine();
  g_set_prgname(kApplicationId);
  Floor floor(std::move(options));
  return floor.run(argv[0]);
}
