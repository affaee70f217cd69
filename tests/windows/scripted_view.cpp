// The Windows test build's web view: a scripted stand-in behind the same
// seam as WebView2. It takes its script line by line from
// %VANTREL_TEST_DIR%\commands.txt while the program runs and records what
// happens in record.jsonl:
//   fetch <uri>     the request is answered as every web view host answers
//                   it (content_response.h); recorded: status, headers,
//                   body (base64)
//   send <message>  a message from the page (app://localhost/index.html)
//                   goes through the real bridge dispatcher (origin check,
//                   request parser, workers, replies on the UI thread)
// Everything the program posts to the page (replies, agents-refreshed) is
// recorded as {"page": ...}, the desktop preferences as {"preferences": ...}.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bridge_dispatch.h"
#include "bridge_message.h"
#include "content_response.h"
#include "test_record.h"
#include "window_view.h"

namespace vantrel::shell {
namespace {

using testing::quoted;
using testing::record;

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

class ScriptedView final : public WindowView {
 public:
  ScriptedView(App& app, const AppConfig& config)
      : config_(config), dispatcher_(app, std::string(config.capability.origin)) {
    instance_ = this;
    commands_ = testing::test_dir() + L"\\commands.txt";
    SetTimer(nullptr, 0, 100, on_tick);
  }
  ~ScriptedView() override { instance_ = nullptr; }

  void fit_to_window() override {}
  void set_visible(bool visible) override {
    record(std::string("{\"visible\":") + (visible ? "true" : "false") + "}");
  }
  void focus() override {}
  void emit(std::string_view event, const std::string& json_payload) override {
    record("{\"page\":" + bridge_event_message(event, json_payload) + "}");
  }
  void set_preferences(const DesktopPreferences& p) override {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    record(std::string("{\"preferences\":{\"dark\":") + flag(p.dark) + ",\"high_contrast\":" +
           flag(p.high_contrast) + ",\"reduced_motion\":" + flag(p.reduced_motion) + "}}");
  }

 private:
  static void CALLBACK on_tick(HWND, UINT, UINT_PTR, DWORD) {
    if (instance_) instance_->read_commands();
  }

  void read_commands() {
    FILE* file = _wfopen(commands_.c_str(), L"rb");
    if (!file) return;
    std::string text;
    if (_fseeki64(file, offset_, SEEK_SET) == 0) {
      char buffer[65536];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    }
    std::fclose(file);
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      run(std::string_view(text).substr(start, end - start));
      offset_ += static_cast<long long>(end - start + 1);
      start = end + 1;
    }
  }

  void run(std::string_view line) {
    if (line.starts_with("fetch ")) {
      const std::string_view uri = line.substr(6);
      const ContentResponse response = respond_to_content_request(
          config_.content, config_.host, config_.content_security_policy, uri);
      std::string headers;
      for (const auto& [name, value] : response.headers) {
        if (!headers.empty()) headers += "\r\n";
        headers += name + ": " + value;
      }
      record("{\"fetch\":" + quoted(uri) + ",\"status\":" + std::to_string(response.status) +
             ",\"headers\":" + quoted(headers) + ",\"body\":\"" + base64(response.body) +
             "\"}");
    } else if (line.starts_with("send ")) {
      dispatcher_.receive(line.substr(5), kDocument, [](const BridgeReply& reply) {
        record("{\"page\":" + bridge_reply_message(reply) + "}");
      });
    }
  }

  static constexpr std::string_view kDocument = "app://localhost/index.html";
  static ScriptedView* instance_;
  const AppConfig& config_;
  BridgeDispatcher dispatcher_;
  std::wstring commands_;
  long long offset_ = 0;
};

ScriptedView* ScriptedView::instance_ = nullptr;

}  // namespace

std::unique_ptr<WindowView> create_window_view(App& app, const AppConfig& config, void*,
                                               std::function<void(std::string)>,
                                               WindowViewFailure*) {
  record("{\"view\":\"scripted\"}");
  return std::make_unique<ScriptedView>(app, config);
}

}  // namespace vantrel::shell
